/*
 * Holds the table of trace formats and answers every question about them from it: by option word,
 * by path extension, for message texts and for making readers and writers. Small factory functions
 * give the differing reader and writer classes one signature, so that a row can hold them as plain
 * function pointers. Opening by path looks up the row, refuses a format without the needed side,
 * lets a database format open the file itself, and otherwise opens a byte stream and hands it to
 * the row's factory.
 */
#include "logfiles/log_formats.h"

#include "core/text_compare.h"
#include "logfiles/asc_format.h"
#include "logfiles/asc_parser.h"
#include "logfiles/blf_format.h"
#include "logfiles/candump_format.h"
#include "logfiles/candump_parser.h"
#include "logfiles/csv_format.h"
#include "logfiles/csv_parser.h"
#include "logfiles/json_lines_format.h"
#include "logfiles/pcap_format.h"
#include "logfiles/sqlite_format.h"
#include "logfiles/trc_format.h"

#include <cerrno>
#include <vector>

namespace {

// Each parser type gives one function that fits MakeReader. The parser is built without arguments,
// and the line cap stays at the default of TLineLogReader.
template <class TParser> std::unique_ptr<TLogReader> LineReader(std::unique_ptr<TByteSource> s) {
    return std::make_unique<TLineLogReader>(std::make_unique<TParser>(), std::move(s));
}

// Fits MakeWriter for formats that can be built without arguments; those that need one have their
// own function below. The hook is part of the signature only and is dropped here.
template <class TFormat>
std::unique_ptr<TLogWriter> LineWriter(std::unique_ptr<TByteSink> sink,
                                       std::shared_ptr<TJsonSignalHook>) {
    return std::make_unique<TLineLogWriter>(std::make_unique<TFormat>(), std::move(sink));
}

// The one factory that passes the hook on. A null hook is fine: the format then writes a null name
// and empty signals.
std::unique_ptr<TLogWriter> JsonWriter(std::unique_ptr<TByteSink> sink,
                                       std::shared_ptr<TJsonSignalHook> hook) {
    return std::make_unique<TLineLogWriter>(std::make_unique<TJsonLinesFormat>(std::move(hook)),
                                            std::move(sink));
}

// Needs its own function because LineWriter<TTrcFormat> builds the format with its default
// version, which the plain trc row uses.
std::unique_ptr<TLogWriter> Trc11Writer(std::unique_ptr<TByteSink> sink,
                                        std::shared_ptr<TJsonSignalHook>) {
    return std::make_unique<TLineLogWriter>(std::make_unique<TTrcFormat>(TTrcFormat::Version11),
                                            std::move(sink));
}

std::unique_ptr<TLogWriter> BlfWriter(std::unique_ptr<TByteSink> sink,
                                      std::shared_ptr<TJsonSignalHook>) {
    return std::make_unique<TBlfWriter>(std::move(sink));
}

std::unique_ptr<TLogReader> BlfReader(std::unique_ptr<TByteSource> source) {
    return std::make_unique<TBlfReader>(std::move(source));
}

// Serves both the pcap and the pcapng row, and is not told which of the two was chosen.
std::unique_ptr<TLogReader> PcapReader(std::unique_ptr<TByteSource> source) {
    return std::make_unique<TPcapReader>(std::move(source));
}

// The flag is the only difference between the two capture writers: false for the pcap row, true
// for the pcapng row.
std::unique_ptr<TLogWriter> PcapWriter(std::unique_ptr<TByteSink> sink,
                                       std::shared_ptr<TJsonSignalHook>) {
    return std::make_unique<TLineLogWriter>(std::make_unique<TPcapFormat>(false), std::move(sink));
}

std::unique_ptr<TLogWriter> PcapngWriter(std::unique_ptr<TByteSink> sink,
                                         std::shared_ptr<TJsonSignalHook>) {
    return std::make_unique<TLineLogWriter>(std::make_unique<TPcapFormat>(true), std::move(sink));
}

// In nanoseconds, the unit of TimeResolutionNs. The TRC 1.1 row's 100 * Microsecond is thus 100000
// ns, or 0.1 ms, and the BLF row's 1 is a single nanosecond.
constexpr uint32_t Microsecond = 1000;

// The rows keep spans into these arrays, not copies, so the arrays must live as long as the table.
// The order within an array matters, as the first entry is the one given to new files.
constexpr std::string_view CandumpExtensions[] = {".log"};
constexpr std::string_view AscExtensions[] = {".asc"};
constexpr std::string_view CsvExtensions[] = {".csv"};
constexpr std::string_view JsonExtensions[] = {".jsonl", ".json"};
constexpr std::string_view BlfExtensions[] = {".blf"};
constexpr std::string_view TrcExtensions[] = {".trc"};
constexpr std::string_view PcapExtensions[] = {".pcap"};
// Does not clash with ".pcap" whatever the row order, since paths are matched by their ending and
// "a.pcapng" does not end in ".pcap".
constexpr std::string_view PcapngExtensions[] = {".pcapng"};
constexpr std::string_view SqliteExtensions[] = {".db", ".sqlite", ".sqlite3"};

using C = TLogContent;
// clang-format off
const TLogFormatInfo Formats[] = {
    // format               option     name            extensions         content      time               dir    remote iface  signals streams
    {TLogFormat::Candump,   "candump", "candump log",  CandumpExtensions, C::Text,     Microsecond,       false, true,  true,  false,  true,
     LineReader<TCandumpParser>, LineWriter<TCandumpFormat>, nullptr, nullptr},
    {TLogFormat::Asc,       "asc",     "Vector ASC",   AscExtensions,     C::Text,     Microsecond,       true,  true,  false, false,  true,
     LineReader<TAscParser>, LineWriter<TAscFormat>, nullptr, nullptr},
    {TLogFormat::Csv,       "csv",     "CSV",          CsvExtensions,     C::Text,     Microsecond,       true,  true,  false, false,  true,
     LineReader<TCsvParser>, LineWriter<TCsvFormat>, nullptr, nullptr},
    {TLogFormat::JsonLines, "json",    "JSON lines",   JsonExtensions,    C::Text,     Microsecond,       true,  true,  false, true,   true,
     nullptr, JsonWriter, nullptr, nullptr},
    {TLogFormat::Blf,       "blf",     "Vector BLF",   BlfExtensions,     C::Binary,   1,                 true,  true,  false, false,  true,
     BlfReader, BlfWriter, nullptr, nullptr},
    {TLogFormat::Trc,       "trc",     "PEAK TRC",     TrcExtensions,     C::Text,     Microsecond,       true,  true,  false, false,  true,
     LineReader<TTrcParser>, LineWriter<TTrcFormat>, nullptr, nullptr},
    {TLogFormat::Trc11,     "trc11",   "PEAK TRC 1.1", {},                C::Text,     100 * Microsecond, true,  true,  false, false,  true,
     LineReader<TTrcParser>, Trc11Writer, nullptr, nullptr},
    {TLogFormat::Pcap,      "pcap",    "pcap",         PcapExtensions,    C::Binary,   Microsecond,       false, true,  false, false,  true,
     PcapReader, PcapWriter, nullptr, nullptr},
    {TLogFormat::Pcapng,    "pcapng",  "pcapng",       PcapngExtensions,  C::Binary,   Microsecond,       true,  true,  true,  false,  true,
     PcapReader, PcapngWriter, nullptr, nullptr},
    {TLogFormat::Sqlite,    "sqlite",  "SQLite",       SqliteExtensions,  C::Database, Microsecond,       false, true,  false, false,  false,
     nullptr, nullptr, OpenSqliteReader, CreateSqliteWriter},
};
// clang-format on

// "a, b, c or d" of `words`, the last joined by `lastJoin`.
std::string JoinedList(const std::vector<std::string_view>& words, const char* lastJoin) {
    // Three words a, b, c with " or " give "a, b or c"; a single word comes back without a joint,
    // and no words give an empty text.
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0)
            text += i + 1 == words.size() ? lastJoin : ", ";
        text += words[i];
    }
    return text;
}

} // namespace

