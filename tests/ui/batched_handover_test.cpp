// The batched hand-over from worker threads to the window thread, with real threads and the
// real event loop.
#include "ui/batched_handover.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using TBatch = std::vector<std::string>;
using THandover = TBatchedHandover<int, std::string>;

// Counts the queued calls the window thread's event loop delivers.
class TQueuedCallCounter : public QObject {
public:
    TQueuedCallCounter() { QCoreApplication::instance()->installEventFilter(this); }
    int Calls = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) {
            ++Calls;
        }
        return false;
    }
};

// What the drain got, and on which thread.
struct TDrained {
    std::vector<TBatch> Batches;
    bool AllOnWindowThread = true;

    THandover::TDrain Drain() {
        return [this](TBatch& batch) {
            AllOnWindowThread = AllOnWindowThread &&
                                QThread::currentThread() == QCoreApplication::instance()->thread();
            Batches.push_back(batch);
        };
    }
};

void OnAnotherThread(const std::function<void()>& work) {
    std::thread worker(work);
    worker.join();
}

void ProcessEvents() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

// Values of one key merge in the place of the key's first arrival; the batch comes in one
// queued call on the window thread.
TEST(BatchedHandover, MergesKeysInOrderOfFirstArrivalInOneCall) {
    TDrained drained;
    THandover handover(drained.Drain());
    TQueuedCallCounter counter;
    OnAnotherThread([&] {
        handover.Post(1, "a1");
        handover.Post(2, "b1");
        handover.Post(1, "a2");
        handover.Post(3, "c1");
        handover.Post(2, "b2");
        for (int n = 0; n < 1000; ++n) {
            handover.Post(3, "c" + std::to_string(n));
        }
    });
    EXPECT_TRUE(drained.Batches.empty()); // nothing is handed over on the posting thread
    ProcessEvents();
    ASSERT_EQ(drained.Batches.size(), 1u);
    EXPECT_EQ(drained.Batches[0], (TBatch{"a2", "b2", "c999"}));
    EXPECT_EQ(counter.Calls, 1);
    EXPECT_TRUE(drained.AllOnWindowThread);

    // The next batch starts afresh: a key handed over already is new again.
    OnAnotherThread([&] {
        handover.Post(2, "b3");
        handover.Post(1, "a3");
    });
    ProcessEvents();
    ASSERT_EQ(drained.Batches.size(), 2u);
    EXPECT_EQ(drained.Batches[1], (TBatch{"b3", "a3"}));
    EXPECT_EQ(counter.Calls, 2);
}

// A merging post sees the value it replaces and keeps what it needs of it; a value queued
// fresh (first of its key, or after a barrier) is not merged with anything.
TEST(BatchedHandover, MergingPostSeesTheReplacedValue) {
    TDrained drained;
    THandover handover(drained.Drain());
    const auto keepHistory = [](const std::string& queued, std::string& value) {
        value = queued + "+" + value;
    };
    OnAnotherThread([&] {
        handover.Post(1, "a1", keepHistory);
        handover.Post(2, "b1", keepHistory);
        handover.Post(1, "a2", keepHistory);
        handover.Post(1, "a3", keepHistory);
        handover.Append("x");
        handover.Post(2, "b2", keepHistory);
        handover.Post(2, "b3"); // a plain post replaces without merging
    });
    ProcessEvents();
    ASSERT_EQ(drained.Batches.size(), 1u);
    EXPECT_EQ(drained.Batches[0], (TBatch{"a1+a2+a3", "b1", "x", "b3"}));
}

// Append is a barrier for merging, ReplaceAll drops what is queued, ForgetKeys stops merging
// into what is queued.
TEST(BatchedHandover, AppendReplaceAllAndForgetKeys) {
    struct Case {
        const char* Name;
        std::function<void(THandover&)> Post;
        TBatch Expected;
    } cases[] = {
        {"append",
         [](THandover& h) {
             h.Post(1, "a1");
             h.Append("x");
             h.Post(1, "a2");
             h.Post(1, "a3");
         },
         {"a1", "x", "a3"}},
        {"replace all",
         [](THandover& h) {
             h.Post(1, "a1");
             h.Post(2, "b1");
             h.ReplaceAll("clear");
             h.Post(1, "a2");
             h.Post(1, "a3");
         },
         {"clear", "a3"}},
        {"forget keys",
         [](THandover& h) {
             h.Post(1, "a1");
             h.ForgetKeys();
             h.Post(1, "a2");
             h.Post(1, "a3");
         },
         {"a1", "a3"}},
    };
    for (const Case& c : cases) {
        TDrained drained;
        THandover handover(drained.Drain());
        TQueuedCallCounter counter;
        OnAnotherThread([&] { c.Post(handover); });
        ProcessEvents();
        ASSERT_EQ(drained.Batches.size(), 1u) << c.Name;
        EXPECT_EQ(drained.Batches[0], c.Expected) << c.Name;
        EXPECT_EQ(counter.Calls, 1) << c.Name;
    }
}

