// Our trace files read by tools nobody here wrote: python-can's CanutilsLogReader,
// ASCReader, BLFReader, TRCReader and SqliteReader, can-utils' log2asc and asc2log, and
// Wireshark's tshark. Each test is skipped when its tool is not installed.
#include "child_process.h"
#include "log_test_util.h"
#include "logfiles/log_formats.h"
#include "temp_program_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <unistd.h>

namespace {

using test_process::RunShell;

// Writes generated CAN records in our trace formats and checks what programs from outside make of
// them. A test first probes the shell for its tool, then writes the fixture's records, or a larger
// set, into a temporary folder and runs the tool on that file. python-can and tshark print one
// text line per frame, which is compared with a line built from the record at the same index. The
// can-utils converters produce another trace file instead, so that one goes through our own reader
// and is compared field by field. Where a format or tool does not carry the direction, the
// expected value leaves it out or fixes it to one value.
bool Succeeds(const std::string& command) {
    int status = 0;
    // The redirection is appended as text, so it binds to the last command of the string; the
    // callers pass a single command.
    RunShell(command + " >/dev/null 2>&1", status);
    return status == 0;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty entry: "a\nb\n" gives two lines. The tests rely on this when
    // they compare the number of lines with the number of records.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void WriteFile(const std::string& path, TLogFormat format, const std::vector<TLogRecord>& records) {
    // The whole file is built in memory and then stored, which suits the text formats used here;
    // WriteByName lets the writer open the path itself.
    TTempProgramDir::Write(path, WriteAll(format, records));
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

// The line read_with_python_can.py prints for a record.
std::string PythonLine(const TLogRecord& r, bool direction) {
    // The microseconds are padded to six digits, so 1 s and 5 us give "1.000005". For a standard
    // data frame with id 0x123, bytes AB 01 and direction Tx, the full line is "1.000005 123 0 0 2
    // AB01 tx".
    char time[40];
    std::snprintf(time, sizeof time, "%lld.%06d", static_cast<long long>(r.Seconds),
                  r.Microseconds);
    std::string data;
    // A remote frame has a length but no payload, so its data stays empty and is printed as "-"
    // below, while Dlc is still printed.
    if (!r.Frame.IsRequest) {
        for (int i = 0; i < r.Frame.Dlc; ++i) {
            // Two hex digits and the terminating zero.
            char b[3];
            std::snprintf(b, sizeof b, "%02X", r.Frame.Data[i]);
            data += b;
        }
    }
    // With `direction` false the line says "rx" even for a sent frame; callers pass false for the
    // formats whose direction does not reach python-can.
    const bool tx = direction && r.Direction == TDirection::Tx;
    return std::string(time) + " " + Hex(r.Frame.Id) + " " + (r.Frame.IsStandard ? "0" : "1") +
           " " + (r.Frame.IsRequest ? "1" : "0") + " " + std::to_string(r.Frame.Dlc) + " " +
           (data.empty() ? "-" : data) + " " + (tx ? "tx" : "rx");
}

bool HavePythonCan() {
    // The same interpreter path is used to run the reader script, so the probe answers for the
    // Python that will do the work.
    return Succeeds("/usr/bin/python3 -c 'import can'");
}

class OutsideReaders : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so the folder and the records are made
    // anew and no test sees another's files.
    TTempProgramDir Dir{"pelmora-logfiles"};
    const std::vector<TLogRecord> Records = MakeRecords(400, 11);
};

TEST_F(OutsideReaders, PythonCanReadsEveryFieldOfOurCandumpLog) {
    if (!HavePythonCan())
        GTEST_SKIP() << "python3-can is not installed";
    const std::string path = Dir.File("frames.log");
    WriteFile(path, TLogFormat::Candump, Records);
    int status = 0;
    const auto lines =
        Lines(RunShell(std::string("/usr/bin/python3 ") + PYTHON_CAN_READER + " " + path, status));
    ASSERT_EQ(status, 0);
    // This has to stop the test on a mismatch, because the loop indexes `lines` by the record's
    // position.
    ASSERT_EQ(lines.size(), Records.size());
    for (std::size_t i = 0; i < Records.size(); ++i)
        EXPECT_EQ(lines[i], PythonLine(Records[i], false)) << "frame " << i;
}

TEST_F(OutsideReaders, PythonCanReadsEveryFieldOfOurAsc) {
    if (!HavePythonCan())
        GTEST_SKIP() << "python3-can is not installed";
    const std::string path = Dir.File("frames.asc");
    WriteFile(path, TLogFormat::Asc, Records);
    int status = 0;
    const auto lines =
        Lines(RunShell(std::string("/usr/bin/python3 ") + PYTHON_CAN_READER + " " + path, status));
    ASSERT_EQ(status, 0);
    ASSERT_EQ(lines.size(), Records.size()); // the first frame too
    for (std::size_t i = 0; i < Records.size(); ++i)
        EXPECT_EQ(lines[i], PythonLine(Records[i], true)) << "frame " << i;
}

// Frames equal in everything but the absolute time; times equal as offsets from the first.
void ExpectSameRelative(const std::vector<TLogRecord>& want, const std::vector<TLogRecord>& got,
                        bool direction) {
    ASSERT_EQ(got.size(), want.size());
    // Whole microseconds as integers, so the differences below are exact.
    auto micros = [](const TLogRecord& r) { return r.Seconds * 1000000 + r.Microseconds; };
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(got[i].Frame.Id, want[i].Frame.Id);
        EXPECT_EQ(got[i].Frame.IsStandard, want[i].Frame.IsStandard);
        EXPECT_EQ(got[i].Frame.IsRequest, want[i].Frame.IsRequest);
        EXPECT_EQ(got[i].Frame.Dlc, want[i].Frame.Dlc);
        // The data bytes of a remote frame carry no meaning and are not compared; its Dlc is.
        if (!want[i].Frame.IsRequest) {
            for (int b = 0; b < want[i].Frame.Dlc; ++b)
                EXPECT_EQ(got[i].Frame.Data[b], want[i].Frame.Data[b]);
        }
        // Each side is measured from its own first frame. Wanted times 10.000005 and 10.000250 and
        // read times 0.000000 and 0.000245 both give 245, so they match. Empty lists never get
        // here, so index 0 exists.
        EXPECT_EQ(micros(got[i]) - micros(got[0]), micros(want[i]) - micros(want[0]));
        if (direction) {
            EXPECT_EQ(got[i].Direction, want[i].Direction);
        }
    }
}

