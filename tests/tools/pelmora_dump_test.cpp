// pelmora-dump against pelmora-adapter-sim, both run as programs. Each test copies the two
// programs into a folder of its own, so they share a ports/ folder that no other test sees.

#include "child_process.h"
#include "core/can_frame.h"
#include "logfiles/byte_stream.h"
#include "logfiles/log_reader.h"
#include "slcan_device.h"
#include "temp_program_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr uint32_t ExitBoundMs = 15000;

std::string ReadText(const fs::path& path) {
    return TTempProgramDir::Read(path.string());
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

size_t CountContaining(const std::vector<std::string>& lines, const std::string& part) {
    size_t n = 0;
    for (const auto& line : lines)
        n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
}

int64_t WallSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Result {
    int Status = -1; // exit status, or -1 when the program did not exit by itself
    std::string Out;
    std::string Err;
};

class DumpTest : public testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(PELMORA_DUMP_PATH, Dir / "pelmora-dump");
        fs::copy_file(PELMORA_SIM_PATH, Dir / "pelmora-adapter-sim");
    }

    void TearDown() override {
        if (SimPid > 0) {
            kill(SimPid, SIGKILL);
            waitpid(SimPid, nullptr, 0);
        }
    }

    pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
                const std::string& name) {
        std::vector<std::string> argv{(Dir / program).string()};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t pid = test_process::Spawn(argv, (Dir / (name + ".out")).string(),
                                              (Dir / (name + ".err")).string());
        EXPECT_GT(pid, 0);
        return pid;
    }

    // The exit status, or -1 when the program had not ended within the bound (it is then
    // killed).
    static int WaitExit(pid_t pid, uint32_t boundMs = ExitBoundMs) {
        return test_process::WaitExit(pid, boundMs);
    }

    // Waits until `path` holds `part`; false when the bound ran out.
    static bool WaitForText(const fs::path& path, const std::string& part,
                            uint32_t boundMs = ExitBoundMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        while (ReadText(path).find(part) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    Result RunDump(const std::vector<std::string>& args) {
        Result r;
        pid_t pid = Spawn("pelmora-dump", args, "dump");
        if (pid < 0)
            return r;
        r.Status = WaitExit(pid);
        r.Out = ReadText(Dir / "dump.out");
        r.Err = ReadText(Dir / "dump.err");
        return r;
    }

    void StartSim(const std::vector<std::string>& args) {
        SimPid = Spawn("pelmora-adapter-sim", args, "sim");
        ASSERT_GT(SimPid, 0);
        ASSERT_TRUE(WaitForText(Dir / "sim.out", " -> ")) << ReadText(Dir / "sim.err");
    }

    // Ends the simulator and returns what it printed.
    std::vector<std::string> StopSim() {
        kill(SimPid, SIGTERM);
        EXPECT_EQ(WaitExit(SimPid), 0);
        SimPid = -1;
        return Lines(ReadText(Dir / "sim.out"));
    }

    // The programs run from copies in here, so this is their program directory too.
    TTempProgramDir Temp{"pelmora-dump-test"};
    fs::path Dir{Temp.Dir()};
    pid_t SimPid = -1;
};

// The number in "pelmora-adapter-sim: sent N frames, ..."
uint64_t FramesSentBySim(const std::vector<std::string>& simLines) {
    std::smatch m;
    static const std::regex summary("sent (\\d+) frames");
    for (const auto& line : simLines) {
        if (std::regex_search(line, m, summary))
            return std::stoull(m[1]);
    }
    ADD_FAILURE() << "no summary line";
    return 0;
}

} // namespace

