#include "engine/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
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
                // A full queue refuses; a producer that wants every frame out holds back.
                while (!queue.Push(std::make_unique<TPelmoraTaskSendFrame>(frame)))
                    std::this_thread::yield();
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

// The two lanes: bounded each, the priority lane always first, a closed queue takes nothing,
// and a periodic entry's slot is free again however its frame leaves the queue.
TEST(TaskQueue, LanesAreBoundedAndThePriorityLaneGoesFirst) {
    TPelmoraTaskQueue queue;
    auto frameTask = [](uint32_t id, std::shared_ptr<TSendSlot> slot = nullptr) {
        TCanFrame frame;
        frame.Id = id;
        return std::make_unique<TPelmoraTaskSendFrame>(frame, TFrameFormat::ChannelMode,
                                                       std::move(slot));
    };
    for (uint32_t i = 0; i < TPelmoraTaskQueue::PeriodicLimit; ++i)
        ASSERT_TRUE(queue.Push(frameTask(0x1000 + i), TSendLane::Periodic));
    EXPECT_FALSE(queue.Push(frameTask(0x1FFF), TSendLane::Periodic));
    for (uint32_t i = 0; i < TPelmoraTaskQueue::PriorityLimit; ++i)
        ASSERT_TRUE(queue.Push(frameTask(0x2000 + i)));
    EXPECT_FALSE(queue.Push(frameTask(0x2FFF)));
    EXPECT_EQ(queue.GetCount(TSendLane::Priority), TPelmoraTaskQueue::PriorityLimit);
    EXPECT_EQ(queue.GetCount(TSendLane::Periodic), TPelmoraTaskQueue::PeriodicLimit);

    // Every priority frame comes out before the periodic ones, each lane in its order.
    std::vector<uint32_t> ids;
    while (auto task = queue.Pop())
        ids.push_back(static_cast<TPelmoraTaskSendFrame&>(*task).Frame.Id);
    ASSERT_EQ(ids.size(), TPelmoraTaskQueue::PriorityLimit + TPelmoraTaskQueue::PeriodicLimit);
    for (size_t i = 0; i < ids.size(); ++i) {
        const uint32_t expected =
            i < TPelmoraTaskQueue::PriorityLimit
                ? 0x2000 + static_cast<uint32_t>(i)
                : 0x1000 + static_cast<uint32_t>(i - TPelmoraTaskQueue::PriorityLimit);
        ASSERT_EQ(ids[i], expected) << i;
    }

    // The slot: taken while the frame waits; free once it is taken out, dropped or refused.
    auto slot = std::make_shared<TSendSlot>();
    ASSERT_TRUE(slot->TryTake());
    ASSERT_TRUE(queue.Push(frameTask(1, slot), TSendLane::Periodic));
    EXPECT_TRUE(slot->IsWaiting());
    queue.Pop().reset();
    EXPECT_FALSE(slot->IsWaiting());
    ASSERT_TRUE(slot->TryTake());
    ASSERT_TRUE(queue.Push(frameTask(2, slot), TSendLane::Periodic));
    queue.Close(); // the adapter went: the waiting frame is dropped
    EXPECT_FALSE(slot->IsWaiting());
    EXPECT_EQ(queue.GetCount(), 0u);
    ASSERT_TRUE(slot->TryTake());
    EXPECT_FALSE(queue.Push(frameTask(3, slot), TSendLane::Periodic));
    EXPECT_FALSE(slot->IsWaiting());
    EXPECT_FALSE(queue.Push(frameTask(4)));
    queue.Open();
    EXPECT_TRUE(queue.Push(frameTask(5)));
}
