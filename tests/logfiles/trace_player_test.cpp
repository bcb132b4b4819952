// The player on its own, with a send function that notes when each frame came: spacing and
// speed, loops, directions, the backlog, Stop, broken files.
#include "logfiles/trace_player.h"

#include "temp_program_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct TSent {
    TCanFrame Frame;
    Clock::time_point At;
};

class TracePlayerTest : public ::testing::Test {
protected:
    std::string WriteFile(const std::string& name, const std::string& text) {
        const std::string path = Dir.File(name);
        TTempProgramDir::Write(path, text);
        return path;
    }

    TTracePlayer::SendFunction Recorder() {
        return [this](const TCanFrame& f) {
            std::lock_guard guard(Lock);
            Sent.push_back({f, Clock::now()});
        };
    }

    std::vector<double> GapsMs() const {
        std::vector<double> gaps;
        for (size_t i = 1; i < Sent.size(); ++i)
            gaps.push_back(
                std::chrono::duration<double, std::milli>(Sent[i].At - Sent[i - 1].At).count());
        return gaps;
    }

    TTempProgramDir Dir{"pelmora-player"};
    std::mutex Lock;
    std::vector<TSent> Sent;
};

// Frames 0, 120, 170, 420 and 430 ms apart in the file.
const char* const SpacedLog = "(1700000000.000000) COM3 100#01\n"
                              "(1700000000.120000) COM3 101#02\n"
                              "(1700000000.170000) COM3 18FF0001#03\n"
                              "(1700000000.420000) COM3 7DF#R3\n"
                              "(1700000000.430000) COM3 104#05\n";

} // namespace

// At speed 1 each frame follows the one before by the file's gap, at speed 2 by half of it:
// never early, late by a few milliseconds at most (a loaded machine gets 25 ms).
TEST_F(TracePlayerTest, KeepsTheFilesSpacingScaledByTheSpeed) {
    const std::string path = WriteFile("spaced.log", SpacedLog);
    const double fileGaps[] = {120, 50, 250, 10};
    for (double speed : {1.0, 2.0}) {
        SCOPED_TRACE(speed);
        Sent.clear();
        TPlayOptions options;
        options.Speed = speed;
        TTracePlayer player(options, Recorder());
        const TPlayResult result = player.Play(path);
        EXPECT_EQ(result.Error, 0);
        EXPECT_FALSE(result.Stopped);
        EXPECT_EQ(result.FramesSent, 5u);
        ASSERT_EQ(Sent.size(), 5u);
        const std::vector<double> gaps = GapsMs();
        // The schedule runs from the first frame: errors do not add up.
        double fileTime = 0, playTime = 0;
        for (size_t i = 0; i < gaps.size(); ++i) {
            fileTime += fileGaps[i] / speed;
            playTime += gaps[i];
            EXPECT_GE(playTime, fileTime - 1) << "frame " << i + 1;
            EXPECT_LE(playTime, fileTime + 25) << "frame " << i + 1;
        }
        // The frames as the file holds them, each with its own format.
        EXPECT_EQ(Sent[0].Frame.Id, 0x100u);
        EXPECT_TRUE(Sent[0].Frame.IsStandard);
        EXPECT_EQ(Sent[2].Frame.Id, 0x18FF0001u);
        EXPECT_FALSE(Sent[2].Frame.IsStandard);
        EXPECT_TRUE(Sent[3].Frame.IsRequest);
        EXPECT_EQ(Sent[3].Frame.Dlc, 3);
        EXPECT_EQ(Sent[4].Frame.Data[0], 5);
    }
}