TEST_F(DumpTest, BadUsageShowsTheUsageAndExits2) {
    struct Case {
        std::vector<std::string> Args;
        std::string Problem;
    } cases[] = {
        {{}, "--port is required"},
        {{"--rate", "250000"}, "--port is required"},
        {{"--port"}, "--port needs a value"},
        {{"--port", "COM1", "--rate", "fast"},
         "--rate needs a bit rate in bit/s, for example 250000"},
        {{"--port", "COM1", "--rate", "0"}, "--rate needs a bit rate in bit/s, for example 250000"},
        {{"--port", "COM1", "--rate", "2147483648"},
         "--rate needs a bit rate in bit/s, for example 250000"},
        {{"--port", "COM1", "--mode", "both"}, "--mode takes standard or extended"},
        {{"--port", "COM1", "--format", "wav"},
         "--format takes trace, candump, asc, csv, json, blf, trc, trc11, pcap, pcapng, sqlite, "
         "signals-csv or messages"},
        {{"--port", "COM1", "--format", "sqlite"},
         "--format sqlite needs --output FILE (a database is no stream)"},
        {{"--port", "COM1", "--output"}, "--output needs a value"},
        {{"--port", "COM1", "--output", ""}, "--output needs a file name"},
        {{"--port", "COM1", "--dbc", "a.dbc"},
         "--dbc needs --format json or signals-csv, or --trigger"},
        {{"--port", "COM1", "--format", "signals-csv"}, "--format signals-csv needs --dbc"},
        {{"--port", "COM1", "--signals", "A"}, "--signals and --step need --format signals-csv"},
        {{"--port", "COM1", "--format", "signals-csv", "--dbc", "a.dbc", "--step", "10"},
         "--step needs a time with its unit, for example 10ms or 0.5s"},
        {{"--port", "COM1", "--fill", "zero"}, "--fill takes last or empty"},
        {{"--port", "COM1", "--trigger", ""}, "--trigger needs a condition"},
        {{"--port", "COM1", "--pre", "1"}, "--pre needs --trigger"},
        {{"--port", "COM1", "--trigger", "id 1", "--post", "0"},
         "--post needs a number of seconds above 0, at most 86400"},
        {{"--port", "COM1", "--trigger", "id 1", "--stop-frames", "0"},
         "--stop-frames needs a number of frames above 0"},
        {{"--port", "COM1", "--mark"}, "--mark needs --trigger"},
        {{"--port", "COM1", "--trigger", "id 3E8 and"},
         "--trigger: column 11: expected a condition: id, data, uds-negative or a signal"},
        {{"--port", "COM1", "--trigger", "id 3E8", "--stop", "data 1"},
         "--stop: column 6: each data byte needs two digits (x for any digit)"},
        {{"--port", "COM1", "--trigger", "Gear == 5"},
         "--trigger: column 1: \"Gear\" is no keyword, and no DBC file is loaded to name "
         "signals"},
        {{"--port", "COM1", "--trigger", "id 1", "--mark", "--rearm"},
         "--mark records every frame: it takes no --pre, --post, --rearm or stop"},
        {{"--port", "COM1", "--duration", "-1"}, "--duration needs a number of seconds above 0"},
        {{"--port", "COM1", "--duration", "1e10"}, "--duration needs a number of seconds above 0"},
        {{"--port", "COM1", "--duration"}, "--duration needs a value"},
        {{"--port", "COM1", "--send-list"}, "--send-list needs a value"},
        {{"--port", "COM1", "--send-list", ""}, "--send-list needs a file name"},
        {{"--port", "COM1", "--verbose"}, "unknown argument --verbose"},
        {{"--port", "COM1", "extra"}, "unknown argument extra"},
        {{"--port", "COM1", "--"}, "unknown argument --"},
        {{"--help", "--verbose"}, "unknown argument --verbose"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Args));
        Result r = RunDump(c.Args);
        EXPECT_EQ(r.Status, 2);
        EXPECT_EQ(r.Err.substr(0, r.Err.find('\n')), "pelmora-dump: " + c.Problem);
        EXPECT_NE(r.Err.find("\n\nUsage: pelmora-dump --port NAME"), std::string::npos) << r.Err;
        EXPECT_EQ(r.Out, "");
    }
    Result help = RunDump({"--help"});
    EXPECT_EQ(help.Status, 0);
    EXPECT_NE(help.Out.find("Usage: pelmora-dump --port NAME"), std::string::npos);
}