TEST_F(OutsideReaders, Log2ascConvertsOurCandumpLogAndAsc2logBack) {
    if (!Succeeds("command -v log2asc") || !Succeeds("command -v asc2log"))
        GTEST_SKIP() << "can-utils (log2asc, asc2log) is not installed";
    const std::string log = Dir.File("frames.log");
    const std::string asc = Dir.File("by_log2asc.asc");
    const std::string back = Dir.File("by_asc2log.log");
    WriteFile(log, TLogFormat::Candump, Records);
    // log2asc converts the interfaces named on its command line, so COM3 has to be the name the
    // records carry in the candump log; otherwise frames would be missing and the size check would
    // fail.
    ASSERT_TRUE(Succeeds("log2asc -I " + log + " -O " + asc + " COM3"));
    const auto viaAsc = ReadAll(TLogFormat::Asc, TTempProgramDir::Read(asc));
    // The streamed text is evaluated only when the expectation fails, that is when Problems has a
    // first entry to show.
    EXPECT_TRUE(viaAsc.Problems.empty()) << viaAsc.Problems[0].second;
    ExpectSameRelative(Records, viaAsc.Records, false);

    // The input is the file log2asc made, not one of ours, so both converters are exercised in a
    // row and the result is still compared with the original records.
    ASSERT_TRUE(Succeeds("asc2log -I " + asc + " -O " + back));
    const auto viaLog = ReadAll(TLogFormat::Candump, TTempProgramDir::Read(back));
    EXPECT_TRUE(viaLog.Problems.empty()) << viaLog.Problems[0].second;
    ExpectSameRelative(Records, viaLog.Records, false);
}

TEST_F(OutsideReaders, Asc2logReadsOurAscWithDirections) {
    if (!Succeeds("command -v asc2log"))
        GTEST_SKIP() << "can-utils (asc2log) is not installed";
    const std::string asc = Dir.File("frames.asc");
    const std::string log = Dir.File("by_asc2log.log");
    WriteFile(asc, TLogFormat::Asc, Records);
    ASSERT_TRUE(Succeeds("asc2log -I " + asc + " -O " + log));
    const auto back = ReadAll(TLogFormat::Candump, TTempProgramDir::Read(log));
    EXPECT_TRUE(back.Problems.empty()) << back.Problems[0].second;
    ExpectSameRelative(Records, back.Records, true); // asc2log adds " R" / " T"
}

