// Our trace files read by tools nobody here wrote: python-can's CanutilsLogReader and
// ASCReader, can-utils' log2asc and asc2log, and Wireshark's tshark. Each test is skipped
// when its tool is not installed.
#include "child_process.h"
#include "log_test_util.h"
#include "temp_program_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <unistd.h>

namespace {

using test_process::RunShell;

bool Succeeds(const std::string& command) {
    int status = 0;
    RunShell(command + " >/dev/null 2>&1", status);
    return status == 0;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void WriteFile(const std::string& path, TLogFormat format, const std::vector<TLogRecord>& records) {
    TTempProgramDir::Write(path, WriteAll(format, records));
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

// The line read_with_python_can.py prints for a record.
std::string PythonLine(const TLogRecord& r, bool direction) {
    char time[40];
    std::snprintf(time, sizeof time, "%lld.%06d", static_cast<long long>(r.Seconds),
                  r.Microseconds);
    std::string data;
    if (!r.Frame.IsRequest) {
        for (int i = 0; i < r.Frame.Dlc; ++i) {
            char b[3];
            std::snprintf(b, sizeof b, "%02X", r.Frame.Data[i]);
            data += b;
        }
    }
    const bool tx = direction && r.Direction == TDirection::Tx;
    return std::string(time) + " " + Hex(r.Frame.Id) + " " + (r.Frame.IsStandard ? "0" : "1") +
           " " + (r.Frame.IsRequest ? "1" : "0") + " " + std::to_string(r.Frame.Dlc) + " " +
           (data.empty() ? "-" : data) + " " + (tx ? "tx" : "rx");
}

bool HavePythonCan() {
    return Succeeds("/usr/bin/python3 -c 'import can'");
}

class OutsideReaders : public ::testing::Test {
protected:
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
    auto micros = [](const TLogRecord& r) { return r.Seconds * 1000000 + r.Microseconds; };
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(got[i].Frame.Id, want[i].Frame.Id);
        EXPECT_EQ(got[i].Frame.IsStandard, want[i].Frame.IsStandard);
        EXPECT_EQ(got[i].Frame.IsRequest, want[i].Frame.IsRequest);
        EXPECT_EQ(got[i].Frame.Dlc, want[i].Frame.Dlc);
        if (!want[i].Frame.IsRequest) {
            for (int b = 0; b < want[i].Frame.Dlc; ++b)
                EXPECT_EQ(got[i].Frame.Data[b], want[i].Frame.Data[b]);
        }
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
    ASSERT_TRUE(Succeeds("log2asc -I " + log + " -O " + asc + " COM3"));
    const auto viaAsc = ReadAll(TLogFormat::Asc, TTempProgramDir::Read(asc));
    EXPECT_TRUE(viaAsc.Problems.empty()) << viaAsc.Problems[0].second;
    ExpectSameRelative(Records, viaAsc.Records, false);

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
    const auto lines = Lines(RunShell("tshark -r " + log +
                                          " -T fields -E separator=, -e can.id -e can.flags.xtd "
                                          "-e can.flags.rtr -e can.len 2>/dev/null",
                                      status));
    ASSERT_EQ(status, 0);
    ASSERT_EQ(lines.size(), Records.size());
    for (std::size_t i = 0; i < Records.size(); ++i) {
        const TCanFrame& f = Records[i].Frame;
        EXPECT_EQ(lines[i], std::to_string(f.Id) + "," + (f.IsStandard ? "0" : "1") + "," +
                                (f.IsRequest ? "1" : "0") + "," + std::to_string(f.Dlc))
            << "frame " << i;
    }
}

} // namespace