TEST_F(DumpTest, SimulatorBadUsageShowsTheUsageAndExits2) {
    struct Case {
        std::vector<std::string> Args;
        std::string Problem;
    } cases[] = {
        {{"--port"}, "--port needs a name"},
        {{"--port", ""}, "--port needs a name"},
        {{"--traffic"}, "--traffic takes none, scenario, flood, j1939 or protocols"},
        {{"--traffic", "lots"}, "--traffic takes none, scenario, flood, j1939 or protocols"},
        {{"--max-frames", "-1"}, "--max-frames needs a count"},
        {{"--noise", "2"}, "--noise needs a rate from 0 to 1"},
        {{"--noise"}, "--noise needs a rate from 0 to 1"},
        {{"--seed", "4294967296"}, "--seed needs a number"},
        {{"--duration", "0"}, "--duration needs a number of seconds"},
        {{"--quiet", "--bogus"}, "unknown option --bogus"},
        {{"extra"}, "unknown option extra"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Args));
        pid_t pid = Spawn("pelmora-adapter-sim", c.Args, "sim");
        ASSERT_GT(pid, 0);
        EXPECT_EQ(WaitExit(pid), 2);
        const std::string err = ReadText(Dir / "sim.err");
        EXPECT_EQ(err.substr(0, err.find('\n')), "pelmora-adapter-sim: " + c.Problem);
        EXPECT_NE(err.find("\n\nUsage: pelmora-adapter-sim [options]\n"), std::string::npos) << err;
        EXPECT_EQ(ReadText(Dir / "sim.out"), "");
    }
    // --help ends at once, whatever follows it.
    pid_t pid = Spawn("pelmora-adapter-sim", {"--help", "--bogus"}, "sim");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExit(pid), 0);
    EXPECT_EQ(ReadText(Dir / "sim.out").rfind("Usage: pelmora-adapter-sim [options]\n", 0), 0u);
    EXPECT_FALSE(fs::exists(Dir / "ports"));
}

TEST_F(DumpTest, RefusedPortNamesExit1WithTheWindowsMessages) {
    struct Case {
        std::string Port;
        std::string Err;
    } cases[] = {
        {"", "Communication port is not selected\n"},
        {" \t\r\n ", "Communication port is not selected\n"},
        {"com3", "Incorrect name of COM port\n"},
        {" XCOM3", "Incorrect name of COM port\n"},
        // Blanks trimmed; the message in the lines of the window's error box.
        {"  COM977 ", "Opening port is failed!\nPort: COM977, ErrorCode: 2\nNo such file or "
                      "directory: no device has this name\n"},
        {"COM", "Opening port is failed!\nPort: COM, ErrorCode: 2\nNo such file or directory: no "
                "device has this name\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("port \"" + c.Port + "\"");
        Result r = RunDump({"--port", c.Port});
        EXPECT_EQ(r.Status, 1);
        EXPECT_EQ(r.Err, c.Err);
        EXPECT_EQ(r.Out, "");
    }
    Result missing = RunDump({"--port", "COM978", "--send-list", (Dir / "none.dat").string()});
    EXPECT_EQ(missing.Status, 1);
    EXPECT_NE(missing.Err.find("none.dat"), std::string::npos) << missing.Err;
}

TEST_F(DumpTest, ASilentAdapterFailsTheInitialisation) {
    StartSim({"--port", "COM910", "--silent"});
    Result r = RunDump({"--port", "COM910"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "Adapter initialization failed\n");
    auto sim = StopSim();
    EXPECT_EQ(CountContaining(sim, "rx service 01FFFEFF"), 1u);
    EXPECT_EQ(CountContaining(sim, "bit rate"), 0u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(Dir / "ports" / "COM910")));
}

// The trace format, the log on stderr, and the end on SIGTERM.
TEST_F(DumpTest, CapturesInTheTraceFormatUntilSigterm) {
    StartSim({"--port", "COM911", "--traffic", "scenario"});
    pid_t dump = Spawn("pelmora-dump", {"--port", "COM911", "--rate", "500000", "--log"}, "dump");
    ASSERT_GT(dump, 0);
    // Output is flushed while the capture runs: 0x1FFFFFFF, a remote frame, comes once a
    // second.
    ASSERT_TRUE(WaitForText(Dir / "dump.out", "id: 1FFFFFFF  l: 0  Request"));
    kill(dump, SIGTERM);
    EXPECT_EQ(WaitExit(dump), 0);
    auto sim = StopSim();

    auto out = Lines(ReadText(Dir / "dump.out"));
    static const std::regex line(
        "(IN |OUT) ts: \\d+  id: ([0-9A-F]{3}|[0-9A-F]{8})  l: \\d+  (data: ([0-9A-F]{2} )*|"
        "Request)");
    for (const auto& l : out)
        EXPECT_TRUE(std::regex_match(l, line)) << l;
    EXPECT_GT(CountContaining(out, "IN  ts: "), 0u);
    EXPECT_GT(CountContaining(out, "id: 0C0  l: 8  data: "), 0u);
    EXPECT_GT(CountContaining(out, "id: 18FEF100  l: 8  data: "), 0u);
    EXPECT_GT(CountContaining(out, "id: 555  l: 4  data: AA 55 A5 "), 0u);
    // Every frame the adapter sent while the channel ran is in the trace; a few written
    // while it was stopping may not be.
    uint64_t sent = FramesSentBySim(sim);
    EXPECT_LE(out.size(), sent);
    EXPECT_GE(out.size(), sent / 2);

    auto err = Lines(ReadText(Dir / "dump.err"));
    ASSERT_GE(err.size(), 4u);
    EXPECT_EQ(err.front(), "** Start");
    EXPECT_EQ(CountContaining(err, "++ gotServiceFrame id 0x01FFFEFF"), 1u);
    EXPECT_EQ(CountContaining(err, "** Stop"), 1u);
    EXPECT_EQ(CountContaining(sim, "bit rate 500000"), 1u);
}

