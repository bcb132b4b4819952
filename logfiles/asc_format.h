#pragma once

#include "logfiles/log_writer.h"

// Vector ASC, as CANalyzer, python-can and can-utils (asc2log) read it:
//   date Tue Nov 14 10:13:20.123 pm 2023
//   base hex  timestamps absolute
//   internal events logged
//   Begin Triggerblock Tue Nov 14 10:13:20.123 pm 2023
//      0.000456 1  123             Rx   d 8 11 22 33 44 55 66 77 88
//      0.076544 1  12345678x       Tx   d 0
//      0.176544 1  7DF             Rx   r 3
//   End TriggerBlock
// The date is the first frame's wall-clock time in local time, cut to the millisecond; frame
// times are seconds since it, so every frame keeps its microsecond. A frame earlier than the
// first (the wall clock set back) is written at 0 and counted (TimesClamped). Channel 1 for
// every frame; the interface name is not kept. "internal events logged" is in the header
// because python-can 4.1 drops the first frame of a file without it.
class TAscFormat : public TLineFormat {
public:
    std::size_t MaxBeginChars() const override { return 256; }
    std::size_t MaxFrameChars() const override { return 128; }
    std::size_t MaxEndChars() const override { return 32; }
    char* Begin(char* out, const TLogRecord* first) override;
    char* Frame(char* out, const TLogRecord& record) override;
    char* End(char* out) override;
    // A comment line, "// trigger 1: Gear == 5", which ASC readers pass over.
    std::size_t MaxNoteChars(std::size_t textChars) const override { return 4 + textChars; }
    char* Note(char* out, const TLogRecord& at, std::string_view text) override;
    uint64_t TimesClamped() const override { return Clamped; }

    // "Www Mmm dd hh:mm:ss.mmm am|pm yyyy" of a wall-clock time in local time, English names.
    static char* WriteDate(char* out, int64_t seconds, int32_t milliseconds);

private:
    int64_t StartMicroseconds = 0; // since 1970, of the date in the header
    uint64_t Clamped = 0;
};
