#pragma once

#include "logfiles/log_reader.h"
#include "logfiles/log_writer.h"

#include <array>
#include <cstdint>

// PEAK's TRC trace, as PCAN-View writes it and python-can reads it. Version 2.1 (the default):
//   ;$FILEVERSION=2.1
//   ;$STARTTIME=45244.9258345370
//   ;$COLUMNS=N,O,T,B,I,d,R,L,D
//   ... comment lines
//         1         0.456 DT  1     0123 Rx -  8    11 22 33 44 55 66 77 88
//         2        76.544 RR  1 12345678 Tx -  3
// Version 1.1:
//   ;$FILEVERSION=1.1
//   ;$STARTTIME=45244.9258345370
//   ... comment lines
//        1)         0.4  Rx         0123  8  11 22 33 44 55 66 77 88
//        2)        76.5  Tx     12345678  3  RTR
// The start time is the first frame's wall-clock time cut to the millisecond, in local time, as
// days since 1899-12-30 (ten decimals: the millisecond is kept); the offsets are milliseconds
// since it, with three decimals in 2.1 and one in 1.1 (100 us; the rest is cut off). Message
// numbers count from 1, an 11-bit identifier has 4 digits and a 29-bit one 8, a remote frame
// is the type RR (2.1) or "RTR" for the data (1.1). Bus 1 for every frame; the interface name
// is not kept. A frame earlier than the start is written at it and counted (TimesClamped).
class TTrcFormat : public TLineFormat {
public:
    enum TVersion { Version11, Version21 };

    explicit TTrcFormat(TVersion version = Version21) : Version(version) {}
    std::size_t MaxBeginChars() const override { return 2048; }
    std::size_t MaxFrameChars() const override { return 128; }
    char* Begin(char* out, const TLogRecord* first) override;
    char* Frame(char* out, const TLogRecord& record) override;
    uint64_t TimesClamped() const override { return Clamped; }

private:
    TVersion Version;
    int64_t StartMicroseconds = 0;
    uint64_t Number = 0;
    uint64_t Clamped = 0;
};

// Reads TRC versions 1.0 (no version line), 1.1, 2.0 and 2.1: the start time of the header
// (times are offsets from 1970 without one), the columns a 2.x file names, data frames and
// remote frames with their direction. Error frames are skipped and counted, CAN FD frames
// counted as such, bus warnings, status and event lines ignored. Versions 1.2 and 1.3 (and
// others) are not read: the version line is reported and their frame lines ignored.
class TTrcParser : public TLineParser {
public:
    TLineKind Parse(std::string_view line, TLogRecord& record, const char*& reason) override;

private:
    enum class TVersion { V10, V11, V20, V21, Unsupported };
    static constexpr std::size_t MaxColumns = 16;

    TLineKind Header(std::string_view line, const char*& reason);
    TLineKind Frame1(std::string_view line, TLogRecord& record, const char*& reason);
    TLineKind Frame2(std::string_view line, TLogRecord& record, const char*& reason);
    void SetColumns(std::string_view letters);

    TVersion Version = TVersion::V10;
    int64_t StartMicroseconds = 0;
    std::array<char, MaxColumns> Columns{};
    std::size_t ColumnCount = 0;
};