TEST_F(OutsideReaders, TsharkReadsOurCandumpLog) {
    if (!Succeeds("command -v tshark"))
        GTEST_SKIP() << "tshark (Wireshark) is not installed";
    const std::string log = Dir.File("frames.log");
    WriteFile(log, TLogFormat::Candump, Records);
    int status = 0;
    // Standard error is dropped so that warnings from tshark do not become extra lines and upset
    // the count.
    const auto lines = Lines(RunShell("tshark -r " + log +
                                          " -T fields -E separator=, -e can.id -e can.flags.xtd "
                                          "-e can.flags.rtr -e can.len 2>/dev/null",
                                      status));
    ASSERT_EQ(status, 0);
    ASSERT_EQ(lines.size(), Records.size());
    for (std::size_t i = 0; i < Records.size(); ++i) {
        const TCanFrame& f = Records[i].Frame;
        // The id is expected in decimal here, unlike in PythonLine: a standard data frame 0x123
        // with two bytes gives "291,0,0,2".
        EXPECT_EQ(lines[i], std::to_string(f.Id) + "," + (f.IsStandard ? "0" : "1") + "," +
                                (f.IsRequest ? "1" : "0") + "," + std::to_string(f.Dlc))
            << "frame " << i;
    }
}

// The records written into `path` through the format table (SQLite needs a file name).
void WriteByName(const std::string& path, TLogFormat format,
                 const std::vector<TLogRecord>& records) {
    int error = 0;
    auto writer = CreateLogWriter(format, path, false, error);
    // An ASSERT leaves just this helper, not the calling test, but the failure is recorded all the
    // same.
    ASSERT_NE(writer, nullptr);
    for (const auto& r : records)
        writer->Write(r);
    // The file must be closed before another program opens it, and a result of 0 is what counts as
    // a complete write.
    ASSERT_EQ(writer->Close(), 0);
}

std::vector<std::string> ReadWithPythonCan(const std::string& path) {
    int status = 0;
    const auto lines =
        Lines(RunShell(std::string("/usr/bin/python3 ") + PYTHON_CAN_READER + " " + path, status));
    // ASSERT cannot be used in a function that returns a value. The callers compare the number of
    // lines next, which stops them after a failed run.
    EXPECT_EQ(status, 0);
    return lines;
}

// The record as python-can's TRCReader gives it: its time as the offset from the file's
// start (the first frame's millisecond), cut to `stepUs`.
TLogRecord AsTrcOffset(TLogRecord r, int64_t startUs, int64_t stepUs) {
    // Integer division cuts down to the step. A record at 10.123456 s with a start of 10123000 us
    // is 456 us in; a step of 100 leaves 400, a step of 1 keeps 456. The record must not be
    // earlier than the start, since division would then round towards zero.
    const int64_t offset = (r.Seconds * 1000000 + r.Microseconds - startUs) / stepUs * stepUs;
    r.Seconds = offset / 1000000;
    r.Microseconds = static_cast<int32_t>(offset % 1000000);
    return r;
}

std::vector<TLogRecord> WithoutRemoteFrames(const std::vector<TLogRecord>& records) {
    std::vector<TLogRecord> kept;
    for (const auto& r : records) {
        if (!r.Frame.IsRequest)
            kept.push_back(r);
    }
    return kept;
}

