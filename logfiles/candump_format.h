#pragma once

#include "logfiles/log_writer.h"

// The candump log as can-utils writes it (candump -L), which canplayer, Wireshark and
// python-can read:
//   (1700000000.123456) COM3 123#1122334455667788
//   (1700000000.200000) COM3 12345678#
//   (1700000000.300000) COM3 7DF#R3
// Single spaces, six fraction digits, 3 hex digits for an 11-bit identifier and 8 for a
// 29-bit one, upper-case data pairs without separators, a remote frame as "ID#R" with its
// length digit when it is not 0. No direction suffix and no comment lines: Wireshark rejects
// a file with the one and python-can one with the other, so the direction is not kept.
// The interface name is the record's, blanks and control characters turned into "_" and
// cut at MaxInterfaceChars; an empty one is written "can0".
class TCandumpFormat : public TLineFormat {
public:
    static constexpr std::size_t MaxInterfaceChars = 64;
    std::size_t MaxFrameChars() const override { return 64 + MaxInterfaceChars; }
    char* Frame(char* out, const TLogRecord& record) override;
};
