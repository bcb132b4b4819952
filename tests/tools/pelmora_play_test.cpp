// pelmora-play as a program against the simulated adapter in this process: the program is
// copied into the test's program folder, so both find the port in the same ports/ folder.
// The simulator notes when each frame arrived.

#include "child_process.h"
#include "temp_program_dir.h"
#include "tools/adapter_sim.h"
#include "wake_latency.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct TArrived {
    TCanFrame Frame;
    Clock::time_point At;
};

class PlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(PELMORA_PLAY_PATH, fs::path(Dir.Dir()) / "pelmora-play");
    }

    void StartSim(const std::string& name) {
        TAdapterSimOptions options;
        options.PortName = name;
        options.AnswerRemote = false;
        Sim = std::make_unique<TAdapterSimulator>(options);
        Sim->SetOnReceived([this](const TSimPacket& packet) {
            if (packet.IsService)
                return;
            std::lock_guard guard(Lock);
            Arrived.push_back({packet.Frame, Clock::now()});
        });
        std::string error;
        ASSERT_TRUE(Sim->Start(&error)) << error;
    }

    std::vector<TArrived> Frames() {
        std::lock_guard guard(Lock);
        return Arrived;
    }

    pid_t Spawn(const std::vector<std::string>& args) {
        std::vector<std::string> argv{Dir.File("pelmora-play")};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t pid = test_process::Spawn(argv, Dir.File("play.out"), Dir.File("play.err"));
        EXPECT_GT(pid, 0);
        return pid;
    }

    // The exit status, or -1 when the program had not ended within the bound (it is killed).
    static int WaitExit(pid_t pid, uint32_t boundMs = 15000) {
        return test_process::WaitExit(pid, boundMs);
    }

    int Run(const std::vector<std::string>& args) { return WaitExit(Spawn(args)); }
    std::string Out() const { return TTempProgramDir::Read(Dir.File("play.out")); }
    std::string Err() const { return TTempProgramDir::Read(Dir.File("play.err")); }
    std::string File(const std::string& name, const std::string& text) {
        TTempProgramDir::Write(Dir.File(name), text);
        return Dir.File(name);
    }

    TTempProgramDir Dir{"pelmora-play-test"};
    std::unique_ptr<TAdapterSimulator> Sim;
    std::mutex Lock;
    std::vector<TArrived> Arrived;
};

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

TEST_F(PlayTest, BadUsageExits2AndFilesOrPortsThatFailExit1) {
    const std::string log = File("a.log", "(1700000000.000000) COM3 100#01\n");
    struct Case {
        std::vector<std::string> Args;
        std::string Problem;
    } cases[] = {
        {{log}, "--port is required"},
        {{"--port", "COM1"}, "FILE is required"},
        {{"--port", "COM1", log, "--speed", "-1"},
         "--speed needs a factor from 0 (no waiting) up, for example 2"},
        {{"--port", "COM1", log, "--loop", "0"}, "--loop needs a count of 1 or more"},
        {{"--port", "COM1", log, "--mode", "fd"}, "--mode takes standard or extended"},
        {{"--port", "COM1", log, log}, "unknown argument " + log},
        {{"--port", "COM1", Dir.File("a.txt")},
         "FILE must end in .log, .asc, .csv, .blf, .trc, .pcap, .pcapng, .db, .sqlite or "
         ".sqlite3: " +
             Dir.File("a.txt")},
        {{"--port", "COM1", log, "--bogus"}, "unknown argument --bogus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Args));
        EXPECT_EQ(Run(c.Args), 2);
        EXPECT_EQ(Err().substr(0, Err().find('\n')), "pelmora-play: " + c.Problem);
        EXPECT_NE(Err().find("\n\nUsage: pelmora-play --port NAME FILE"), std::string::npos);
    }
    EXPECT_EQ(Run({"--port", "COM1", Dir.File("missing.log")}), 1);
    EXPECT_EQ(Err(), "Cannot read " + Dir.File("missing.log") + ": No such file or directory\n");
    EXPECT_EQ(Run({"--port", "COM979", log}), 1);
    EXPECT_EQ(Err(), "Opening port is failed!\nPort: COM979, ErrorCode: 2\nNo such file or "
                     "directory: no device has this name\n");
    EXPECT_EQ(Run({"--help"}), 0);
    EXPECT_EQ(Out().rfind("Usage: pelmora-play --port NAME FILE", 0), 0u);
}

// Five frames 120, 50, 250 and 10 ms apart reach the adapter with that spacing (within a
// few milliseconds, the line and the send thread included, and what a loaded machine adds to
// the simulator's noting of a frame), each in its own identifier format whatever the
// channel's mode, and every one is printed as traced.
TEST_F(PlayTest, SendsWithTheFilesSpacingEachFrameInItsOwnFormat) {
    StartSim("COM941");
    const std::string log = File("spaced.log", "(1700000000.000000) COM3 100#01\n"
                                               "(1700000000.120000) COM3 18FF0001#02\n"
                                               "(1700000000.170000) COM3 7DF#R3\n"
                                               "(1700000000.420000) COM3 00000103#04\n"
                                               "(1700000000.430000) COM3 104#0506\n");
    TWakeLatencyProbe probe;
    EXPECT_EQ(Run({"--port", "COM941", log, "--mode", "extended", "--rate", "500000"}), 0) << Err();
    const double lateWakeMs = probe.Stop();
    EXPECT_EQ(Err(), "pelmora-play: 5 frames sent\n");
    EXPECT_EQ(Sim->GetRate(), 500000);
    const std::vector<TArrived> frames = Frames();
    ASSERT_EQ(frames.size(), 5u);
    const struct {
        uint32_t Id;
        bool Standard;
        bool Remote;
        int Dlc;
        double AtMs;
    } expected[] = {{0x100, true, false, 1, 0},
                    {0x18FF0001, false, false, 1, 120},
                    {0x7DF, true, true, 3, 170},
                    {0x103, false, false, 1, 420},
                    {0x104, true, false, 2, 430}};
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].Frame.Id, expected[i].Id);
        EXPECT_EQ(frames[i].Frame.IsStandard, expected[i].Standard);
        EXPECT_EQ(frames[i].Frame.IsRequest, expected[i].Remote);
        EXPECT_EQ(frames[i].Frame.Dlc, expected[i].Dlc);
        const double at =
            std::chrono::duration<double, std::milli>(frames[i].At - frames[0].At).count();
        EXPECT_GE(at, expected[i].AtMs - 5 - lateWakeMs)
            << "threads woke up to " << lateWakeMs << " ms late";
        EXPECT_LE(at, expected[i].AtMs + 250); // late only by what a loaded machine adds
    }
    const std::string out = Out();
    EXPECT_EQ(Count(out, "OUT ts: "), 5u);
    EXPECT_EQ(Count(out, "id: 18FF0001  l: 1  data: 02 "), 1u);
    EXPECT_EQ(Count(out, "id: 7DF  l: 3  Request"), 1u);
}

