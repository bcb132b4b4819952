#include "logfiles/log_formats.h"

#include "core/text_compare.h"
#include "logfiles/asc_format.h"
#include "logfiles/asc_parser.h"
#include "logfiles/candump_format.h"
#include "logfiles/candump_parser.h"
#include "logfiles/csv_format.h"
#include "logfiles/csv_parser.h"
#include "logfiles/json_lines_format.h"
#include "logfiles/log_reader.h"
#include "logfiles/log_writer.h"

#include <array>

namespace {

template <class Parser> std::unique_ptr<TLineParser> MakeParserOf() {
    return std::make_unique<Parser>();
}
template <class Format>
std::unique_ptr<TLineFormat> MakeFormatOf(std::shared_ptr<TJsonSignalHook>) {
    return std::make_unique<Format>();
}
std::unique_ptr<TLineFormat> MakeJsonLines(std::shared_ptr<TJsonSignalHook> signalHook) {
    return std::make_unique<TJsonLinesFormat>(std::move(signalHook));
}

constexpr std::string_view CandumpExtensions[] = {".log"};
constexpr std::string_view AscExtensions[] = {".asc"};
constexpr std::string_view CsvExtensions[] = {".csv"};
constexpr std::string_view JsonExtensions[] = {".jsonl", ".json"};

constexpr std::array<TLogFormatInfo, 4> Formats = {{
    {TLogFormat::Candump, "candump", "candump log", CandumpExtensions, false, false,
     &MakeParserOf<TCandumpParser>, &MakeFormatOf<TCandumpFormat>},
    {TLogFormat::Asc, "asc", "Vector ASC", AscExtensions, true, false, &MakeParserOf<TAscParser>,
     &MakeFormatOf<TAscFormat>},
    {TLogFormat::Csv, "csv", "CSV", CsvExtensions, true, false, &MakeParserOf<TCsvParser>,
     &MakeFormatOf<TCsvFormat>},
    {TLogFormat::JsonLines, "json", "JSON lines", JsonExtensions, true, true, nullptr,
     &MakeJsonLines},
}};

} // namespace

std::span<const TLogFormatInfo> LogFormats() {
    return Formats;
}

const TLogFormatInfo* FindLogFormat(TLogFormat format) {
    for (const TLogFormatInfo& info : Formats)
        if (info.Format == format)
            return &info;
    return nullptr;
}

TLogFormat LogFormatFromOption(std::string_view option) {
    for (const TLogFormatInfo& info : Formats)
        if (option == info.Option)
            return info.Format;
    return TLogFormat::Unknown;
}

bool IsReadableLogFormat(TLogFormat format) {
    const TLogFormatInfo* info = FindLogFormat(format);
    return info && info->MakeParser;
}

std::string LogFormatOptions() {
    std::string words;
    for (std::size_t i = 0; i < Formats.size(); ++i) {
        if (i > 0)
            words += i + 1 == Formats.size() ? " or " : ", ";
        words += Formats[i].Option;
    }
    return words;
}

std::string ReadableLogFormatFilter() {
    std::string all, each;
    for (const TLogFormatInfo& info : Formats) {
        if (!info.MakeParser)
            continue;
        std::string patterns;
        for (std::string_view extension : info.Extensions)
            patterns += (patterns.empty() ? "*" : " *") + std::string(extension);
        all += (all.empty() ? "" : " ") + patterns;
        each += ";;" + std::string(info.Name) + " (" + patterns + ")";
    }
    return "Trace files (" + all + ")" + each;
}

TLogFormat LogFormatFromPath(std::string_view path) {
    for (const TLogFormatInfo& info : Formats)
        for (std::string_view extension : info.Extensions)
            if (text_compare::EndsWithIgnoreCase(path, extension))
                return info.Format;
    return TLogFormat::Unknown;
}

const char* LogFormatName(TLogFormat format) {
    const TLogFormatInfo* info = FindLogFormat(format);
    return info ? info->Name : "unknown";
}
