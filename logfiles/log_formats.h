#pragma once

#include "logfiles/log_record.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>

class TJsonSignalHook;
class TLineFormat;
class TLineParser;

// One trace file format: its names, its extensions, its reader and writer, and what it
// carries. The table of them (LogFormats) is the one place a format is known: the readers,
// the writers, the extension rules, the tools' --format and the window's file dialogs all
// take it from there. A new format is its parser and line format files plus one row.
struct TLogFormatInfo {
    TLogFormat Format;
    const char* Option; // the word of --format: "candump", "asc", "csv", "json"
    const char* Name;   // for messages and file dialogs: "candump log"
    // The extensions that choose it, with their dot, any letter case; the first is the one
    // a file of this format is given.
    std::span<const std::string_view> Extensions;
    bool CarriesDirection; // a frame's direction (received, sent) is kept
    bool CarriesSignals;   // DBC message names and signal values can be written with it
    // The reader of its lines; nullptr for a format that is only written.
    std::unique_ptr<TLineParser> (*MakeParser)();
    // The writer of its lines; `signalHook` only for a format that carries signals.
    std::unique_ptr<TLineFormat> (*MakeLineFormat)(std::shared_ptr<TJsonSignalHook> signalHook);
};

// Every format, in the order the tools and dialogs list them.
std::span<const TLogFormatInfo> LogFormats();
// The row of `format`; nullptr for TLogFormat::Unknown.
const TLogFormatInfo* FindLogFormat(TLogFormat format);
// The format whose --format word is `option`; Unknown for none.
TLogFormat LogFormatFromOption(std::string_view option);
// The --format words, for a refusal: "candump, asc, csv or json".
std::string LogFormatOptions();
// Whether the format has a reader (can be opened, converted from or played).
bool IsReadableLogFormat(TLogFormat format);
// The file dialog filter of the formats that can be read:
//   "Trace files (*.log *.asc *.csv);;candump log (*.log);;Vector ASC (*.asc);;CSV (*.csv)"
std::string ReadableLogFormatFilter();