TEST_F(OutsideReaders, PythonCanReadsEveryFieldOfOurBlf) {
    if (!HavePythonCan())
        GTEST_SKIP() << "python3-can is not installed";
    const std::string path = Dir.File("frames.blf");
    // Uses its own larger set in place of the fixture's 400 records, so that the frames spread
    // over more than one container.
    const auto records = MakeRecords(5000, 12); // several containers
    WriteByName(path, TLogFormat::Blf, records);
    const auto lines = ReadWithPythonCan(path);
    ASSERT_EQ(lines.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(lines[i], PythonLine(records[i], true)) << "frame " << i;
}

TEST_F(OutsideReaders, PythonCanReadsEveryFieldOfOurSqlite) {
    if (!HavePythonCan())
        GTEST_SKIP() << "python3-can is not installed";
    const std::string path = Dir.File("frames.db");
    WriteByName(path, TLogFormat::Sqlite, Records);
    const auto lines = ReadWithPythonCan(path);
    ASSERT_EQ(lines.size(), Records.size());
    for (std::size_t i = 0; i < Records.size(); ++i)
        EXPECT_EQ(lines[i], PythonLine(Records[i], false)) << "frame " << i;
}

// python-can 4.1's TRCReader reads versions 1.0, 1.1 and 2.1 (not 2.0), gives times as offsets
// from the start, skips the remote frames of 2.1 (type RR) and fails on those of 1.1 ("RTR"
// for the data): the remote frames are checked by our reader only.
TEST_F(OutsideReaders, PythonCanReadsOurTrcOfBothVersions) {
    if (!HavePythonCan())
        GTEST_SKIP() << "python3-can is not installed";
    // Cuts the first time to its millisecond: 10123456 us becomes 10123000 us. The first frame can
    // therefore have an offset above zero.
    const int64_t startUs = (Records[0].Seconds * 1000000 + Records[0].Microseconds) / 1000 * 1000;
    const struct {
        TLogFormat Format;
        int64_t StepUs;
        bool WithRemote;
    } cases[] = {{TLogFormat::Trc, 1, true}, {TLogFormat::Trc11, 100, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(LogFormatName(c.Format));
        const std::string path = Dir.File("frames.trc");
        const auto dataFrames = WithoutRemoteFrames(Records);
        // The first case puts remote frames into the file although the reader will skip them, so
        // the lines are counted against the data frames in both cases.
        WriteByName(path, c.Format, c.WithRemote ? Records : dataFrames);
        const auto lines = ReadWithPythonCan(path);
        ASSERT_EQ(lines.size(), dataFrames.size());
        for (std::size_t i = 0; i < dataFrames.size(); ++i)
            EXPECT_EQ(lines[i], PythonLine(AsTrcOffset(dataFrames[i], startUs, c.StepUs), true))
                << "frame " << i;
    }
}

TEST_F(OutsideReaders, TsharkReadsOurBlfPcapAndPcapng) {
    if (!Succeeds("command -v tshark"))
        GTEST_SKIP() << "tshark (Wireshark) is not installed";
    // Direction tells whether the last column is filled; for pcap it is expected empty, so the
    // line ends with a comma.
    const struct {
        TLogFormat Format;
        const char* Name;
        bool Direction;
    } cases[] = {{TLogFormat::Blf, "frames.blf", true},
                 {TLogFormat::Pcap, "frames.pcap", false},
                 {TLogFormat::Pcapng, "frames.pcapng", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = Dir.File(c.Name);
        WriteByName(path, c.Format, Records);
        int status = 0;
        const auto lines = Lines(
            RunShell("tshark -r " + path +
                         " -T fields -E separator=, -e frame.time_epoch -e can.id -e can.flags.xtd "
                         "-e can.flags.rtr -e can.len -e data.data -e frame.p2p_dir 2>/dev/null",
                     status));
        ASSERT_EQ(status, 0);
        ASSERT_EQ(lines.size(), Records.size());
        for (std::size_t i = 0; i < Records.size(); ++i) {
            const TLogRecord& r = Records[i];
            const TCanFrame& f = r.Frame;
            char time[40];
            // tshark prints nine decimals, so three zeros follow the microseconds: 1 s and 5 us
            // give "1.000005000".
            std::snprintf(time, sizeof time, "%lld.%06d000", static_cast<long long>(r.Seconds),
                          r.Microseconds);
            std::string data;
            for (int b = 0; b < f.Dlc; ++b) {
                char hex[3];
                // Payload bytes are lower case here. A remote frame with Dlc 3 first becomes
                // "000000", which the BLF case then clears.
                std::snprintf(hex, sizeof hex, "%02x", f.IsRequest ? 0 : f.Data[b]);
                data += hex;
            }
            // BLF carries no payload for a remote frame; SocketCAN packets hold zeros.
            if (f.IsRequest && c.Format == TLogFormat::Blf)
                data.clear();
            // In frame.p2p_dir 0 means sent and 1 means received.
            const std::string direction =
                c.Direction ? (r.Direction == TDirection::Tx ? "0" : "1") : "";
            EXPECT_EQ(lines[i], std::string(time) + "," + std::to_string(f.Id) + "," +
                                    (f.IsStandard ? "0" : "1") + "," + (f.IsRequest ? "1" : "0") +
                                    "," + std::to_string(f.Dlc) + "," + data + "," + direction)
                << "frame " << i;
        }
    }
}

} // namespace
