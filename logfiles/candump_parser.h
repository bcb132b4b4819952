#pragma once

#include "logfiles/log_reader.h"

// Reads candump logs: "(SECONDS.FRACTION) IFNAME ID#DATA" as can-utils and this program
// write them, with the direction suffix " R" / " T" that asc2log and candump -x add (read as
// Rx / Tx; without it a frame counts as received). Data may have "." between bytes. Error
// frames (the error flag in a 29-bit identifier) are ignored; CAN FD frames ("ID##F...") are
// skipped and counted.
class TCandumpParser : public TLineParser {
public:
    TLineKind Parse(std::string_view line, TLogRecord& record, const char*& reason) override;
};
