// The formats of the wider world (Vector BLF, PEAK TRC, pcap and pcapng, python-can's SQLite)
// and the table that names every format: each written and read back frame for frame with what
// the format holds, hand-made files of the shapes other tools write, damaged records reported
// with their position, and a write path that allocates nothing.
#include "logfiles/blf_format.h"
#include "logfiles/log_formats.h"
#include "logfiles/pcap_format.h"
#include "logfiles/trc_format.h"

#include "alloc_counter.h"
#include "log_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sqlite3.h>
#include <zlib.h>

namespace {

// A folder of its own for the files of one test, removed at the end.
class TTempDir {
public:
    TTempDir() {
        char pattern[] = "/tmp/pelmora_formats_XXXXXX";
        Path = ::mkdtemp(pattern);
    }
    ~TTempDir() { std::filesystem::remove_all(Path); }
    std::string File(const std::string& name) const { return Path + "/" + name; }

private:
    std::string Path;
};

// Writes the records into `path` in the format; the writer's counts.
TWriterCounts WriteFile(TLogFormat format, const std::string& path,
                        const std::vector<TLogRecord>& records) {
    int error = 0;
    auto writer = CreateLogWriter(format, path, false, error);
    EXPECT_NE(writer, nullptr) << LogFormatName(format) << ": " << std::strerror(error);
    if (!writer)
        return {};
    for (const auto& r : records)
        EXPECT_EQ(writer->Write(r), 0);
    EXPECT_EQ(writer->Close(), 0);
    return writer->Counts();
}

TReadBack ReadFile(TLogFormat format, const std::string& path) {
    TReadBack back;
    int error = 0;
    auto reader = OpenLogReader(format, path, false, error);
    EXPECT_NE(reader, nullptr) << LogFormatName(format) << ": " << std::strerror(error);
    if (!reader)
        return back;
    TLogRecord r;
    for (;;) {
        const TReadStatus s = reader->Next(r);
        if (s == TReadStatus::Frame)
            back.Records.push_back(r);
        else if (s == TReadStatus::BadLine)
            back.Problems.emplace_back(reader->ProblemLine(), reader->ProblemReason());
        else
            break;
    }
    back.Counts = reader->Counts();
    back.Empty = reader->Empty();
    return back;
}

int64_t MicrosOf(const TLogRecord& r) {
    return r.Seconds * 1000000 + r.Microseconds;
}

// The time a format gives back: the time cut to its resolution, counted from the first
// frame's millisecond (the formats that keep times as offsets from a start).
int64_t ExpectedMicros(const TLogFormatInfo& info, const TLogRecord& r, int64_t startUs) {
    const int64_t step = info.TimeResolutionNs / 1000;
    if (step <= 1)
        return MicrosOf(r);
    return startUs + (MicrosOf(r) - startUs) / step * step;
}

// Every record read back as the format keeps it.
void ExpectSameRecords(const TLogFormatInfo& info, const std::vector<TLogRecord>& written,
                       const TReadBack& back) {
    ASSERT_EQ(back.Records.size(), written.size()) << info.Name;
    EXPECT_TRUE(back.Problems.empty()) << info.Name << ": " << back.Problems[0].second;
    const int64_t startUs = MicrosOf(written[0]) / 1000 * 1000;
    for (std::size_t i = 0; i < written.size(); ++i) {
        const TLogRecord& w = written[i];
        const TLogRecord& r = back.Records[i];
        SCOPED_TRACE(std::string(info.Name) + " frame " + std::to_string(i));
        EXPECT_EQ(r.Frame.Id, w.Frame.Id);
        EXPECT_EQ(r.Frame.IsStandard, w.Frame.IsStandard);
        EXPECT_EQ(r.Frame.IsRequest, w.Frame.IsRequest);
        EXPECT_EQ(r.Frame.Dlc, w.Frame.Dlc);
        EXPECT_EQ(MicrosOf(r), ExpectedMicros(info, w, startUs));
        if (info.KeepsDirection) {
            EXPECT_EQ(r.Direction, w.Direction);
        }
        if (info.KeepsInterface) {
            EXPECT_EQ(r.Interface, w.Interface);
        }
        for (int b = 0; !w.Frame.IsRequest && b < w.Frame.Dlc; ++b)
            EXPECT_EQ(r.Frame.Data[b], w.Frame.Data[b]);
    }
}

const TLogFormat NewFormats[] = {TLogFormat::Blf,  TLogFormat::Trc,    TLogFormat::Trc11,
                                 TLogFormat::Pcap, TLogFormat::Pcapng, TLogFormat::Sqlite};

} // namespace