// With --log, the channel's close adds the parser's counts as the last line on stderr: the
// two handshake replies and every frame printed, and the checksums the noise broke.
TEST_F(DumpTest, LogEndsWithTheLinkCounters) {
    StartSim({"--port", "COM914", "--traffic", "flood", "--unpaced", "--max-frames", "400",
              "--noise", "0.2", "--seed", "3"});
    Result r = RunDump({"--port", "COM914", "--log", "--duration", "1.5"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    auto sim = StopSim();
    const uint64_t sent = FramesSentBySim(sim);
    uint64_t lost = 0;
    std::smatch m;
    static const std::regex lostPart("(\\d+) lost to noise");
    ASSERT_TRUE(std::regex_search(sim.back(), m, lostPart)) << sim.back();
    lost = std::stoull(m[1]);
    ASSERT_GT(lost, 0u);

    const auto out = Lines(r.Out);
    EXPECT_EQ(out.size(), sent); // the flood, unpaced, ended well before the capture
    const auto err = Lines(r.Err);
    ASSERT_FALSE(err.empty());
    static const std::regex counters("link: (\\d+) packets, (\\d+) checksum errors");
    ASSERT_TRUE(std::regex_match(err.back(), m, counters)) << err.back();
    EXPECT_EQ(std::stoull(m[1]), out.size() + 2);
    EXPECT_GT(std::stoull(m[2]), 0u);
    EXPECT_LE(std::stoull(m[2]), lost);
    EXPECT_EQ(CountContaining(err, "link: "), 1u);

    // Without --log, nothing on stderr at all.
    StartSim({"--port", "COM914"});
    Result quiet = RunDump({"--port", "COM914", "--duration", "0.3"});
    EXPECT_EQ(quiet.Status, 0);
    EXPECT_EQ(quiet.Err, "");
    StopSim();
}

TEST_F(DumpTest, CapturesInTheCandumpFormat) {
    StartSim({"--port", "COM912", "--traffic", "scenario"});
    int64_t before = WallSeconds();
    Result r = RunDump({"--port", "COM912", "--format", "candump", "--duration", "1.2"});
    int64_t after = WallSeconds();
    EXPECT_EQ(r.Status, 0) << r.Err;
    StopSim();

    auto out = Lines(r.Out);
    ASSERT_FALSE(out.empty());
    static const std::regex line(
        "\\((\\d+)\\.(\\d{6})\\) COM912 ([0-9A-F]{3}|[0-9A-F]{8})#(R[1-8]?|([0-9A-F]{2}){0,8})");
    for (const auto& l : out) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        int64_t seconds = std::stoll(m[1]);
        EXPECT_GE(seconds, before);
        EXPECT_LE(seconds, after);
    }
    auto has = [&](const std::string& part) { return CountContaining(out, part) > 0; };
    EXPECT_TRUE(has(" COM912 0C0#")); // standard: 3 digits
    EXPECT_TRUE(has(" COM912 2F5#"));
    EXPECT_TRUE(has(" COM912 18FEF100#")); // extended: 8 digits
    EXPECT_TRUE(has(" COM912 0CF00400#"));
    // A remote frame carries its length digit when it is not 0, as can-utils writes it.
    EXPECT_TRUE(has(" COM912 7DF#R8"));
    EXPECT_TRUE(has(" COM912 1FFFFFFF#R"));
    EXPECT_TRUE(has(" COM912 555#AA55A5"));
}

TEST_F(DumpTest, SendsTheSendListAndNeverWritesIt) {
    const std::string list = "0;0;0;123;0;2;1122;first;\r\n"
                             "1;32;1;200;0;1;44;every 50 ms;\r\n"
                             "this line is no entry\r\n"
                             "1;32;0;201;0;1;55;inactive;\r\n"
                             "0;0;0;124;0;1;33;second;\r\n"
                             "2;0;1;7DF;0;2;0102;answer;\r\n"
                             "2;0;1;1FFFFFFF;0;2;0304;answer too;\r\n";
    fs::path file = Dir / "list.dat";
    TTempProgramDir::Write(file.string(), list);
    auto written = fs::last_write_time(file);

    // The simulator's scenario sends a standard remote frame 7DF and an extended one
    // 1FFFFFFF once a second.
    StartSim({"--port", "COM913", "--traffic", "scenario"});
    Result r = RunDump({"--port", "COM913", "--mode", "extended", "--send-list", file.string(),
                        "--duration", "1.6"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    auto sim = StopSim();

    std::vector<std::string> frames;
    for (const auto& l : sim) {
        if (l.rfind("rx frame ", 0) == 0)
            frames.push_back(l);
    }
    ASSERT_GE(frames.size(), 2u);
    // The Single entries first, once each, in list order; the mode makes them extended.
    EXPECT_EQ(frames[0], "rx frame 00000123 ext data [2] 11 22 00 00 00 00 00 00");
    EXPECT_EQ(frames[1], "rx frame 00000124 ext data [1] 33 00 00 00 00 00 00 00");
    EXPECT_EQ(CountContaining(frames, " 00000123 "), 1u);
    EXPECT_EQ(CountContaining(frames, " 00000124 "), 1u);
    EXPECT_GE(CountContaining(frames, "rx frame 00000200 ext data [1] 44"), 10u);
    EXPECT_EQ(CountContaining(frames, " 00000201 "), 0u);
    // In extended mode the entries are extended: the extended remote frame is answered, the
    // standard 7DF is another identifier.
    EXPECT_GE(CountContaining(frames, "rx frame 1FFFFFFF ext data [2] 03 04"), 1u);
    EXPECT_EQ(CountContaining(frames, " 000007DF "), 0u);

    auto out = Lines(r.Out);
    // Traced when queued: one queued as the channel stopped may never have been written.
    EXPECT_GE(CountContaining(out, "OUT ts: "), frames.size());
    EXPECT_LE(CountContaining(out, "OUT ts: "), frames.size() + 2);
    EXPECT_EQ(CountContaining(out, "id: 00000123  l: 2  data: 11 22 "), 1u);

    EXPECT_EQ(ReadText(file), list);
    EXPECT_EQ(fs::last_write_time(file), written);
    EXPECT_FALSE(fs::exists(Dir / "trans_list_pelmora.dat"));
    // The line that is no entry is named on stderr with its number and reason.
    EXPECT_NE(r.Err.find("pelmora-dump: The transmit list file " + file.string() +
                         " has lines that were not read or were changed:\nline 3: not read, "
                         "kept in the file as it is: the type \"this line is no ...\" is not "
                         "0, 1 or 2\n"),
              std::string::npos)
        << r.Err;
    EXPECT_FALSE(fs::exists(Dir / "PelmoraCanMonitor.ini"));
}

namespace {

struct TFileFrames {
    std::vector<TLogRecord> Records;
    uint64_t BadLines = 0;
};

TFileFrames ReadFrames(TLogFormat format, const std::string& text) {
    TFileFrames out;
    auto reader = MakeLogReader(format, std::make_unique<TMemorySource>(text));
    TLogRecord r;
    for (TReadStatus s; (s = reader->Next(r)) != TReadStatus::End && s != TReadStatus::Error;) {
        if (s == TReadStatus::Frame)
            out.Records.push_back(r);
        else
            ++out.BadLines;
    }
    return out;
}

} // namespace

// The file formats, into a file (the format from its extension, or --format over it) or on
// stdout; an ASC capture ended by SIGTERM is closed with its last line.
TEST_F(DumpTest, CapturesInTheFileFormatsIntoFilesOrStdout) {
    StartSim({"--port", "COM915", "--traffic", "scenario"});
    const std::string asc = (Dir / "capture.asc").string();
    pid_t dump = Spawn("pelmora-dump", {"--port", "COM915", "--output", asc}, "dump");
    ASSERT_GT(dump, 0);
    // The file is written while the capture runs.
    ASSERT_TRUE(WaitForText(asc, " 1FFFFFFFx "));
    kill(dump, SIGTERM);
    EXPECT_EQ(WaitExit(dump), 0);
    EXPECT_EQ(ReadText(Dir / "dump.out"), "");
    EXPECT_EQ(ReadText(Dir / "dump.err"), "");
    const std::string ascText = ReadText(asc);
    EXPECT_EQ(ascText.rfind("date ", 0), 0u);
    ASSERT_GT(ascText.size(), 17u);
    EXPECT_EQ(ascText.substr(ascText.size() - 17), "End TriggerBlock\n");
    const TFileFrames ascFrames = ReadFrames(TLogFormat::Asc, ascText);
    EXPECT_EQ(ascFrames.BadLines, 0u);
    ASSERT_FALSE(ascFrames.Records.empty());
    size_t remote = 0;
    for (const TLogRecord& record : ascFrames.Records)
        remote += record.Frame.Id == 0x1FFFFFFF && record.Frame.IsRequest ? 1 : 0;
    EXPECT_GE(remote, 1u);

    // --format over the extension; sent frames keep their direction in CSV.
    const std::string list = (Dir / "list.dat").string();
    TTempProgramDir::Write(list, "0;0;0;123;0;2;1122;first;\r\n");
    const std::string csv = (Dir / "capture.txt").string();
    Result r = RunDump({"--port", "COM915", "--format", "csv", "--output", csv, "--send-list", list,
                        "--duration", "1.2"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    const std::string csvText = ReadText(csv);
    EXPECT_EQ(csvText.rfind("time,direction,id,extended,remote,dlc,data\n", 0), 0u);
    const TFileFrames csvFrames = ReadFrames(TLogFormat::Csv, csvText);
    EXPECT_EQ(csvFrames.BadLines, 0u);
    ASSERT_GT(csvFrames.Records.size(), 100u);
    size_t sent = 0;
    for (const TLogRecord& record : csvFrames.Records) {
        if (record.Direction == TDirection::Tx) {
            ++sent;
            EXPECT_EQ(record.Frame.Id, 0x123u);
        }
    }
    EXPECT_EQ(sent, 1u);

    // JSON lines on stdout; an unknown extension without --format gives trace lines.
    r = RunDump({"--port", "COM915", "--format", "json", "--duration", "0.5"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    const auto json = Lines(r.Out);
    ASSERT_FALSE(json.empty());
    for (const auto& line : json)
        EXPECT_TRUE(line.front() == '{' && line.back() == '}') << line;
    const std::string text = (Dir / "capture.text").string();
    r = RunDump({"--port", "COM915", "--output", text, "--duration", "0.5"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(ReadText(text).rfind("IN  ts: ", 0), 0u) << ReadText(text).substr(0, 80);
    StopSim();

    // An output that cannot be made: exit 1 before the channel is opened.
    r = RunDump({"--port", "COM915", "--output", (Dir / "no" / "such.log").string()});
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("Cannot write "), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("such.log: No such file or directory"), std::string::npos) << r.Err;
}

// The adapter going away ends the capture at once with exit status 1 and the window's words.
TEST_F(DumpTest, AdapterGoneEndsTheCaptureWithStatus1) {
    StartSim({"--port", "COM915", "--traffic", "scenario"});
    pid_t dump = Spawn("pelmora-dump", {"--port", "COM915"}, "dump");
    ASSERT_GT(dump, 0);
    ASSERT_TRUE(WaitForText(Dir / "dump.out", "IN  ts: "));
    kill(SimPid, SIGKILL); // its pseudo-terminal goes with it
    waitpid(SimPid, nullptr, 0);
    SimPid = -1;
    EXPECT_EQ(WaitExit(dump), 1);
    auto err = Lines(ReadText(Dir / "dump.err"));
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(),
              "The adapter on COM915 is gone: Input/output error. The channel is closed.");
}

// pcap on standard output, flushed per batch: tshark reading the pipe shows the frames while
// the capture still runs (as "pelmora-dump --format pcap --output - | wireshark -k -i -"
// does), with identifiers and remote frames, and every frame reads when the capture ends.
TEST_F(DumpTest, PcapOnStdoutIsReadLiveByTshark) {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark (Wireshark) is not installed";
    StartSim({"--port", "COM915", "--traffic", "scenario"});
    const std::string dir = Dir.string();
    TTempProgramDir::Write(
        dir + "/live.sh", "cd " + dir +
                              " || exit 1\nmkfifo pipe || exit 1\n"
                              "(tshark -l -i - -T fields -E separator=, -e can.id -e can.flags.rtr "
                              "<pipe >tshark.out 2>tshark.err; echo done >tshark.end) & "
                              "./pelmora-dump --port COM915 --format pcap --output - >pipe "
                              "2>dump.err & echo $! >dump.pid; wait\n");
    std::string shellPath = "/bin/sh";
    std::string script = dir + "/live.sh";
    char* argv[] = {shellPath.data(), script.data(), nullptr};
    pid_t shell = -1;
    ASSERT_EQ(posix_spawn(&shell, argv[0], nullptr, nullptr, argv, environ), 0);
    // A check that fails leaves no process behind: the capture ends, tshark and the shell
    // with it.
    struct TEndCapture {
        fs::path Pid; // a copy: a reference would outlive the temporary it was made from
        ~TEndCapture() {
            const long pid = std::strtol(ReadText(Pid).c_str(), nullptr, 10);
            if (pid > 0)
                kill(static_cast<pid_t>(pid), SIGTERM);
        }
    } endCapture{Dir / "dump.pid"};
    // 1FFFFFFF as a remote frame, shown while pelmora-dump is still running.
    ASSERT_TRUE(WaitForText(Dir / "tshark.out", "536870911,1")) << ReadText(Dir / "tshark.err");
    ASSERT_TRUE(WaitForText(Dir / "dump.pid", "\n"));
    const pid_t dump = static_cast<pid_t>(std::stol(ReadText(Dir / "dump.pid")));
    EXPECT_EQ(kill(dump, 0), 0); // still capturing
    EXPECT_FALSE(fs::exists(Dir / "tshark.end"));
    kill(dump, SIGTERM);
    EXPECT_EQ(WaitExit(shell), 0);
    StopSim();
    EXPECT_EQ(ReadText(Dir / "dump.err"), "");
    const auto lines = Lines(ReadText(Dir / "tshark.out"));
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines)
        EXPECT_NE(line.find(','), std::string::npos) << line;
}

TEST_F(DumpTest, ATriggerKeepsTheTimeAroundEachEventWithAMarker) {
    StartSim({"--port", "COM913", "--traffic", "scenario", "--quiet"});
    // 3E8 comes every 100 ms with a counter in its first byte: every eighth one fires.
    Result r =
        RunDump({"--port", "COM913", "--format", "asc", "--duration", "2.6", "--trigger",
                 "id 3E8 and (data x0 or data x8)", "--pre", "0.2", "--post", "0.1", "--rearm"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    StopSim();
    EXPECT_NE(r.Err.find("pelmora-dump: pre-trigger ring: 2000 frames, 64000 bytes (0.2 s at "
                         "10000 frames/s)\n"),
              std::string::npos)
        << r.Err;
    const auto out = Lines(r.Out);
    const size_t markers = CountContaining(out, "// trigger ");
    EXPECT_GE(markers, 3u) << r.Out;
    // Each marker stands right before its trigger frame; between events, nothing is kept:
    // far fewer frames than 2.6 s of the scenario's 250 frames per second.
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        if (out[i].find("// trigger ") == std::string::npos)
            continue;
        const std::vector<std::string> upToHere(out.begin(), out.begin() + long(i) + 1);
        EXPECT_EQ(out[i], "// trigger " + std::to_string(CountContaining(upToHere, "// trigger ")) +
                              ": id 3E8 and (data x0 or data x8)");
        EXPECT_NE(out[i + 1].find(" 3E8 "), std::string::npos) << out[i + 1];
    }
    EXPECT_LT(out.size(), markers * 100);
    EXPECT_NE(r.Err.find("pelmora-dump: trigger armed: " + std::to_string(markers) + " events, "),
              std::string::npos)
        << r.Err;
}

TEST_F(DumpTest, SignalsCsvWritesOneRowPerChangeLive) {
    StartSim({"--port", "COM914", "--traffic", "scenario", "--quiet"});
    Result r = RunDump({"--port", "COM914", "--format", "signals-csv", "--dbc",
                        PELMORA_SIGNALS_DATA_DIR "/scenario.dbc", "--duration", "1"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    StopSim();
    const auto out = Lines(r.Out);
    ASSERT_GT(out.size(), 50u) << r.Out;
    EXPECT_EQ(out[0], "time,Counter,Half,Counter29");
    static const std::regex row("\\d{10}\\.\\d{6},(\\d+)?,(\\d+(\\.5)?)?,(\\d+)?");
    for (size_t i = 1; i < out.size(); ++i)
        ASSERT_TRUE(std::regex_match(out[i], row)) << out[i];
    // The 10 ms message counts up: Half is half of Counter in every row that has both.
    for (size_t i = 1; i < out.size(); ++i) {
        std::smatch m;
        std::regex_match(out[i], m, row);
        if (m[1].matched && m[2].matched) {
            EXPECT_EQ(std::stod(m[2]) * 2, std::stod(m[1])) << out[i];
        }
    }
}

// The protocol decode live: a diagnostic request from the send list and the simulated ECU's
// answer, as JSON lines with their ISO-TP and UDS decode, and as messages.
TEST_F(DumpTest, JsonLinesAndMessagesCarryTheProtocolDecodeLive) {
    StartSim({"--port", "COM916", "--ecus", "--quiet"});
    const std::string list = (Dir / "list.dat").string();
    TTempProgramDir::Write(list, "0;0;0;7E0;0;8;0210030000000000;session;\r\n");

    Result r =
        RunDump({"--port", "COM916", "--format", "json", "--send-list", list, "--duration", "0.5"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    std::vector<std::string> lines = Lines(r.Out);
    ASSERT_EQ(lines.size(), 2u) << r.Out;
    EXPECT_NE(lines[0].find("\"isotp\": {\"kind\": \"single\", \"length\": 2}, \"uds\": {\"sid\": "
                            "16, \"service\": \"DiagnosticSessionControl\", \"response\": false"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("\"uds\": {\"sid\": 16, \"service\": \"DiagnosticSessionControl\", "
                            "\"response\": true"),
              std::string::npos)
        << lines[1];

    r = RunDump(
        {"--port", "COM916", "--format", "messages", "--send-list", list, "--duration", "0.5"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    StopSim();
    lines = Lines(r.Out);
    ASSERT_EQ(lines.size(), 2u) << r.Out;
    EXPECT_NE(lines[0].find("\"dir\": \"tx\", \"protocol\": \"isotp\", \"id\": 2016, \"ext\": "
                            "false, \"length\": 2, \"announced\": 2, \"status\": \"complete\", "
                            "\"data\": \"1003\""),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("\"dir\": \"rx\", \"protocol\": \"isotp\", \"id\": 2024, \"ext\": "
                            "false, \"length\": 6, \"announced\": 6, \"status\": \"complete\", "
                            "\"data\": \"5003003201F4\""),
              std::string::npos)
        << lines[1];
}

// --adapter slcan: the same capture from an slcan adapter, here the slcan device stand-in;
// its refusals in the words of the window's error box.
TEST_F(DumpTest, CapturesFromAnSlcanAdapter) {
    TSlcanDeviceStandIn device;
    std::string error;
    ASSERT_TRUE(device.Start("COM960", &error)) << error;
    const pid_t pid = Spawn("pelmora-dump",
                            {"--adapter", "slcan", "--port", "COM960", "--rate", "500000",
                             "--serial-rate", "921600", "--duration", "1.5", "--log"},
                            "dump");
    ASSERT_GT(pid, 0);
    auto opened = [&] { return device.IsOpen(); };
    for (int i = 0; i < 1000 && !opened(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(opened());
    TCanFrame frame;
    frame.Id = 0x18FEF100;
    frame.Dlc = 2;
    frame.Data[0] = 0xAB;
    frame.Data[1] = 0xCD;
    device.Receive(frame, 1000);
    EXPECT_EQ(WaitExit(pid), 0);
    const auto out = Lines(ReadText(Dir / "dump.out"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].find("id: 18FEF100  l: 2  data: AB CD "), std::string::npos) << out[0];
    const std::vector<std::string> commands = device.Commands();
    ASSERT_GE(commands.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 5),
              (std::vector<std::string>{"C", "V", "S6", "Z1", "O"}));
    EXPECT_EQ(commands.back(), "C");
    const auto err = Lines(ReadText(Dir / "dump.err"));
    EXPECT_EQ(CountContaining(err, "** slcan adapter version V1013"), 1u);
    EXPECT_EQ(CountContaining(err, "link: "), 1u);

    Result refused = RunDump({"--adapter", "slcan", "--port", "COM960", "--rate", "5000"});
    EXPECT_EQ(refused.Status, 1);
    EXPECT_EQ(refused.Err, "Adapter initialization failed\nslcan adapters offer no bit rate of "
                           "5000 bit/s (S0..S8: 10000 to 1000000).\n");

    Result usage = RunDump({"--adapter", "socketcan", "--port", "COM960"});
    EXPECT_EQ(usage.Status, 2);
    EXPECT_NE(usage.Err.find("pelmora-dump: --adapter takes pelmora or slcan"), std::string::npos)
        << usage.Err;
}
