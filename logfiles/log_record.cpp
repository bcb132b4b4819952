#include "logfiles/log_record.h"

#include "core/can_frame.h"
#include "core/text_compare.h"

#include <algorithm>
#include <cctype>

namespace {

bool EndsWithNoCase(std::string_view text, std::string_view ending) {
    return text_compare::EndsWithIgnoreCase(text, ending);
}

} // namespace

TLogFormat LogFormatFromPath(std::string_view path) {
    if (EndsWithNoCase(path, ".log"))
        return TLogFormat::Candump;
    if (EndsWithNoCase(path, ".asc"))
        return TLogFormat::Asc;
    if (EndsWithNoCase(path, ".csv"))
        return TLogFormat::Csv;
    if (EndsWithNoCase(path, ".jsonl") || EndsWithNoCase(path, ".json"))
        return TLogFormat::JsonLines;
    return TLogFormat::Unknown;
}

const char* LogFormatName(TLogFormat format) {
    switch (format) {
    case TLogFormat::Candump:
        return "candump log";
    case TLogFormat::Asc:
        return "Vector ASC";
    case TLogFormat::Csv:
        return "CSV";
    case TLogFormat::JsonLines:
        return "JSON lines";
    case TLogFormat::Unknown:
        break;
    }
    return "unknown";
}

bool FitsClassicCan(const TLogRecord& record) {
    const TCanFrame& frame = record.Frame;
    const uint32_t maxId = frame.IsStandard ? MaxStandardId : MaxExtendedId;
    return frame.Id <= maxId && frame.Dlc >= 0 && frame.Dlc <= 8 && record.Seconds >= 0 &&
           record.Seconds <= MaxLogSeconds && record.Microseconds >= 0 &&
           record.Microseconds <= 999999;
}
