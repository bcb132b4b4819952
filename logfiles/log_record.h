#pragma once

#include "core/can_frame.h"

#include <cstdint>
#include <string>
#include <string_view>

// One frame as a trace file holds it: the frame, the wall-clock time it was received or sent,
// its direction and the interface (port) it went through.
enum class TDirection : uint8_t { Rx, Tx };

struct TLogRecord {
    TCanFrame Frame;
    int64_t Seconds = 0;      // wall clock, seconds since 1970-01-01 00:00 UTC
    int32_t Microseconds = 0; // 0..999999
    TDirection Direction = TDirection::Rx;
    // The port name; readers of formats without one (CSV) leave it empty, ASC readers give
    // "can<channel - 1>". Names up to 15 characters are held without an allocation.
    std::string Interface;
};

// The trace file formats; log_formats.h has the table of what each one is and holds.
enum class TLogFormat {
    Unknown,
    Candump,
    Asc,
    Csv,
    JsonLines,
    Blf,
    Trc,   // PEAK TRC 2.1
    Trc11, // PEAK TRC 1.1
    Pcap,
    Pcapng,
    Sqlite,
};

// The format of a file name's extension (the table's, any letter case): .log candump, .asc
// Vector ASC, .csv CSV, .jsonl and .json JSON lines, .blf, .trc, .pcap, .pcapng, .db.
TLogFormat LogFormatFromPath(std::string_view path);

// The format's name for messages: "candump log", "Vector ASC", "CSV", "JSON lines", ...
const char* LogFormatName(TLogFormat format);

// The latest time the formats hold: 12 digits of seconds (the year 33658).
inline constexpr int64_t MaxLogSeconds = 999999999999;

// Whether a record can be written as a classic CAN frame another tool accepts: an 11-bit
// identifier up to 7FF, a 29-bit one up to 1FFFFFFF, a length of 0..8 and a time from
// 0 to MaxLogSeconds seconds with microseconds in 0..999999. A damaged packet can give a frame that
// does not; the writers skip such frames and count them.
bool FitsClassicCan(const TLogRecord& record);