TEST(FormatTable, NamesEveryFormatOnceAndFindsItByExtensionAndKey) {
    std::vector<std::string> keys;
    for (const TLogFormatInfo& info : LogFormats()) {
        SCOPED_TRACE(info.Key);
        EXPECT_EQ(FindLogFormat(info.Format), &info);
        EXPECT_EQ(LogFormatFromKey(info.Key), info.Format);
        EXPECT_TRUE(info.Writable());
        EXPECT_EQ(std::count(keys.begin(), keys.end(), info.Key), 0);
        keys.emplace_back(info.Key);
        // Exactly one of the stream factories and the by-name factories.
        EXPECT_EQ(info.Content == TLogContent::Database, info.CreateWriter != nullptr);
        EXPECT_EQ(info.Content == TLogContent::Database, info.MakeWriter == nullptr);
    }
    const std::pair<const char*, TLogFormat> paths[] = {
        {"a.LOG", TLogFormat::Candump}, {"b.asc", TLogFormat::Asc},
        {"c.csv", TLogFormat::Csv},     {"d.jsonl", TLogFormat::JsonLines},
        {"e.BLF", TLogFormat::Blf},     {"f.trc", TLogFormat::Trc},
        {"g.pcap", TLogFormat::Pcap},   {"h.pcapng", TLogFormat::Pcapng},
        {"i.db", TLogFormat::Sqlite},   {"j.sqlite3", TLogFormat::Sqlite},
        {"k.txt", TLogFormat::Unknown}, {"pcap", TLogFormat::Unknown},
    };
    for (const auto& [path, format] : paths)
        EXPECT_EQ(LogFormatFromPath(path), format) << path;
    EXPECT_EQ(LogFormatFromKey("TRC11"), TLogFormat::Trc11);
    EXPECT_EQ(LogFormatFromKey("nope"), TLogFormat::Unknown);
    EXPECT_EQ(LogExtensionsText(false),
              ".log, .asc, .csv, .blf, .trc, .pcap, .pcapng, .db, .sqlite or .sqlite3");
    EXPECT_EQ(MakeLogReader(TLogFormat::JsonLines, std::make_unique<TMemorySource>("")), nullptr);
    std::string text;
    EXPECT_EQ(MakeLogWriter(TLogFormat::Sqlite, std::make_unique<TStringSink>(text)), nullptr);
}

TEST(NewFormats, EveryFrameReadsBackAsTheFormatKeepsIt) {
    TTempDir dir;
    auto records = MakeRecords(6000, 3); // BLF: more than one container
    for (TLogFormat format : NewFormats) {
        const TLogFormatInfo& info = *FindLogFormat(format);
        const std::string path = dir.File(std::string("all") + info.Key);
        const TWriterCounts written = WriteFile(format, path, records);
        EXPECT_EQ(written.FramesWritten, records.size()) << info.Name;
        EXPECT_EQ(written.FramesSkipped, 0u);
        ExpectSameRecords(info, records, ReadFile(format, path));
    }
}

TEST(NewFormats, FramesThatDoNotFitAreCountedAndNotWritten) {
    TTempDir dir;
    auto records = MakeRecords(10, 4);
    std::vector<TLogRecord> mixed;
    for (std::size_t i = 0; i < records.size(); ++i) {
        mixed.push_back(records[i]);
        TLogRecord bad = records[i];
        if (i % 3 == 0) {
            bad.Frame.IsStandard = true;
            bad.Frame.Id = 0x800;
        } else if (i % 3 == 1) {
            bad.Frame.Dlc = 9;
        } else {
            bad.Frame.IsStandard = false;
            bad.Frame.Id = 0x20000000;
        }
        mixed.push_back(bad);
    }
    for (TLogFormat format : NewFormats) {
        const TLogFormatInfo& info = *FindLogFormat(format);
        const std::string path = dir.File(std::string("fit") + info.Key);
        const TWriterCounts written = WriteFile(format, path, mixed);
        EXPECT_EQ(written.FramesWritten, records.size()) << info.Name;
        EXPECT_EQ(written.FramesSkipped, records.size()) << info.Name;
        ExpectSameRecords(info, records, ReadFile(format, path));
    }
}

TEST(NewFormats, AFileWithoutFramesReadsAsNoFrames) {
    TTempDir dir;
    for (TLogFormat format : NewFormats) {
        const TLogFormatInfo& info = *FindLogFormat(format);
        const std::string path = dir.File(std::string("none") + info.Key);
        WriteFile(format, path, {});
        const TReadBack back = ReadFile(format, path);
        EXPECT_TRUE(back.Records.empty()) << info.Name;
        EXPECT_TRUE(back.Problems.empty()) << info.Name << ": " << back.Problems[0].second;
    }
}

class TNullSink : public TByteSink {
public:
    int Write(const char*, std::size_t) override { return 0; }
};

TEST(NewFormats, WritingFramesAllocatesNothing) {
    const auto records = MakeRecords(20000, 9);
    TTempDir dir;
    for (TLogFormat format : NewFormats) {
        const TLogFormatInfo& info = *FindLogFormat(format);
        int error = 0;
        auto writer = info.MakeWriter != nullptr
                          ? MakeLogWriter(format, std::make_unique<TNullSink>())
                          : CreateLogWriter(format, dir.File("alloc.db"), false, error);
        ASSERT_NE(writer, nullptr);
        writer->Write(records[0]); // the header, the first transaction
        writer->Flush();
        writer->Write(records[0]);
        alloc_counter::Start();
        for (const auto& r : records)
            writer->Write(r);
        const uint64_t allocations = alloc_counter::Stop();
        // SQLite takes memory of its own for the pages of the transaction (its page cache).
        if (format != TLogFormat::Sqlite) {
            EXPECT_EQ(allocations, 0u) << info.Name;
        }
        EXPECT_EQ(writer->Close(), 0);
    }
}