// The span points into the static table, so it stays valid while the program runs.
std::span<const TLogFormatInfo> LogFormats() {
    return Formats;
}

// Unknown has no row and so ends in null, which the callers below must check before using the row.
const TLogFormatInfo* FindLogFormat(TLogFormat format) {
    for (const TLogFormatInfo& info : Formats) {
        if (info.Format == format)
            return &info;
    }
    return nullptr;
}

// The whole word must match, so "trc" and "trc11" stay apart. If two rows had the same word, the
// first would win.
TLogFormat LogFormatFromOption(std::string_view option) {
    for (const TLogFormatInfo& info : Formats) {
        if (text_compare::EqualsIgnoreCase(option, info.Option))
            return info.Format;
    }
    return TLogFormat::Unknown;
}

std::string LogFormatOptions() {
    std::vector<std::string_view> words;
    for (const TLogFormatInfo& info : Formats) {
        if (info.Writable())
            words.push_back(info.Option);
    }
    return JoinedList(words, " or ");
}

bool IsReadableLogFormat(TLogFormat format) {
    const TLogFormatInfo* info = FindLogFormat(format);
    return info != nullptr && info->Readable();
}

// Only the end of the path counts: "run.TRC" gives Trc, while "run.log.gz" gives Unknown. Trc11 is
// never returned, because its row has no extensions.
TLogFormat LogFormatFromPath(std::string_view path) {
    for (const TLogFormatInfo& info : Formats) {
        for (std::string_view extension : info.Extensions) {
            if (text_compare::EndsWithIgnoreCase(path, extension))
                return info.Format;
        }
    }
    return TLogFormat::Unknown;
}

