#pragma once

#include "logfiles/log_writer.h"

// CSV for spreadsheets:
//   time,direction,id,extended,remote,dlc,data
//   1700000000.123456,rx,123,0,0,8,11 22 33 44 55 66 77 88
//   1700000000.300000,tx,1ABCDEF0,1,1,3,
// Wall-clock seconds with six decimals, rx or tx, the identifier in hex as the trace shows
// it, extended and remote 0 or 1, the length in decimal, the data as hex pairs separated by
// blanks. The interface name is not kept.
class TCsvFormat : public TLineFormat {
public:
    static constexpr const char* Header = "time,direction,id,extended,remote,dlc,data";
    std::size_t MaxBeginChars() const override { return 64; }
    std::size_t MaxFrameChars() const override { return 96; }
    char* Begin(char* out, const TLogRecord* first) override;
    char* Frame(char* out, const TLogRecord& record) override;
};
