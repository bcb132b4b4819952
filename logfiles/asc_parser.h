#pragma once

#include "logfiles/log_reader.h"

#include <cstdint>

// Reads Vector ASC files as this program, CANalyzer, python-can and can-utils write them:
// the header (date, "base hex|dec timestamps absolute|relative", internal events,
// comments, Begin/End Triggerblock) and classic CAN frame lines
//   <time> <channel> <id>[x] Rx|Tx d <dlc> <bytes> [more fields, ignored]
//   <time> <channel> <id>[x] Rx|Tx r [<dlc>]
// on any channel (the interface becomes "can<channel - 1>"). A frame's wall-clock time is
// the header's date plus its time (or, with relative timestamps, the previous frame's
// time plus it). CAN FD lines are skipped and counted; error frames, TxRq lines,
// statistics and other events are ignored. A line whose channel, identifier, direction and
// frame type all but one read as such is a frame line with one damaged field: it is bad,
// with the field named, never taken for an event.
class TAscParser : public TLineParser {
public:
    TLineKind Parse(std::string_view line, TLogRecord& record, const char*& reason) override;

    // "[Www] Mmm dd hh:mm:ss[.mmm] [am|pm] yyyy" in local time, English month names.
    static bool ParseDate(std::string_view text, int64_t& microseconds);

private:
    TLineKind Header(std::string_view line, const char*& reason);
    TLineKind FrameLine(int64_t offset, std::string_view channel, std::string_view rest,
                        TLogRecord& record, const char*& reason);
    // A line with a time that is no frame line as it stands: an event (Ignored), or a frame
    // line with one damaged field (Bad, the field named). `fields`: the text after the channel.
    TLineKind EventOrDamaged(std::string_view channel, std::string_view fields,
                             const char*& reason) const;

    int Base = 16;
    bool Relative = false;
    int64_t StartMicroseconds = 0;
    int64_t LastMicroseconds = 0; // of the previous frame, for relative timestamps
    bool HaveLast = false;
};
