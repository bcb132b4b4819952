#include "engine/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(TaskQueue, SendTaskHoldsItsOwnCopy) {
    TCanFrame frame;
    frame.Id = 0x123;
    frame.Dlc = 2;
    frame.Data = {1, 2, 3, 4, 5, 6, 7, 8};
    frame.TimeStamp = 77;
    TPelmoraTaskSendFrame task(frame);
    frame.Data[7] = 0;
    frame.TimeStamp = 99;
    EXPECT_EQ(task.Kind, TPelmoraTask::KindSendFrame);
    EXPECT_EQ(task.Frame.Data[7], 8);
    EXPECT_EQ(task.Frame.TimeStamp, 77u);
}

TEST(TaskQueue, SeveralProducersOneConsumer) {
    TPelmoraTaskQueue queue;
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 20000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&queue, p] {
            TCanFrame frame;
            for (int i = 0; i < kPerProducer; ++i) {
                frame.Id = static_cast<uint32_t>(p << 24 | i);
                queue.Push(std::make_unique<TPelmoraTaskSendFrame>(frame));
            }
        });

    // Consume while the producers run, as the send thread does.
    int next[kProducers] = {};
    int taken = 0;
    while (taken < kProducers * kPerProducer) {
        auto task = queue.Pop();
        if (!task)
            continue;
        ++taken;
        auto id = static_cast<TPelmoraTaskSendFrame&>(*task).Frame.Id;
        int p = static_cast<int>(id >> 24);
        ASSERT_LT(p, kProducers);
        ASSERT_EQ(static_cast<int>(id & 0xFFFFFF), next[p]) << "producer " << p;
        ++next[p];
    }
    for (auto& t : producers)
        t.join();
    EXPECT_EQ(queue.GetCount(), 0u);
    EXPECT_EQ(queue.Pop(), nullptr);
}

TEST(TaskQueue, ClearDropsEverything) {
    TPelmoraTaskQueue queue;
    queue.Push(std::make_unique<TPelmoraTaskSendFrame>(TCanFrame{}));
    queue.Push(std::make_unique<TPelmoraTask>(7));
    EXPECT_EQ(queue.GetCount(), 2u);
    queue.Clear();
    EXPECT_EQ(queue.GetCount(), 0u);
    EXPECT_EQ(queue.Pop(), nullptr);
}

// The send thread sleeps in WaitPop: a task pushed by another thread ends the wait, and so
// does a stop request followed by Wake, with the task left queued.
TEST(TaskQueue, WaitPopWakesForATaskAndForAStop) {
    TPelmoraTaskQueue queue;
    std::atomic<bool> stop{false};
    auto never = [] { return false; };
    EXPECT_EQ(queue.WaitPop(1, never), nullptr); // nothing came

    std::unique_ptr<TPelmoraTask> got;
    std::thread consumer([&] { got = queue.WaitPop(60000, never); });
    TCanFrame frame;
    frame.Id = 0x321;
    queue.Push(std::make_unique<TPelmoraTaskSendFrame>(frame));
    consumer.join(); // a lost wake-up would hold this for a minute
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(static_cast<TPelmoraTaskSendFrame&>(*got).Frame.Id, 0x321u);

    std::unique_ptr<TPelmoraTask> afterStop = std::make_unique<TPelmoraTask>();
    std::thread stopped([&] { afterStop = queue.WaitPop(60000, [&] { return stop.load(); }); });
    stop = true;
    queue.Wake();
    stopped.join();
    EXPECT_EQ(afterStop, nullptr);

    queue.Push(std::make_unique<TPelmoraTaskSendFrame>(frame));
    EXPECT_EQ(queue.WaitPop(60000, [&] { return stop.load(); }), nullptr); // stop comes first
    EXPECT_EQ(queue.GetCount(), 1u);
}