// --speed 0 plays an hour of file at once; --loop 2 twice; --all adds the sent frames; a line
// that cannot be read is reported and skipped, and the exit status says so.
TEST_F(PlayTest, SpeedZeroLoopsAllAndBadLines) {
    StartSim("COM942");
    const std::string csv = File("both.csv", "time,direction,id,extended,remote,dlc,data\n"
                                             "0.000000,rx,100,0,0,1,01\n"
                                             "1800.000000,tx,200,0,0,1,02\n"
                                             "3600.000000,rx,1ABCDEF,1,0,1,03\n");
    const auto start = Clock::now();
    EXPECT_EQ(Run({"--port", "COM942", csv, "--speed", "0", "--loop", "2", "--all"}), 0) << Err();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(Err(), "pelmora-play: 6 frames sent\n");
    std::vector<uint32_t> ids;
    for (const auto& f : Frames())
        ids.push_back(f.Frame.Id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{0x100, 0x200, 0x1ABCDEF, 0x100, 0x200, 0x1ABCDEF}));

    Sim->WaitForListening(false, 3000);
    {
        std::lock_guard guard(Lock);
        Arrived.clear();
    }
    const std::string bad = File("bad.log", "(1700000000.000000) COM3 100#01\n"
                                            "(1700000000.000100) COM3 100#0\n"
                                            "(1700000000.000200) COM3 101#02\n");
    EXPECT_EQ(Run({"--port", "COM942", bad, "--speed", "0"}), 1);
    EXPECT_NE(Err().find("pelmora-play: " + bad + " line 2: "), std::string::npos) << Err();
    EXPECT_NE(Err().find("pelmora-play: 2 frames sent, 1 line skipped\n"), std::string::npos);
    EXPECT_EQ(Frames().size(), 2u);
}

// SIGTERM in the middle of an hour's gap ends the program at once, the frame before it sent.
TEST_F(PlayTest, ASignalEndsThePlayback) {
    StartSim("COM943");
    const std::string log = File("gap.log", "(1700000000.000000) COM3 100#01\n"
                                            "(1700003600.000000) COM3 101#02\n");
    const pid_t pid = Spawn({"--port", "COM943", log});
    ASSERT_GT(pid, 0);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Frames().empty() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(Frames().size(), 1u);
    const auto signalled = Clock::now();
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid), 0);
    EXPECT_LT(Clock::now() - signalled, std::chrono::seconds(2));
    EXPECT_EQ(Err(), "pelmora-play: 1 frame sent, stopped by a signal\n");
    EXPECT_EQ(Frames().size(), 1u);
}

// The bytes a process has read so far (rchar of /proc/PID/io), 0 when unknown.
uint64_t BytesReadBy(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    return 0;
}

// SIGTERM while the player reads a file without end (a .log linking to /dev/zero: no line,
// no frame, ever) ends the program at once.
TEST_F(PlayTest, ASignalEndsAReadWithoutEnd) {
    StartSim("COM944");
    const std::string log = Dir.File("zero.log");
    ASSERT_EQ(::symlink("/dev/zero", log.c_str()), 0);
    const pid_t pid = Spawn({"--port", "COM944", log});
    ASSERT_GT(pid, 0);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (BytesReadBy(pid) < (uint64_t(256) << 20) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GE(BytesReadBy(pid), uint64_t(256) << 20) << "the player never read the file";
    const auto signalled = Clock::now();
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid, 5000), 0) << Err();
    EXPECT_LT(Clock::now() - signalled, std::chrono::seconds(2));
    EXPECT_NE(Err().find("stopped by a signal"), std::string::npos) << Err();
}
