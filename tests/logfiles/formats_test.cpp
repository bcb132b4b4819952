// The formats of the wider world (Vector BLF, PEAK TRC, pcap and pcapng, python-can's SQLite)
// and the table that names every format: each written and read back frame for frame with what
// the format holds, hand-made files of the shapes other tools write, damaged records reported
// with their position, and a write path that allocates nothing.
#include "logfiles/binary_fields.h"
#include "logfiles/blf_format.h"
#include "logfiles/log_formats.h"
#include "logfiles/pcap_format.h"
#include "logfiles/trc_format.h"
#include "platform/file_io.h"

#include "alloc_counter.h"
#include "log_test_util.h"
#include "temp_program_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sqlite3.h>
#include <sys/stat.h>
#include <zlib.h>

namespace {

// A folder of its own for the files of one test, removed at the end.
class TTempDir {
public:
    TTempDir() {
        // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal. Path keeps a copy, because the array ends with the
        // constructor.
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
    // The check above does not leave the function: gtest's fatal ASSERT macros work only in
    // functions returning void. Hence the separate return before the null writer is used.
    if (!writer)
        return {};
    for (const auto& r : records)
        EXPECT_EQ(writer->Write(r), 0);
    // Close comes before Counts, so that the totals are those of the finished file.
    EXPECT_EQ(writer->Close(), 0);
    return writer->Counts();
}

// A reader that cannot be opened fails the test here and yields an empty result, so callers can go
// on to look at Records and Problems.
TReadBack ReadFile(TLogFormat format, const std::string& path) {
    int error = 0;
    auto reader = OpenLogReader(format, path, false, error);
    EXPECT_NE(reader, nullptr) << LogFormatName(format) << ": " << std::strerror(error);
    return reader ? ReadBackAll(*reader) : TReadBack{};
}

// One number per time lets the tests compare and subtract across a change of second.
int64_t MicrosOf(const TLogRecord& r) {
    return r.Seconds * 1000000 + r.Microseconds;
}

// The time a format gives back: the time cut to its resolution, counted from the first
// frame's millisecond (the formats that keep times as offsets from a start).
int64_t ExpectedMicros(const TLogFormatInfo& info, const TLogRecord& r, int64_t startUs) {
    const int64_t step = info.TimeResolutionNs / 1000;
    // The integer division gives 0 for a resolution finer than a microsecond, so this return also
    // keeps the formula below from dividing by zero.
    if (step <= 1)
        return MicrosOf(r);
    // With a step of 100 us, a start of 5000000 and a time of 5001234, the offset 1234 is cut to
    // 1200 and the result is 5001200. Cutting the offset rather than the absolute time matters
    // when the start is no multiple of the step.
    return startUs + (MicrosOf(r) - startUs) / step * step;
}

// Every record read back as the format keeps it.
void ExpectSameRecords(const TLogFormatInfo& info, const std::vector<TLogRecord>& written,
                       const TReadBack& back) {
    // A fatal failure leaves this helper but not the test that called it. It protects the indexing
    // of back.Records in the loop.
    ASSERT_EQ(back.Records.size(), written.size()) << info.Name;
    // The text after << is evaluated only when the check fails, so Problems[0] is touched only if
    // there is a problem. The other tests rely on the same thing.
    EXPECT_TRUE(back.Problems.empty()) << info.Name << ": " << back.Problems[0].second;
    // Cuts the first time to its millisecond, for example 7000123456 to 7000123000. It reads
    // written[0], so the helper must be given at least one record.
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
        if (info.CarriesDirection) {
            EXPECT_EQ(r.Direction, w.Direction);
        }
        if (info.CarriesInterface) {
            EXPECT_EQ(r.Interface, w.Interface);
        }
        // A remote frame has a length but no data, so its bytes are left out of the comparison, as
        // are the bytes of a data frame beyond its Dlc.
        for (int b = 0; !w.Frame.IsRequest && b < w.Frame.Dlc; ++b)
            EXPECT_EQ(r.Frame.Data[b], w.Frame.Data[b]);
    }
}

// Candump, ASC, CSV and JSON lines are not listed, so a test that loops over this array says
// nothing about them.
const TLogFormat NewFormats[] = {TLogFormat::Blf,  TLogFormat::Trc,    TLogFormat::Trc11,
                                 TLogFormat::Pcap, TLogFormat::Pcapng, TLogFormat::Sqlite};

} // namespace

TEST(FormatTable, NamesEveryFormatOnceAndFindsItByExtensionAndOption) {
    std::vector<std::string> options;
    for (const TLogFormatInfo& info : LogFormats()) {
        SCOPED_TRACE(info.Option);
        // Compares addresses: the lookup has to return the table's own entry, not a copy of it.
        EXPECT_EQ(FindLogFormat(info.Format), &info);
        EXPECT_EQ(LogFormatFromOption(info.Option), info.Format);
        EXPECT_TRUE(info.Writable());
        EXPECT_EQ(std::count(options.begin(), options.end(), info.Option), 0);
        options.emplace_back(info.Option);
        // Exactly one of the stream factories and the by-name factories.
        EXPECT_EQ(info.Content == TLogContent::Database, info.CreateWriter != nullptr);
        EXPECT_EQ(info.Content == TLogContent::Database, info.MakeWriter == nullptr);
    }
    // Extensions match in either case, as a.LOG and e.BLF show, and one format may have several,
    // like .db and .sqlite3. A bare name such as "pcap" has no extension and stays Unknown.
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
    EXPECT_EQ(LogFormatFromOption("TRC11"), TLogFormat::Trc11);
    EXPECT_EQ(LogFormatFromOption("nope"), TLogFormat::Unknown);
    // The list for reading leaves out .jsonl, in line with MakeLogReader returning null for JSON
    // lines below.
    EXPECT_EQ(LogExtensionsText(false),
              ".log, .asc, .csv, .blf, .trc, .pcap, .pcapng, .db, .sqlite or .sqlite3");
    EXPECT_EQ(MakeLogReader(TLogFormat::JsonLines, std::make_unique<TMemorySource>("")), nullptr);
    std::string text;
    // A database cannot be written through a byte sink, so the stream factory returns null for it;
    // CreateLogWriter with a path is the way to get one.
    EXPECT_EQ(MakeLogWriter(TLogFormat::Sqlite, std::make_unique<TStringSink>(text)), nullptr);
}