const char* LogFormatName(TLogFormat format) {
    const TLogFormatInfo* info = FindLogFormat(format);
    return info != nullptr ? info->Name : "unknown";
}

// JSON lines has a writer but no reader, so .jsonl and .json appear only when `writable` is true.
std::string LogExtensionsText(bool writable, const char* lastJoin) {
    std::vector<std::string_view> extensions;
    for (const TLogFormatInfo& info : Formats) {
        if (writable ? !info.Writable() : !info.Readable())
            continue;
        extensions.insert(extensions.end(), info.Extensions.begin(), info.Extensions.end());
    }
    return JoinedList(extensions, lastJoin);
}

std::string ReadableLogFormatFilter() {
    std::string all, each;
    for (const TLogFormatInfo& info : Formats) {
        // Without the check for extensions, TRC 1.1 would add an entry with empty brackets.
        if (!info.Readable() || info.Extensions.empty())
            continue;
        std::string patterns;
        for (std::string_view extension : info.Extensions)
            patterns += (patterns.empty() ? "*" : " *") + std::string(extension);
        // `all` gathers the patterns for the first entry while `each` gets one entry per format,
        // such as ";;SQLite (*.db *.sqlite *.sqlite3)".
        all += (all.empty() ? "" : " ") + patterns;
        each += ";;" + std::string(info.Name) + " (" + patterns + ")";
    }
    return "Trace files (" + all + ")" + each;
}

// Takes ownership of the source even when it returns null; the source is then destroyed with the
// parameter.
std::unique_ptr<TLogReader> MakeLogReader(TLogFormat format, std::unique_ptr<TByteSource> source) {
    const TLogFormatInfo* info = FindLogFormat(format);
    if (info == nullptr || info->MakeReader == nullptr)
        return nullptr;
    return info->MakeReader(std::move(source));
}

// Null for SQLite too, whose row has only CreateWriter. The sink is consumed in either case.
std::unique_ptr<TLogWriter> MakeLogWriter(TLogFormat format, std::unique_ptr<TByteSink> sink,
                                          std::shared_ptr<TJsonSignalHook> signalHook) {
    const TLogFormatInfo* info = FindLogFormat(format);
    if (info == nullptr || info->MakeWriter == nullptr)
        return nullptr;
    return info->MakeWriter(std::move(sink), std::move(signalHook));
}

std::unique_ptr<TLogReader> OpenLogReader(
    TLogFormat format, const std::string& path, bool regularOnly, int& error,
    const std::function<std::unique_ptr<TByteSource>(std::unique_ptr<TByteSource>)>& wrap) {
    const TLogFormatInfo* info = FindLogFormat(format);
    if (info == nullptr || !info->Readable()) {
        error = EINVAL;
        return nullptr;
    }
    // A database reader opens the path itself, so `wrap` is not applied to it.
    if (info->OpenReader != nullptr)
        return info->OpenReader(path, regularOnly, error);
    std::unique_ptr<TByteSource> source =
        regularOnly ? OpenRegularFileSource(path, error) : OpenFileSource(path, error);
    if (!source)
        return nullptr;
    // The result goes to the reader without a null check, so `wrap` must return a source.
    if (wrap)
        source = wrap(std::move(source));
    // MakeReader cannot be null here: the row is readable and has no OpenReader.
    return info->MakeReader(std::move(source));
}

std::unique_ptr<TLogWriter> CreateLogWriter(TLogFormat format, const std::string& path,
                                            bool regularOnly, int& error,
                                            std::shared_ptr<TJsonSignalHook> signalHook) {
    const TLogFormatInfo* info = FindLogFormat(format);
    // Checked before any sink is opened, so a refused format neither creates nor truncates a file.
    if (info == nullptr || !info->Writable()) {
        error = EINVAL;
        return nullptr;
    }
    // The signal hook is not handed to a database writer.
    if (info->CreateWriter != nullptr)
        return info->CreateWriter(path, regularOnly, error);
    std::unique_ptr<TByteSink> sink =
        regularOnly ? CreateRegularFileSink(path, error) : CreateFileSink(path, error);
    if (!sink)
        return nullptr;
    return info->MakeWriter(std::move(sink), std::move(signalHook));
}