// A worker keeps posting while the window thread drains: every value arrives, in order per
// key, with no more queued calls than batches.
TEST(BatchedHandover, WorkerPostingWhileTheWindowDrains) {
    TDrained drained;
    THandover handover(drained.Drain());
    TQueuedCallCounter counter;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int n = 0; n < 20000; ++n) {
            handover.Post(n % 4, std::to_string(n));
        }
        done = true;
    });
    while (!done) {
        ProcessEvents();
    }
    worker.join();
    ProcessEvents();
    ASSERT_FALSE(drained.Batches.empty());
    EXPECT_EQ(counter.Calls, static_cast<int>(drained.Batches.size()));
    // Per key the values rise from batch to batch, and the last of each key is handed over.
    std::vector<int> last(4, -1);
    for (const TBatch& batch : drained.Batches) {
        ASSERT_LE(batch.size(), 4u);
        for (const std::string& value : batch) {
            const int n = std::stoi(value);
            EXPECT_GT(n, last[static_cast<size_t>(n % 4)]);
            last[static_cast<size_t>(n % 4)] = n;
        }
    }
    EXPECT_EQ(last, (std::vector<int>{19996, 19997, 19998, 19999}));
    EXPECT_TRUE(drained.AllOnWindowThread);
}

// On the window thread: Drain hands over at once; with DrainOnWindowThread a post there
// hands over the queue and itself at once, and a worker's post still waits for the loop.
TEST(BatchedHandover, DrainingOnTheWindowThread) {
    TDrained drained;
    THandover handover(drained.Drain());
    OnAnotherThread([&] { handover.Post(1, "a"); });
    handover.Drain();
    ASSERT_EQ(drained.Batches.size(), 1u);
    EXPECT_EQ(drained.Batches[0], TBatch{"a"});
    ProcessEvents(); // the queued call finds nothing left
    EXPECT_EQ(drained.Batches.size(), 1u);

    TDrained direct;
    THandover immediate(direct.Drain(), {0, true});
    OnAnotherThread([&] { immediate.Post(1, "from worker"); });
    EXPECT_TRUE(direct.Batches.empty());
    immediate.Post(2, "from window");
    ASSERT_EQ(direct.Batches.size(), 1u);
    EXPECT_EQ(direct.Batches[0], (TBatch{"from worker", "from window"}));
    ProcessEvents();
    EXPECT_EQ(direct.Batches.size(), 1u);
}

// With a minimum interval the first value of a batch waits that long for the others.
TEST(BatchedHandover, MinimumIntervalGathersOneBatch) {
    constexpr int IntervalMs = 40;
    TDrained drained;
    THandover handover(drained.Drain(), {IntervalMs, false});
    QElapsedTimer clock;
    clock.start();
    OnAnotherThread([&] { handover.Post(1, "a"); });
    ProcessEvents();
    EXPECT_TRUE(drained.Batches.empty());
    OnAnotherThread([&] { handover.Post(2, "b"); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !drained.Batches.empty(); }, 5000));
    EXPECT_GE(clock.elapsed(), IntervalMs);
    EXPECT_EQ(drained.Batches, (std::vector<TBatch>{{"a", "b"}}));
}

// With a minimum interval, values that keep coming are handed over at the ticks of one
// timer: the first value queues the call that starts it and the batches after it queue
// none, they come no more often than the interval, and once the values stop the timer
// stops (the next value queues a call again).
TEST(BatchedHandover, MinimumIntervalStreamIsHandedOverAtTheTicksOfOneTimer) {
    constexpr int IntervalMs = 40;
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> batchTimes;
    THandover handover([&](TBatch&) { batchTimes.push_back(clock.elapsed()); },
                       {IntervalMs, false});
    TQueuedCallCounter counter;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int n = 0; n < 400; ++n) {
            handover.Post(n % 3, std::to_string(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        done = true;
    });
    while (!done) {
        QTest::qWait(5);
    }
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !handover.HasPending(); }, 5000));
    const int streamBatches = static_cast<int>(batchTimes.size());
    ASSERT_GE(streamBatches, 4);
    // One queued call per batch was the cost of a timer started anew for each; a worker
    // held up for longer than the interval may let the timer stop and start once more.
    EXPECT_LE(counter.Calls, streamBatches / 2);
    // A tick the busy window thread took late may be followed by one on time, but the
    // ticks keep to the interval's pace, the first a whole interval after the start.
    EXPECT_GE(batchTimes.front(), IntervalMs - 5);
    EXPECT_LE(streamBatches, batchTimes.back() / IntervalMs + 1);

    QTest::qWait(3 * IntervalMs); // a tick without values stops the timer
    const int callsBefore = counter.Calls;
    const qint64 posted = clock.elapsed();
    OnAnotherThread([&] { handover.Post(1, "again"); });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return static_cast<int>(batchTimes.size()) == streamBatches + 1; }, 5000));
    EXPECT_EQ(counter.Calls, callsBefore + 1);
    EXPECT_GE(batchTimes.back() - posted, IntervalMs - 5);
}

// The hand-over goes while its call is queued: the call is dropped and the drain never runs.
TEST(BatchedHandover, DestroyedWhileABatchIsQueued) {
    for (const int interval : {0, 40}) {
        TDrained drained;
        auto handover =
            std::make_unique<THandover>(drained.Drain(), TBatchedHandoverOptions{interval});
        OnAnotherThread([&] { handover->Post(1, "a"); });
        if (interval > 0) {
            ProcessEvents(); // the timer is running
        }
        handover.reset();
        QTest::qWait(2 * interval + 20);
        ProcessEvents();
        EXPECT_TRUE(drained.Batches.empty()) << interval;
    }
}