TEST(NewFormats, EveryFrameReadsBackAsTheFormatKeepsIt) {
    TTempDir dir;
    auto records = MakeRecords(6000, 3); // BLF: more than one container
    for (TLogFormat format : NewFormats) {
        const TLogFormatInfo& info = *FindLogFormat(format);
        // The format is passed explicitly to writer and reader, so the name needs no real
        // extension. Options are unique, which keeps the TRC 2.1 and TRC 1.1 files apart although
        // they share their extension.
        const std::string path = dir.File(std::string("all") + info.Option);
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
    // Each good frame is followed by a copy spoiled in one of three ways, so a skipped frame that
    // disturbed its neighbours would show up when reading back. Ten good and ten bad frames
    // result.
    for (std::size_t i = 0; i < records.size(); ++i) {
        mixed.push_back(records[i]);
        TLogRecord bad = records[i];
        if (i % 3 == 0) {
            bad.Frame.IsStandard = true;
            // One above 0x7FF, the largest 11-bit id.
            bad.Frame.Id = 0x800;
        } else if (i % 3 == 1) {
            bad.Frame.Dlc = 9;
        } else {
            bad.Frame.IsStandard = false;
            // One above 0x1FFFFFFF, the largest 29-bit id.
            bad.Frame.Id = 0x20000000;
        }
        mixed.push_back(bad);
    }
    for (TLogFormat format : NewFormats) {
        const TLogFormatInfo& info = *FindLogFormat(format);
        const std::string path = dir.File(std::string("fit") + info.Option);
        // WriteFile expects 0 from each Write, so a frame that does not fit must be reported
        // through FramesSkipped and not as an error.
        const TWriterCounts written = WriteFile(format, path, mixed);
        EXPECT_EQ(written.FramesWritten, records.size()) << info.Name;
        EXPECT_EQ(written.FramesSkipped, records.size()) << info.Name;
        ExpectSameRecords(info, records, ReadFile(format, path));
    }
}

// Times a format cannot hold are counted as not fitting, never written wrapped: pcap's
// seconds end in 2106, BLF's nanoseconds 584 years after the file's start; TRC offsets of
// any length read back.
TEST(NewFormats, TimesBeyondWhatTheFormatHoldsAreCountedNotWrapped) {
    TTempDir dir;
    auto records = MakeRecords(3, 6);
    TLogRecord late = records[2];
    // Above 4294967295, the largest value of an unsigned 32-bit seconds field, which is what makes
    // pcap drop it.
    late.Seconds = 5'000'000'000; // the year 2128
    TLogRecord latest = records[2];
    latest.Seconds = MaxLogSeconds;
    // The times are in ascending order on purpose. A format drops from the end of this list, so
    // the Kept records are its first ones and the loop below can pair them by index.
    const std::vector<TLogRecord> written = {records[0], late, latest};
    const struct {
        TLogFormat Format;
        std::size_t Kept; // of the three
    } cases[] = {{TLogFormat::Pcap, 1},
                 {TLogFormat::Pcapng, 3},
                 {TLogFormat::Blf, 2},
                 {TLogFormat::Trc, 3},
                 {TLogFormat::Sqlite, 3}};
    for (const auto& c : cases) {
        const TLogFormatInfo& info = *FindLogFormat(c.Format);
        const std::string path = dir.File(std::string("late") + info.Option);
        const TWriterCounts counts = WriteFile(c.Format, path, written);
        EXPECT_EQ(counts.FramesWritten, c.Kept) << info.Name;
        EXPECT_EQ(counts.FramesSkipped, 3 - c.Kept) << info.Name;
        const TReadBack back = ReadFile(c.Format, path);
        // Fatal, because the loop below indexes back.Records up to Kept.
        ASSERT_EQ(back.Records.size(), c.Kept) << info.Name;
        for (std::size_t i = 0; i < c.Kept; ++i) {
            // SQLite's double keeps the microsecond up to about the year 2255.
            if (c.Format != TLogFormat::Sqlite || i < 2) {
                EXPECT_EQ(MicrosOf(back.Records[i]), MicrosOf(written[i])) << info.Name << i;
            }
        }
    }
}

TEST(NewFormats, AFileWithoutFramesReadsAsNoFrames) {
    TTempDir dir;
    for (TLogFormat format : NewFormats) {
        const TLogFormatInfo& info = *FindLogFormat(format);
        const std::string path = dir.File(std::string("none") + info.Option);
        WriteFile(format, path, {});
        // ExpectSameRecords is no help here, since it needs a first record to take the start time
        // from. An empty file must give neither frames nor problems.
        const TReadBack back = ReadFile(format, path);
        EXPECT_TRUE(back.Records.empty()) << info.Name;
        EXPECT_TRUE(back.Problems.empty()) << info.Name << ": " << back.Problems[0].second;
    }
}

// A disk that fills up while a stream format is written: the file holds whole records only
// (BLF whole containers), and the frames counted as written are exactly those it holds.
TEST(NewFormats, AFullDiskCountsOnlyTheFramesTheFileTook) {
    // Enough frames that each stream format needs more sink writes than the largest number allowed
    // below; otherwise the disk would never fill and Close would not report ENOSPC.
    const auto records = MakeRecords(30000, 5);
    for (TLogFormat format : NewFormats) {
        const TLogFormatInfo& info = *FindLogFormat(format);
        if (info.Content == TLogContent::Database)
            continue; // written in transactions by SQLite, not through a sink
        for (int okWrites : {0, 1, 3}) {
            SCOPED_TRACE(std::string(info.Name) + ", writes taken: " + std::to_string(okWrites));
            auto owned = std::make_unique<TFillingSink>(okWrites);
            // The reference is taken before ownership moves to the writer. It stays usable because
            // the writer, which now owns the sink, lives until the end of the loop body.
            TFillingSink& sink = *owned;
            auto writer = MakeLogWriter(format, std::move(owned));
            int error = 0;
            // Stops at the first error. A writer that buffers may meet the full disk later than
            // the frame that caused it, so the error is demanded from Close, whether or not a
            // Write has already returned it.
            for (std::size_t i = 0; i < records.size() && error == 0; ++i)
                error = writer->Write(records[i]);
            EXPECT_EQ(writer->Close(), ENOSPC);
            const TReadBack back = ReadAll(format, sink.Text);
            EXPECT_TRUE(back.Problems.empty()) << back.Problems[0].second;
            // The count has to be corrected for frames that were accepted by Write but whose bytes
            // the sink refused; counting at the call to Write would give too many.
            EXPECT_EQ(writer->Counts().FramesWritten, back.Records.size());
            EXPECT_LT(back.Records.size(), records.size());
        }
    }
}

// A FIFO, a device or a folder under a trace file's name is refused at once for reading and
// writing where only regular files are taken (the window), in every format.
TEST(NewFormats, OnlyRegularFilesAreTakenWhereAsked) {
    TTempDir dir;
    for (TLogFormat format : NewFormats) {
        const TLogFormatInfo& info = *FindLogFormat(format);
        if (info.Extensions.empty())
            continue; // TRC 1.1 is the same file as TRC 2.1
        const std::string extension(info.Extensions[0]);
        const std::string fifo = dir.File("fifo" + extension);
        const std::string device = dir.File("zero" + extension);
        const std::string folder = dir.File("folder" + extension);
        // Opening a FIFO in blocking mode waits for the other end, and nobody opens it here. A
        // writer or reader that opened first and checked later could hang the test instead of
        // failing it.
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        // A link is used because creating a device node needs privileges. The type check therefore
        // has to look at the target of the link, not at the link.
        std::filesystem::create_symlink("/dev/zero", device);
        std::filesystem::create_directory(folder);
        for (const std::string& path : {fifo, device, folder}) {
            SCOPED_TRACE(path);
            int error = 0;
            // The third argument, true, asks for regular files only; the other tests pass false.
            EXPECT_EQ(OpenLogReader(format, path, true, error), nullptr);
            EXPECT_EQ(error, platform::NotRegularFile);
            // Cleared so that the writer's check cannot pass on the code the reader left behind.
            error = 0;
            EXPECT_EQ(CreateLogWriter(format, path, true, error), nullptr);
            EXPECT_EQ(error, platform::NotRegularFile);
        }
    }
}

// A trigger's marker goes through every writer: ASC and JSON lines write it as their note,
// every other format leaves its file as it would be without it, and each reads back whole.
TEST(FormatTable, AMarkerIsWrittenWhereTheFormatCarriesOneAndLeftOutElsewhere) {
    const auto records = MakeRecords(3, 4);
    const std::string marker = "trigger 1: id 3E8";
    TTempDir dir;
    // The lambda returns nothing, as ASSERT_NE requires. A fatal failure therefore ends only this
    // one file's writing.
    auto write = [&](const TLogFormatInfo& info, const std::string& path, bool withMarker) {
        int error = 0;
        auto writer = CreateLogWriter(info.Format, path, false, error);
        ASSERT_NE(writer, nullptr) << std::strerror(error);
        EXPECT_EQ(writer->Write(records[0]), 0);
        if (withMarker) {
            // The marker is noted with the record that is written next, so it lies between the
            // first and the second frame and must not disturb either.
            EXPECT_EQ(writer->Note(records[1], marker), 0);
        }
        EXPECT_EQ(writer->Write(records[1]), 0);
        EXPECT_EQ(writer->Write(records[2]), 0);
        EXPECT_EQ(writer->Close(), 0);
        // The marker does not count as a frame: the total is three with or without it.
        EXPECT_EQ(writer->Counts().FramesWritten, records.size());
    };
    for (const TLogFormatInfo& info : LogFormats()) {
        SCOPED_TRACE(info.Name);
        const std::string marked = dir.File(std::string("marked.") + info.Option);
        const std::string plain = dir.File(std::string("plain.") + info.Option);
        write(info, marked, true);
        write(info, plain, false);
        // JSON lines can be written but not read, so for that format only the text search below
        // applies.
        if (info.Readable()) {
            const TReadBack back = ReadFile(info.Format, marked);
            EXPECT_EQ(back.Records.size(), records.size());
            EXPECT_TRUE(back.Problems.empty()) << back.Problems[0].second;
        }
        if (info.Content == TLogContent::Database)
            continue; // the database's pages are not compared byte for byte
        const std::string text = TTempProgramDir::Read(marked);
        const bool carries = info.Format == TLogFormat::Asc || info.Format == TLogFormat::JsonLines;
        EXPECT_EQ(text.find(marker) != std::string::npos, carries);
        if (!carries) {
            // Byte equality also means that a file's content may depend on nothing but its
            // records: a writer that stored its own path or the current time would fail here.
            EXPECT_EQ(text, TTempProgramDir::Read(plain));
        }
    }
}

class TNullSink : public TByteSink {
public:
    // 0 is the success code, so the writer believes each write was taken. Dropping the bytes keeps
    // the growth of a receiving string out of the count.
    int Write(const char*, std::size_t) override { return 0; }
};

TEST(NewFormats, WritingFramesAllocatesNothing) {
    const auto records = MakeRecords(20000, 9);
    TTempDir dir;
    for (TLogFormat format : NewFormats) {
        const TLogFormatInfo& info = *FindLogFormat(format);
        int error = 0;
        // The database has no MakeWriter and must be created by name, so it gets a real file
        // instead of the null sink.
        auto writer = info.MakeWriter != nullptr
                          ? MakeLogWriter(format, std::make_unique<TNullSink>())
                          : CreateLogWriter(format, dir.File("alloc.db"), false, error);
        ASSERT_NE(writer, nullptr);
        writer->Write(records[0]); // the header, the first transaction
        // Flushing and writing once more takes the writer through its set-up and its restart after
        // a flush before counting begins, so buffers obtained on first use are not charged to the
        // loop.
        writer->Flush();
        writer->Write(records[0]);
        // Start and Stop enclose nothing but the writes. gtest allocates for its own messages, so
        // a check inside the loop could spoil the count.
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

// ---- hand-made files of the shapes other tools write ---------------------------------------

namespace {

// Low byte first: 0x0102 becomes 02 01. The wider versions put the low half first through this
// one, so the bytes do not depend on the machine's own order.
void Put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, uint32_t v) {
    Put16(out, static_cast<uint16_t>(v));
    Put16(out, static_cast<uint16_t>(v >> 16));
}
void Put64(std::string& out, uint64_t v) {
    Put32(out, static_cast<uint32_t>(v));
    Put32(out, static_cast<uint32_t>(v >> 32));
}
// High byte first, for the big-endian pcap file: 0xA1B23C4D becomes A1 B2 3C 4D.
void PutBe32(std::string& out, uint32_t v) {
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

// A BLF file header with the start time 2023-11-14 22:13:20.000 local time.
std::string BlfHeader() {
    // The fields before the date take 4 + 4 + 8 + 24 = 40 bytes, so the start time sits at offset
    // 40. It is eight 16-bit values, and the 2 between month and day is the weekday, Tuesday.
    std::string out = "LOGG";
    Put32(out, 144);
    out.append(8, '\0');
    out.append(24, '\0'); // sizes and counts
    for (uint16_t v : {2023, 11, 2, 14, 22, 13, 20, 0})
        Put16(out, v);
    out.append(16, '\0');
    // The fields end at 72 bytes; zeros fill the rest up to the length of 144 stated at offset 4.
    out.resize(144, '\0');
    return out;
}

// One object: header version 1 or 2, the given time flags and stamp, then the body.
std::string BlfObject(uint32_t type, uint16_t version, uint32_t timeFlags, uint64_t stamp,
                      const std::string& body) {
    // Version 1 has 16 common bytes plus flags, a 4-byte field and the stamp, 32 in all. Version 2
    // adds a second 8-byte value and comes to 40.
    const uint32_t header = version == 2 ? 40 : 32;
    std::string out = "LOBJ";
    Put16(out, static_cast<uint16_t>(header));
    Put16(out, version);
    // The size covers header and body. The bodies used in these tests have lengths divisible by
    // four, so objects can follow each other without filler.
    Put32(out, static_cast<uint32_t>(header + body.size()));
    Put32(out, type);
    Put32(out, timeFlags);
    if (version == 2) {
        Put32(out, 0);
        Put64(out, stamp);
        Put64(out, 0);
    } else {
        Put32(out, 0);
        Put64(out, stamp);
    }
    return out + body;
}

// The body is 16 bytes, or 24 with message2, and holds the data 10 to 17 hex. dlc is written as
// given and always followed by eight bytes, so a test can ask for an invalid length such as 9.
std::string CanBody(uint16_t channel, uint8_t flags, uint8_t dlc, uint32_t id, bool message2) {
    std::string out;
    Put16(out, channel);
    out.push_back(static_cast<char>(flags));
    out.push_back(static_cast<char>(dlc));
    Put32(out, id);
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>(0x10 + i));
    if (message2)
        out.append(8, '\0'); // frame length, bit count, reserved
    return out;
}

std::string BlfContainer(const std::string& objects, bool compressed) {
    std::string data = objects;
    if (compressed) {
        // compressBound gives the worst-case size for the buffer; compress then stores the real
        // size in the same variable, and the second resize cuts the string to it.
        uLongf size = compressBound(static_cast<uLong>(objects.size()));
        data.resize(size);
        compress(reinterpret_cast<Bytef*>(data.data()), &size,
                 reinterpret_cast<const Bytef*>(objects.data()),
                 static_cast<uLong>(objects.size()));
        data.resize(size);
    }
    std::string out = "LOBJ";
    Put16(out, 16);
    Put16(out, 1);
    // 32 is the whole container header: 16 common bytes, then the method, 6 zero bytes, the
    // uncompressed size and 4 zero bytes. The size counts the data as stored, after compression.
    Put32(out, static_cast<uint32_t>(32 + data.size()));
    Put32(out, 10);
    Put16(out, compressed ? 2 : 0);
    out.append(6, '\0');
    Put32(out, static_cast<uint32_t>(objects.size()));
    out.append(4, '\0');
    out += data;
    // The filler is the size modulo 4, so 61 bytes get 1 and 63 get 3; this is not a rounding up
    // to a multiple of four. The size field above does not include it.
    out.append((32 + data.size()) % 4, '\0');
    return out;
}

TReadBack ReadText(TLogFormat format, const std::string& bytes) {
    return ReadAll(format, bytes);
}

} // namespace

TEST(BlfReader, ReadsBothMessageTypesTimeUnitsAndContainerKindsAndCountsTheRest) {
    std::string objects;
    // 10 us steps: 150 steps = 1.5 ms; channel 2, Tx, 29-bit.
    objects += BlfObject(1, 1, 1, 150, CanBody(2, 0x01, 8, 0x80012345, false));
    // 1 ns steps, header version 2, CAN_MESSAGE2, remote with length 3.
    objects += BlfObject(86, 2, 2, 2'000'001'000, CanBody(1, 0x80, 3, 0x7DF, true));
    objects += BlfObject(100, 1, 2, 0, std::string(84, '\0')); // CAN FD
    objects += BlfObject(73, 1, 2, 0, std::string(32, '\0'));  // error frame
    objects += BlfObject(96, 1, 2, 0, std::string(40, '\0'));  // global marker
    // The object is 48 bytes long and is cut after 20, right behind the time flags. Its size is
    // thus known from the first container while stamp and body come from the second, so the reader
    // must join the two.
    const std::string split = BlfObject(1, 1, 2, 5000, CanBody(1, 0, 1, 0x100, false));
    // The last frame begins in a stored container and goes on in a compressed one.
    const std::string file = BlfHeader() + BlfContainer(objects + split.substr(0, 20), false) +
                             BlfContainer(split.substr(20), true);
    const TReadBack back = ReadText(TLogFormat::Blf, file);
    ASSERT_EQ(back.Records.size(), 3u);
    EXPECT_TRUE(back.Problems.empty()) << back.Problems[0].second;
    // tm counts years from 1900 and months from 0, so 123 and 10 mean November 2023. With tm_isdst
    // at -1, mktime works out daylight saving itself, and the expected value holds in whatever
    // time zone the test runs.
    std::tm start{};
    start.tm_year = 123;
    start.tm_mon = 10;
    start.tm_mday = 14;
    start.tm_hour = 22;
    start.tm_min = 13;
    start.tm_sec = 20;
    start.tm_isdst = -1;
    const int64_t startUs = static_cast<int64_t>(std::mktime(&start)) * 1000000;
    const TLogRecord& a = back.Records[0];
    EXPECT_EQ(MicrosOf(a), startUs + 1500);
    // The top bit of 0x80012345 marks a 29-bit id and is removed from the id itself.
    EXPECT_EQ(a.Frame.Id, 0x12345u);
    EXPECT_FALSE(a.Frame.IsStandard);
    EXPECT_EQ(a.Direction, TDirection::Tx);
    // BLF counts channels from 1 and the interface names from 0, so channel 2 becomes can1.
    EXPECT_EQ(a.Interface, "can1");
    EXPECT_EQ(a.Frame.Dlc, 8);
    EXPECT_EQ(a.Frame.Data[7], 0x17);
    const TLogRecord& b = back.Records[1];
    // The stamp of 2000001000 ns is 2000001 us after the start. Flag 0x80 makes this frame remote;
    // bit 0, which marked the first one as Tx, is clear, hence Rx.
    EXPECT_EQ(MicrosOf(b), startUs + 2'000'001);
    EXPECT_TRUE(b.Frame.IsRequest);
    EXPECT_TRUE(b.Frame.IsStandard);
    EXPECT_EQ(b.Frame.Dlc, 3);
    EXPECT_EQ(b.Direction, TDirection::Rx);
    EXPECT_EQ(back.Records[2].Frame.Id, 0x100u);
    // CAN FD frame, error frame and marker each land in a counter of their own, and none of them
    // is a problem.
    EXPECT_EQ(back.Counts.CanFdSkipped, 1u);
    EXPECT_EQ(back.Counts.ErrorFrames, 1u);
    EXPECT_EQ(back.Counts.Ignored, 1u);
}

TEST(BlfReader, ReportsDamageWithItsOffsetAndReadsOn) {
    const std::string good =
        BlfContainer(BlfObject(1, 1, 2, 0, CanBody(1, 0, 1, 0x1, false)), true);
    std::string damaged = good;
    // Byte 40 is 8 bytes behind the 32-byte container header. That header stays intact, so the
    // reader still knows the container's size and can step over it to the next one.
    damaged[40] ^= 0x55; // inside the compressed data
    const std::string header = BlfHeader();
    // Offset is where the report must point. For a header cut to 100 bytes that is 72, the end of
    // its filled-in fields. For a frame with dlc 9 it is the start of the container, not of the
    // object inside it, and the good object behind it in the same container is still read.
    const struct {
        const char* Name;
        std::string File;
        std::size_t Frames;
        uint64_t Offset;
    } cases[] = {
        {"not BLF", "LOGX" + header.substr(4), 0, 0},
        {"file header cut short", header.substr(0, 100), 0, 72},
        {"damaged container", header + damaged + good, 1, header.size()},
        {"garbage between objects", header + good + "garbage!" + good, 2,
         header.size() + good.size()},
        {"cut short", header + good + good.substr(0, 30), 1, header.size() + good.size()},
        {"dlc above 8",
         header + BlfContainer(BlfObject(1, 1, 2, 0, CanBody(1, 0, 9, 1, false)) +
                                   BlfObject(1, 1, 2, 0, CanBody(1, 0, 2, 2, false)),
                               false),
         1, header.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TReadBack back = ReadText(TLogFormat::Blf, c.File);
        EXPECT_EQ(back.Records.size(), c.Frames);
        // One piece of damage gives exactly one problem; the eight garbage bytes must not be
        // reported one by one.
        ASSERT_EQ(back.Problems.size(), 1u);
        EXPECT_EQ(back.Problems[0].first, c.Offset) << back.Problems[0].second;
    }
}

TEST(BlfWriter, TheHeaderCountsTheObjectsAndSizesOnceClosed) {
    std::string bytes;
    const auto records = MakeRecords(7000, 5);
    {
        // The sink appends to bytes, so the inner block ends the writer before the string is
        // examined.
        auto writer = MakeLogWriter(TLogFormat::Blf, std::make_unique<TStringSink>(bytes));
        for (const auto& r : records)
            writer->Write(r);
        EXPECT_EQ(writer->Close(), 0);
    }
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_EQ(std::string(bytes, 0, 4), "LOGG");
    EXPECT_EQ(binary_fields::GetLe64(p + 16), bytes.size()); // file size
    // The size before compression: 144 for the file header, 48 for each frame (32 header, 16 body)
    // and 32 for each container header. For 7000 frames that is 144 + 336000 + 96 = 336240.
    EXPECT_EQ(binary_fields::GetLe64(p + 24),
              144u + 48u * records.size() + 32u * 3); // 3 containers
    // Only the frames are counted, not the containers around them.
    EXPECT_EQ(binary_fields::GetLe32(p + 32), records.size());
    EXPECT_GT(binary_fields::GetLe16(p + 40), 2000); // the start's year
}

// Level 0 stores the containers, 1 to 12 compress them (12 the smallest); each file reads back
// whole, and a level beyond 12 is refused before a byte is written.
TEST(BlfWriter, StoresOrCompressesTheContainersAtTheLevelAsked) {
    const auto records = MakeRecords(6000, 6); // three containers
    const TLogFormatInfo& info = *FindLogFormat(TLogFormat::Blf);
    std::size_t compressedAtOne = 0;
    // Level 1 has to come before 6 and 12, because its file size is stored as the limit for
    // theirs.
    for (const int level : {0, 1, 6, 12}) {
        SCOPED_TRACE("level " + std::to_string(level));
        std::string bytes;
        {
            // The writer is built directly, since MakeLogWriter takes no level.
            TBlfWriter writer(std::make_unique<TStringSink>(bytes), level);
            for (const auto& r : records)
                ASSERT_EQ(writer.Write(r), 0);
            ASSERT_EQ(writer.Close(), 0);
        }
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
        ASSERT_GT(bytes.size(), 144u + 32u);
        // The first container follows the 144-byte file header. Its object type is 12 bytes in and
        // its compression method 16 bytes in, as BlfContainer lays them out.
        EXPECT_EQ(binary_fields::GetLe32(p + 144 + 12), 10u);                // a container first
        EXPECT_EQ(binary_fields::GetLe16(p + 144 + 16), level == 0 ? 0 : 2); // stored, zlib
        if (level == 0) {
            // Stored frames take 48 bytes each, so the file must exceed 288000 bytes with the
            // headers on top.
            EXPECT_GT(bytes.size(), 48u * records.size());
        } else if (level == 1) {
            compressedAtOne = bytes.size();
        } else {
            EXPECT_LE(bytes.size(), compressedAtOne);
        }
        ExpectSameRecords(info, records, ReadText(TLogFormat::Blf, bytes));
    }
    std::string untouched;
    // The constructor accepts the level and the refusal comes from the first Write, as EINVAL. The
    // string is declared before the writer, so it outlives the sink that refers to it.
    TBlfWriter tooHigh(std::make_unique<TStringSink>(untouched), 13);
    EXPECT_EQ(tooHigh.Write(records[0]), EINVAL);
    EXPECT_TRUE(untouched.empty());
}

TEST(TrcReader, ReadsVersions10And20AndTheColumnsAFileNames) {
    const std::string v10 = ";##########\r\n"
                            ";   Start time: 12.12.2021 14:28:07.062\r\n"
                            "     1)      1841  0001  8  00 11 22 33 44 55 66 77\r\n"
                            "     2)      1851  FFFFFFFF  4  00 00 00 08\r\n"
                            "     3)      1862  12345678  2  AA BB\r\n";
    const TReadBack a = ReadText(TLogFormat::Trc, v10);
    ASSERT_EQ(a.Records.size(), 2u);
    // Without a $STARTTIME line the offsets count from zero: 1841 ms becomes 1841000 us, and the
    // date in the comment line is not used.
    EXPECT_EQ(MicrosOf(a.Records[0]), 1841000);
    EXPECT_EQ(a.Records[0].Frame.Data[7], 0x77);
    EXPECT_FALSE(a.Records[1].Frame.IsStandard);
    EXPECT_EQ(a.Counts.Ignored, 3u); // two comments, the bus status line

    const std::string v20 = ";$FILEVERSION=2.0\r\n"
                            ";$STARTTIME=25569.5000000000\r\n" // 1970-01-01 12:00 local
                            ";$COLUMNS=N,O,T,I,d,l,D\r\n"
                            "      1      1059.900 DT     0300 Rx 7  00 00 00 00 04 00 00\r\n"
                            "      2      1060.000 RR     0301 Tx 2\r\n"
                            "      3      1061.000 ER     0000 Rx 5  00 00 00 00 00\r\n"
                            "      4      1062.000 FD     0302 Rx 12  00 00 00 00 00 00 00 00 00 "
                            "00 00 00\r\n"
                            "      5      1063.000 ST     0000 Rx 4  00 00 00 08\r\n"
                            "      6      1064.000 XX     0000 Rx 0\r\n";
    const TReadBack b = ReadText(TLogFormat::Trc, v20);
    // DT and RR give the two records. ER and FD go to their counters, and the status line ST gives
    // neither a record nor a problem.
    ASSERT_EQ(b.Records.size(), 2u);
    std::tm noon{};
    noon.tm_year = 70;
    noon.tm_mday = 1;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    const int64_t startUs = static_cast<int64_t>(std::mktime(&noon)) * 1000000;
    // 1059.900 ms after noon is 1059900 us; the start is computed with mktime because the file
    // states local time.
    EXPECT_EQ(MicrosOf(b.Records[0]), startUs + 1059900);
    EXPECT_EQ(b.Records[0].Frame.Dlc, 7);
    EXPECT_EQ(b.Records[1].Direction, TDirection::Tx);
    EXPECT_TRUE(b.Records[1].Frame.IsRequest);
    EXPECT_EQ(b.Counts.ErrorFrames, 1u);
    EXPECT_EQ(b.Counts.CanFdSkipped, 1u);
    ASSERT_EQ(b.Problems.size(), 1u);
    EXPECT_EQ(b.Problems[0].first, 9u);

    const TReadBack c = ReadText(TLogFormat::Trc, ";$FILEVERSION=1.3\r\n"
                                                  "     1)      1.0 1  Rx  0001 -  1  00\r\n");
    EXPECT_TRUE(c.Records.empty());
    // An unsupported version is reported once, at the version line, and the frame below it is
    // neither read nor reported.
    ASSERT_EQ(c.Problems.size(), 1u);
    EXPECT_EQ(c.Problems[0].first, 1u);
}

TEST(TrcReader, Version11ErrorFramesAndDamagedLines) {
    const std::string v11 = ";$FILEVERSION=1.1\r\n"
                            ";$STARTTIME=45000.5\r\n"
                            "     1)      1841.0  Tx         0001  8  00 00 00 00 00 00 00 00\r\n"
                            "     2)      1851.3  Warng  FFFFFFFF  4  00 00 00 08  BUSHEAVY\r\n"
                            "     3)      1862.2  Rx         0300  8  RTR\r\n"
                            "     4)      1870.0  Error      0000  0\r\n"
                            "     5)      1880.0  Rx         0300  3  00 11\r\n"
                            "     6)      18x0.0  Rx         0300  0\r\n"
                            "     7       1890.0  Rx         0300  0\r\n"
                            "     8)  9864539258345300.0  Rx     0300  0\r\n";
    const TReadBack back = ReadText(TLogFormat::Trc, v11);
    ASSERT_EQ(back.Records.size(), 2u);
    EXPECT_EQ(back.Records[0].Direction, TDirection::Tx);
    // 1862.2 ms less 1841.0 ms is 21.2 ms. Taking the difference removes the start time, so no
    // local time has to be worked out.
    EXPECT_EQ(MicrosOf(back.Records[1]) - MicrosOf(back.Records[0]), 21200);
    EXPECT_TRUE(back.Records[1].Frame.IsRequest);
    EXPECT_EQ(back.Records[1].Frame.Dlc, 8);
    EXPECT_EQ(back.Counts.ErrorFrames, 1u);
    // Two header lines shift the message numbers by two. Message 5 has two of its three bytes, 6
    // has a letter in its time, 7 lacks the closing bracket and 8 lies too far in the future. RTR
    // after length 8 is a complete remote frame, not missing data.
    ASSERT_EQ(back.Problems.size(), 4u);
    EXPECT_EQ(back.Problems[0].first, 7u);
    EXPECT_EQ(back.Problems[1].first, 8u);
    EXPECT_EQ(back.Problems[2].first, 9u);
    EXPECT_EQ(back.Problems[3].first, 10u); // beyond the latest time held
}

TEST(PcapReader, ReadsEitherByteOrderAndNanosecondsAndSkipsWhatIsNoClassicFrame) {
    // Big-endian, nanosecond pcap: a frame, an error frame, a CAN FD frame, another interface
    // kind is not possible in pcap, so a cut record ends the file.
    std::string file;
    // This magic number announces nanosecond fractions, and its byte order tells the reader that
    // the other header fields are big-endian.
    PutBe32(file, 0xA1B23C4Du);
    // The length is given because the literal holds zero bytes; without it the string would end
    // before the first character.
    file += std::string("\x00\x02\x00\x04", 4);
    PutBe32(file, 0);
    PutBe32(file, 0);
    PutBe32(file, 65535);
    PutBe32(file, 227);
    // length is what the frame claims and bytes is what is really stored, so the two can be made
    // to disagree. A record takes 16 bytes of record header, 8 of frame header and the data.
    auto record = [&file](uint32_t seconds, uint32_t ns, uint32_t id, uint8_t length, uint8_t flags,
                          std::size_t bytes) {
        PutBe32(file, seconds);
        PutBe32(file, ns);
        PutBe32(file, static_cast<uint32_t>(8 + bytes));
        PutBe32(file, static_cast<uint32_t>(8 + bytes));
        PutBe32(file, id);
        file.push_back(static_cast<char>(length));
        file.push_back(static_cast<char>(flags));
        file.append(2, '\0');
        for (std::size_t i = 0; i < bytes; ++i)
            file.push_back(static_cast<char>(0xA0 + i));
    };
    record(1700000000, 123456789, 0x80001234u, 2, 0, 8);
    record(1700000000, 200000000, 0x20000004u, 8, 0, 8);      // error frame
    record(1700000000, 300000000, 0x00000123u, 12, 0x04, 64); // CAN FD
    record(1700000001, 5000, 0x40000123u, 4, 0, 8);           // remote
    record(1700000002, 0, 0x00000123u, 8, 0, 4);              // shorter than its length
    // The last record is 16 + 8 + 4 = 28 bytes long, and the problem must point at its start.
    const std::size_t badOffset = file.size() - 28;
    const TReadBack back = ReadText(TLogFormat::Pcap, file);
    ASSERT_EQ(back.Records.size(), 2u);
    // The fraction 123456789 ns is cut, not rounded, to 123456 us.
    EXPECT_EQ(MicrosOf(back.Records[0]), 1700000000123456);
    // The top three bits of the id word are flags: 0x80000000 marks an extended id, 0x40000000 a
    // remote frame and 0x20000000 an error frame. They are not part of the id read back.
    EXPECT_EQ(back.Records[0].Frame.Id, 0x1234u);
    EXPECT_FALSE(back.Records[0].Frame.IsStandard);
    EXPECT_EQ(back.Records[0].Frame.Data[1], 0xA1);
    EXPECT_TRUE(back.Records[1].Frame.IsRequest);
    EXPECT_EQ(back.Records[1].Frame.Dlc, 4);
    EXPECT_EQ(back.Counts.ErrorFrames, 1u);
    EXPECT_EQ(back.Counts.CanFdSkipped, 1u);
    ASSERT_EQ(back.Problems.size(), 1u);
    EXPECT_EQ(back.Problems[0].first, badOffset);

    // Each of these gives no frame and one problem. The third reuses the valid 24-byte file header
    // and follows it with a record header that claims far more data than the file has.
    const struct {
        const char* Name;
        std::string File;
    } bad[] = {
        {"no magic", std::string(24, 'x')},
        {"ethernet", std::string("\xD4\xC3\xB2\xA1\x02\x00\x04\x00", 8) + std::string(12, '\0') +
                         std::string("\x01\x00\x00\x00", 4)},
        {"record length", file.substr(0, 24) + std::string(8, '\0') +
                              std::string("\xFF\xFF\xFF\x7F", 4) + std::string(4, '\0')},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.Name);
        const TReadBack r = ReadText(TLogFormat::Pcap, c.File);
        EXPECT_TRUE(r.Records.empty());
        EXPECT_EQ(r.Problems.size(), 1u);
    }
}

TEST(SqliteReader, SkipsErrorRowsAndReportsBadRowsByNumber) {
    TTempDir dir;
    const std::string path = dir.File("python.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Row 3 has id 4096, too large for a frame that is not extended. Row 5 has text as its time,
    // which SQLite stores as it is even in a REAL column. NULL data is fine in row 4, since a
    // remote frame has none.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE messages (ts REAL, arbitration_id INTEGER, extended "
                           "INTEGER, remote INTEGER, error INTEGER, dlc INTEGER, data BLOB);"
                           "INSERT INTO messages VALUES (1700000000.5, 291, 0, 0, 0, 2, x'AABB');"
                           "INSERT INTO messages VALUES (1700000001.0, 0, 0, 0, 1, 0, x'');"
                           "INSERT INTO messages VALUES (1700000002.0, 4096, 0, 0, 0, 0, x'');"
                           "INSERT INTO messages VALUES (1700000003.0, 5, 1, 1, 0, 4, NULL);"
                           "INSERT INTO messages VALUES ('soon', 5, 1, 1, 0, 4, NULL);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closed before reading, so that the reader opens a finished file with no other connection to
    // it.
    sqlite3_close(db);
    const TReadBack back = ReadFile(TLogFormat::Sqlite, path);
    ASSERT_EQ(back.Records.size(), 2u);
    // A fraction of one half is exact in a double, so the time can be compared without a
    // tolerance.
    EXPECT_EQ(MicrosOf(back.Records[0]), 1700000000500000);
    EXPECT_EQ(back.Records[0].Frame.Data[1], 0xBB);
    EXPECT_TRUE(back.Records[1].Frame.IsRequest);
    EXPECT_FALSE(back.Records[1].Frame.IsStandard);
    EXPECT_EQ(back.Counts.ErrorFrames, 1u);
    ASSERT_EQ(back.Problems.size(), 2u);
    // Rows are numbered from 1 and the error row counts too, which makes the bad ones 3 and 5.
    EXPECT_EQ(back.Problems[0].first, 3u);
    EXPECT_EQ(back.Problems[1].first, 5u);

    // The unnamed stream is destroyed at the end of the statement, which writes the text out
    // before the file is opened for reading.
    std::ofstream(dir.File("text.db")) << "no database at all, just some text\n";
    // ReadFile expects a reader, so opening succeeds even for this file, and the wrong content
    // shows up as a problem during reading.
    const TReadBack text = ReadFile(TLogFormat::Sqlite, dir.File("text.db"));
    EXPECT_TRUE(text.Records.empty());
    ASSERT_EQ(text.Problems.size(), 1u);
    EXPECT_EQ(text.Problems[0].second, "not an SQLite database");
    EXPECT_EQ(text.Counts.BadLines, 1u); // counted, so pelmora-convert ends with status 1
}
