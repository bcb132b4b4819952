// The recorder on its own: frames from several threads into a file in their order, the file
// flushed while recording, a disk that does not keep up, files that fail.
#include "logfiles/trace_recorder.h"

#include "logfiles/candump_format.h"

#include "log_test_util.h"
#include "temp_program_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int64_t WallMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TCanFrame Frame(uint32_t id, bool standard, uint32_t counter) {
    TCanFrame f;
    f.Id = id;
    f.IsStandard = standard;
    f.Dlc = 8;
    for (int i = 0; i < 4; ++i)
        f.Data[static_cast<size_t>(i)] = static_cast<uint8_t>(counter >> (8 * i));
    return f;
}

uint32_t Counter(const TCanFrame& f) {
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
        n |= static_cast<uint32_t>(f.Data[static_cast<size_t>(i)]) << (8 * i);
    return n;
}

TReadBack ReadFile(TLogFormat format, const std::string& path) {
    return ReadAll(format, TTempProgramDir::Read(path));
}

size_t CountLines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A sink whose writes wait until the test lets them go, as a disk that has stalled.
class TStalledSink : public TByteSink {
public:
    struct TGate {
        std::mutex Lock;
        std::condition_variable Changed;
        bool Entered = false;
        bool Open = false;
        std::string Text;
    };
    explicit TStalledSink(TGate& gate) : Gate(gate) {}
    int Write(const char* data, std::size_t size) override {
        std::unique_lock guard(Gate.Lock);
        Gate.Entered = true;
        Gate.Changed.notify_all();
        Gate.Changed.wait(guard, [this] { return Gate.Open; });
        Gate.Text.append(data, size);
        return 0;
    }

private:
    TGate& Gate;
};

class TFailingSink : public TByteSink {
public:
    int Write(const char*, std::size_t) override { return ENOSPC; }
};

class TraceRecorderTest : public ::testing::Test {
protected:
    TTempProgramDir Dir{"pelmora-recorder"};
};

} // namespace

// Two threads add 50,000 frames each while a third reads the counts: the file holds every
// frame once, each thread's in its order, with its direction, format and a wall-clock time
// of the moment it was added.
TEST_F(TraceRecorderTest, EveryFrameFromSeveralThreadsInItsOrder) {
    const std::string path = Dir.File("capture.csv");
    TTraceRecorder recorder;
    ASSERT_EQ(recorder.Open(path, TLogFormat::Unknown, "COM3"), 0);
    EXPECT_TRUE(recorder.IsRecording());
    constexpr uint32_t PerThread = 50000;
    const int64_t before = WallMicroseconds();
    auto add = [&](TDirection direction) {
        const bool rx = direction == TDirection::Rx;
        for (uint32_t i = 0; i < PerThread; ++i)
            recorder.Add(Frame(rx ? 0x123 : 0x18FF0001, rx, i), direction);
    };
    std::thread rx(add, TDirection::Rx), tx(add, TDirection::Tx);
    while (recorder.Counts().Queued < 2 * PerThread)
        std::this_thread::yield();
    rx.join();
    tx.join();
    EXPECT_EQ(recorder.Close(), 0);
    const int64_t after = WallMicroseconds();
    EXPECT_FALSE(recorder.IsRecording());

    const TRecorderCounts counts = recorder.Counts();
    EXPECT_EQ(counts.Queued, 2 * PerThread);
    EXPECT_EQ(counts.Written, 2 * PerThread);
    EXPECT_EQ(counts.Lost, 0u);
    EXPECT_EQ(counts.Skipped, 0u);

    const TReadBack back = ReadFile(TLogFormat::Csv, path);
    EXPECT_TRUE(back.Problems.empty());
    ASSERT_EQ(back.Records.size(), 2 * PerThread);
    uint32_t next[2] = {0, 0};
    int64_t last[2] = {0, 0};
    for (const TLogRecord& r : back.Records) {
        const int d = r.Direction == TDirection::Rx ? 0 : 1;
        ASSERT_EQ(Counter(r.Frame), next[d]++);
        ASSERT_EQ(r.Frame.Id, d == 0 ? 0x123u : 0x18FF0001u);
        ASSERT_EQ(r.Frame.IsStandard, d == 0);
        const int64_t time = r.Seconds * 1000000 + r.Microseconds;
        ASSERT_GE(time, last[d]);
        last[d] = time;
        ASSERT_GE(time, before);
        ASSERT_LE(time, after);
    }
}

// Frames trickle in at 200 a second for 1.5 s; whenever the file is read while recording, it
// holds every frame added more than a second before.
TEST_F(TraceRecorderTest, TheFileHoldsEveryFrameWithinASecondWhileRecording) {
    const std::string path = Dir.File("capture.log");
    TTraceRecorder recorder;
    ASSERT_EQ(recorder.Open(path, TLogFormat::Candump, "COM3"), 0);
    std::vector<Clock::time_point> added;
    const auto start = Clock::now();
    int checks = 0;
    while (Clock::now() - start < std::chrono::milliseconds(1500)) {
        recorder.Add(Frame(0x100, true, static_cast<uint32_t>(added.size())), TDirection::Rx);
        added.push_back(Clock::now());
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the pace of the traffic
        if (added.size() % 20 == 0) {
            const auto readAt = Clock::now();
            const size_t inFile = CountLines(TTempProgramDir::Read(path));
            size_t due = 0; // frames added a second or more before the read
            while (due < added.size() && readAt - added[due] >= std::chrono::seconds(1))
                ++due;
            ASSERT_GE(inFile, due) << "read after " << (readAt - start).count() / 1000000 << " ms";
            ++checks;
        }
    }
    EXPECT_GE(checks, 10);
    // The first frame, added at once, was in the file within a second.
    EXPECT_GT(CountLines(TTempProgramDir::Read(path)), added.size() / 3);
    recorder.Close();
    EXPECT_EQ(CountLines(TTempProgramDir::Read(path)), added.size());
}