// Speed 0: a file spanning 1,000 seconds plays without waiting; the backlog still holds the
// player while the send path is full.
TEST_F(TracePlayerTest, SpeedZeroWaitsOnlyForTheBacklog) {
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += "(" + std::to_string(1700000000 + i) + ".000000) COM3 " +
                std::to_string(100 + i % 9) + "#" + std::string(2, "0123456789ABCDEF"[i % 16]) +
                "\n";
    const std::string path = WriteFile("long.log", text);
    TPlayOptions options;
    options.Speed = 0;
    options.MaxBacklog = 4;
    std::atomic<size_t> backlog{0};
    std::atomic<size_t> mostSeen{0};
    TTracePlayer player(
        options,
        [&](const TCanFrame& f) {
            Recorder()(f);
            const size_t now = ++backlog;
            if (now > mostSeen)
                mostSeen = now;
        },
        [&] { return backlog.load(); });
    // The "line": takes one frame every 100 microseconds.
    std::atomic<bool> playing{true};
    std::thread line([&] {
        while (playing) {
            if (backlog > 0)
                --backlog;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    const auto start = Clock::now();
    const TPlayResult result = player.Play(path);
    const auto took = Clock::now() - start;
    playing = false;
    line.join();
    EXPECT_EQ(result.FramesSent, 1000u);
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_LE(mostSeen.load(), options.MaxBacklog);
    ASSERT_EQ(Sent.size(), 1000u);
    for (size_t i = 0; i < Sent.size(); ++i)
        ASSERT_EQ(Sent[i].Frame.Id, 0x100u + static_cast<uint32_t>(i % 9)) << i; // in order
}

// Received frames only unless IncludeSent; every loop plays the file again; progress counts
// the loops and the bytes.
TEST_F(TracePlayerTest, LoopsAndDirections) {
    const std::string path = WriteFile("both.csv", "time,direction,id,extended,remote,dlc,data\n"
                                                   "1.000000,rx,100,0,0,1,01\n"
                                                   "1.001000,tx,200,0,0,1,02\n"
                                                   "1.002000,rx,300,1,0,1,03\n");
    struct Case {
        bool All;
        uint32_t Loops;
        std::vector<uint32_t> Ids;
    } cases[] = {
        {false, 1, {0x100, 0x300}},
        {true, 1, {0x100, 0x200, 0x300}},
        {false, 2, {0x100, 0x300, 0x100, 0x300}},
        {true, 3, {0x100, 0x200, 0x300, 0x100, 0x200, 0x300, 0x100, 0x200, 0x300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "all " << c.All << ", loops " << c.Loops);
        Sent.clear();
        TPlayOptions options;
        options.IncludeSent = c.All;
        options.Loops = c.Loops;
        TTracePlayer player(options, Recorder());
        const TPlayResult result = player.Play(path);
        EXPECT_EQ(result.FramesSent, c.Ids.size());
        std::vector<uint32_t> ids;
        for (const auto& s : Sent)
            ids.push_back(s.Frame.Id);
        EXPECT_EQ(ids, c.Ids);
        const TPlayProgress progress = player.Progress();
        EXPECT_EQ(progress.Loop, c.Loops);
        EXPECT_EQ(progress.FramesSent, c.Ids.size());
        EXPECT_EQ(progress.BytesRead, progress.FileBytes);
        EXPECT_GT(progress.FileBytes, 0u);
    }
}

// Stop ends a playback in the middle of an hour's gap, at once.
TEST_F(TracePlayerTest, StopEndsALongGapAtOnce) {
    const std::string path = WriteFile("gap.log", "(1700000000.000000) COM3 100#01\n"
                                                  "(1700003600.000000) COM3 101#02\n");
    TTracePlayer player(TPlayOptions{}, Recorder());
    TPlayResult result;
    std::thread playing([&] { result = player.Play(path); });
    while (player.Progress().FramesSent < 1)
        std::this_thread::yield();
    const auto stopAt = Clock::now();
    player.Stop();
    playing.join();
    EXPECT_LT(Clock::now() - stopAt, std::chrono::seconds(1));
    EXPECT_TRUE(result.Stopped);
    EXPECT_EQ(result.FramesSent, 1u);
}

TEST_F(TracePlayerTest, BrokenFilesAndBadLines) {
    TTracePlayer player(TPlayOptions{}, Recorder());
    EXPECT_EQ(player.Play(Dir.File("missing.log")).Error, ENOENT);
    EXPECT_EQ(player.Play(WriteFile("capture.txt", "")).Error, EINVAL);
    EXPECT_EQ(player.Play(Dir.Dir()).Error, EINVAL); // no extension to tell the format
    EXPECT_EQ(player.Play(Dir.Dir(), TLogFormat::Candump).Error, EISDIR);
    EXPECT_EQ(player.Play(WriteFile("empty.log", "")).FramesSent, 0u);

    // Bad lines are reported once with their numbers, also over several loops; the good
    // lines around them play.
    const std::string path = WriteFile("bad.log", "(1700000000.000000) COM3 100#01\n"
                                                  "(1700000000.000100) COM3 12G#01\n"
                                                  "\x01\x02\x03 garbage\n"
                                                  "(1700000000.000200) COM3 101#02\n");
    std::vector<uint64_t> problems;
    TPlayOptions options;
    options.Loops = 2;
    TTracePlayer looping(options, Recorder());
    looping.SetOnProblem([&](uint64_t line, const char*) { problems.push_back(line); });
    Sent.clear();
    const TPlayResult result = looping.Play(path);
    EXPECT_EQ(result.Error, 0);
    EXPECT_EQ(result.BadLines, 2u);
    EXPECT_EQ(problems, (std::vector<uint64_t>{2, 3}));
    EXPECT_EQ(result.FramesSent, 4u);
}
