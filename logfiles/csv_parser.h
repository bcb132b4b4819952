#pragma once

#include "logfiles/log_reader.h"

// Reads the CSV this program writes (see TCsvFormat), also after a spreadsheet saved it
// again: fields may be in double quotes, the header line may be missing, letters in any
// case, several blanks between data bytes.
class TCsvParser : public TLineParser {
public:
    TLineKind Parse(std::string_view line, TLogRecord& record, const char*& reason) override;

private:
    bool FirstLine = true;
};