// The disk stalls: the queue fills up to its bound, the frames beyond it are counted as lost,
// and when the disk comes back every queued frame reaches the file, in order.
TEST_F(TraceRecorderTest, FramesBeyondAFullQueueAreCountedAsLost) {
    TStalledSink::TGate gate;
    TTraceRecorder::TOptions options;
    options.MaxQueuedFrames = 100;
    options.FlushIntervalMs = 20;
    TTraceRecorder recorder(options);
    ASSERT_EQ(recorder.Open(std::make_unique<TLineLogWriter>(std::make_unique<TCandumpFormat>(),
                                                             std::make_unique<TStalledSink>(gate)),
                            "COM3"),
              0);
    recorder.Add(Frame(0x1, true, 0), TDirection::Rx);
    {
        std::unique_lock guard(gate.Lock);
        ASSERT_TRUE(
            gate.Changed.wait_for(guard, std::chrono::seconds(5), [&] { return gate.Entered; }));
    }
    for (uint32_t i = 1; i <= 1000; ++i)
        recorder.Add(Frame(0x2, true, i), TDirection::Rx);
    TRecorderCounts counts = recorder.Counts();
    EXPECT_EQ(counts.Queued, 101u);
    EXPECT_EQ(counts.Lost, 900u);
    {
        std::lock_guard guard(gate.Lock);
        gate.Open = true;
    }
    gate.Changed.notify_all();
    EXPECT_EQ(recorder.Close(), 0);
    counts = recorder.Counts();
    EXPECT_EQ(counts.Written, 101u);
    EXPECT_EQ(counts.Lost, 900u);
    const TReadBack back = ReadAll(TLogFormat::Candump, gate.Text);
    ASSERT_EQ(back.Records.size(), 101u);
    for (uint32_t i = 0; i < 101; ++i)
        EXPECT_EQ(Counter(back.Records[i].Frame), i);
}

TEST_F(TraceRecorderTest, OpeningClosingAndFailingFiles) {
    TTraceRecorder recorder;
    // Not recording: frames are ignored.
    recorder.Add(Frame(0x1, true, 0), TDirection::Rx);
    EXPECT_EQ(recorder.Counts().Queued, 0u);
    EXPECT_EQ(recorder.Close(), 0);

    EXPECT_EQ(recorder.Open(Dir.File("capture.txt"), TLogFormat::Unknown, "COM3"), EINVAL);
    EXPECT_EQ(recorder.Open(Dir.File("no/such/folder/capture.log"), TLogFormat::Unknown, "COM3"),
              ENOENT);
    EXPECT_FALSE(recorder.IsRecording());

    // An ASC file, closed: its closing line is there; a second Open while one is open is
    // refused and leaves the first.
    const std::string asc = Dir.File("capture.asc");
    ASSERT_EQ(recorder.Open(asc, TLogFormat::Unknown, "COM3"), 0);
    EXPECT_EQ(recorder.Open(Dir.File("other.log"), TLogFormat::Unknown, "COM3"), EBUSY);
    recorder.Add(Frame(0x7DF, true, 1), TDirection::Tx);
    TCanFrame damaged = Frame(0x12345, true, 2); // an 11-bit identifier above 7FF
    recorder.Add(damaged, TDirection::Rx);
    EXPECT_EQ(recorder.Close(), 0);
    EXPECT_EQ(recorder.Counts().Written, 1u);
    EXPECT_EQ(recorder.Counts().Skipped, 1u);
    const std::string text = TTempProgramDir::Read(asc);
    EXPECT_EQ(text.substr(text.size() - 17), "End TriggerBlock\n");
    const TReadBack back = ReadAll(TLogFormat::Asc, text);
    ASSERT_EQ(back.Records.size(), 1u);
    EXPECT_EQ(back.Records[0].Direction, TDirection::Tx);

    // A file that fails: the error is kept, the frames after it are lost, and the recorder
    // opens the next file afresh.
    ASSERT_EQ(recorder.Open(std::make_unique<TLineLogWriter>(std::make_unique<TCandumpFormat>(),
                                                             std::make_unique<TFailingSink>()),
                            "COM3"),
              0);
    recorder.Add(Frame(0x1, true, 0), TDirection::Rx);
    recorder.Add(Frame(0x1, true, 1), TDirection::Rx);
    EXPECT_EQ(recorder.Close(), ENOSPC);
    EXPECT_EQ(recorder.Error(), ENOSPC);
    const std::string log = Dir.File("again.log");
    ASSERT_EQ(recorder.Open(log, TLogFormat::Unknown, "COM3"), 0);
    EXPECT_EQ(recorder.Error(), 0);
    recorder.Add(Frame(0x1, true, 0), TDirection::Rx);
    EXPECT_EQ(recorder.Close(), 0);
    EXPECT_EQ(ReadFile(TLogFormat::Candump, log).Records.size(), 1u);
}
