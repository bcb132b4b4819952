#include "logfiles/log_formats.h"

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

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace {

template <class TParser> std::unique_ptr<TLogReader> LineReader(std::unique_ptr<TByteSource> s) {
    return std::make_unique<TLineLogReader>(std::make_unique<TParser>(), std::move(s));
}

template <class TFormat>
std::unique_ptr<TLogWriter> LineWriter(std::unique_ptr<TByteSink> sink,
                                       std::shared_ptr<TJsonSignalHook>) {
    return std::make_unique<TLineLogWriter>(std::make_unique<TFormat>(), std::move(sink));
}

std::unique_ptr<TLogWriter> JsonWriter(std::unique_ptr<TByteSink> sink,
                                       std::shared_ptr<TJsonSignalHook> hook) {
    return std::make_unique<TLineLogWriter>(std::make_unique<TJsonLinesFormat>(std::move(hook)),
                                            std::move(sink));
}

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

std::unique_ptr<TLogReader> PcapReader(std::unique_ptr<TByteSource> source) {
    return std::make_unique<TPcapReader>(std::move(source));
}

std::unique_ptr<TLogWriter> PcapWriter(std::unique_ptr<TByteSink> sink,
                                       std::shared_ptr<TJsonSignalHook>) {
    return std::make_unique<TLineLogWriter>(std::make_unique<TPcapFormat>(false), std::move(sink));
}

std::unique_ptr<TLogWriter> PcapngWriter(std::unique_ptr<TByteSink> sink,
                                         std::shared_ptr<TJsonSignalHook>) {
    return std::make_unique<TLineLogWriter>(std::make_unique<TPcapFormat>(true), std::move(sink));
}

constexpr uint32_t Microsecond = 1000;

using C = TLogContent;
// clang-format off
const TLogFormatInfo Formats[] = {
    // format              key        name            extensions                 content    time          dir    remote iface  streams
    {TLogFormat::Candump,  "candump", "candump log",  {".log"},                  C::Text,   Microsecond,  false, true,  true,  true,
     LineReader<TCandumpParser>, LineWriter<TCandumpFormat>, nullptr, nullptr},
    {TLogFormat::Asc,      "asc",     "Vector ASC",   {".asc"},                  C::Text,   Microsecond,  true,  true,  false, true,
     LineReader<TAscParser>, LineWriter<TAscFormat>, nullptr, nullptr},
    {TLogFormat::Csv,      "csv",     "CSV",          {".csv"},                  C::Text,   Microsecond,  true,  true,  false, true,
     LineReader<TCsvParser>, LineWriter<TCsvFormat>, nullptr, nullptr},
    {TLogFormat::JsonLines, "json",   "JSON lines",   {".jsonl", ".json"},       C::Text,   Microsecond,  true,  true,  false, true,
     nullptr, JsonWriter, nullptr, nullptr},
    {TLogFormat::Blf,      "blf",     "Vector BLF",   {".blf"},                  C::Binary, 1,            true,  true,  false, true,
     BlfReader, BlfWriter, nullptr, nullptr},
    {TLogFormat::Trc,      "trc",     "PEAK TRC",     {".trc"},                  C::Text,   Microsecond,  true,  true,  false, true,
     LineReader<TTrcParser>, LineWriter<TTrcFormat>, nullptr, nullptr},
    {TLogFormat::Trc11,    "trc11",   "PEAK TRC 1.1", {},                        C::Text,   100 * Microsecond, true, true, false, true,
     LineReader<TTrcParser>, Trc11Writer, nullptr, nullptr},
    {TLogFormat::Pcap,     "pcap",    "pcap",         {".pcap"},                 C::Binary, Microsecond,  false, true,  false, true,
     PcapReader, PcapWriter, nullptr, nullptr},
    {TLogFormat::Pcapng,   "pcapng",  "pcapng",       {".pcapng"},               C::Binary, Microsecond,  true,  true,  true,  true,
     PcapReader, PcapngWriter, nullptr, nullptr},
    {TLogFormat::Sqlite,   "sqlite",  "SQLite",       {".db", ".sqlite", ".sqlite3"}, C::Database, Microsecond, false, true, false, false,
     nullptr, nullptr, OpenSqliteReader, CreateSqliteWriter},
};
// clang-format on

bool EndsWithNoCase(std::string_view text, std::string_view ending) {
    if (text.size() < ending.size())
        return false;
    return std::equal(ending.begin(), ending.end(), text.end() - ending.size(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
    });
}

bool SameNoCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace

std::span<const TLogFormatInfo> LogFormats() {
    return Formats;
}

const TLogFormatInfo* FindLogFormat(TLogFormat format) {
    for (const TLogFormatInfo& info : Formats) {
        if (info.Format == format)
            return &info;
    }
    return nullptr;
}

TLogFormat LogFormatFromKey(std::string_view key) {
    for (const TLogFormatInfo& info : Formats) {
        if (SameNoCase(key, info.Key))
            return info.Format;
    }
    return TLogFormat::Unknown;
}

TLogFormat LogFormatFromPath(std::string_view path) {
    for (const TLogFormatInfo& info : Formats) {
        for (const char* extension : info.Extensions) {
            if (extension != nullptr && EndsWithNoCase(path, extension))
                return info.Format;
        }
    }
    return TLogFormat::Unknown;
}

const char* LogFormatName(TLogFormat format) {
    const TLogFormatInfo* info = FindLogFormat(format);
    return info != nullptr ? info->Name : "unknown";
}

std::string LogExtensionsText(bool writable, const char* lastJoin) {
    std::vector<const char*> extensions;
    for (const TLogFormatInfo& info : Formats) {
        if (writable ? !info.Writable() : !info.Readable())
            continue;
        for (const char* extension : info.Extensions) {
            if (extension != nullptr)
                extensions.push_back(extension);
        }
    }
    std::string text;
    for (std::size_t i = 0; i < extensions.size(); ++i) {
        if (i > 0)
            text += i + 1 == extensions.size() ? lastJoin : ", ";
        text += extensions[i];
    }
    return text;
}

std::string LogFormatKeysText() {
    std::string text;
    for (const TLogFormatInfo& info : Formats) {
        if (!info.Writable())
            continue;
        if (!text.empty())
            text += ", ";
        text += info.Key;
    }
    return text;
}

std::unique_ptr<TLogReader> MakeLogReader(TLogFormat format, std::unique_ptr<TByteSource> source) {
    const TLogFormatInfo* info = FindLogFormat(format);
    if (info == nullptr || info->MakeReader == nullptr)
        return nullptr;
    return info->MakeReader(std::move(source));
}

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
    if (info->OpenReader != nullptr)
        return info->OpenReader(path, regularOnly, error);
    std::unique_ptr<TByteSource> source =
        regularOnly ? OpenRegularFileSource(path, error) : OpenFileSource(path, error);
    if (!source)
        return nullptr;
    if (wrap)
        source = wrap(std::move(source));
    return info->MakeReader(std::move(source));
}

std::unique_ptr<TLogWriter> CreateLogWriter(TLogFormat format, const std::string& path,
                                            bool regularOnly, int& error,
                                            std::shared_ptr<TJsonSignalHook> signalHook) {
    const TLogFormatInfo* info = FindLogFormat(format);
    if (info == nullptr || !info->Writable()) {
        error = EINVAL;
        return nullptr;
    }
    if (info->CreateWriter != nullptr)
        return info->CreateWriter(path, regularOnly, error);
    std::unique_ptr<TByteSink> sink =
        regularOnly ? CreateRegularFileSink(path, error) : CreateFileSink(path, error);
    if (!sink)
        return nullptr;
    return info->MakeWriter(std::move(sink), std::move(signalHook));
}
