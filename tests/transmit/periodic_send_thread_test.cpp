#include "platform/tick.h"
#include "transmit/can_send_list.h"
#include "transmit/periodic_send_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace {

// A list with one active periodic entry whose sends are recorded with their ticks.
struct TRecordingList {
    explicit TRecordingList(int32_t period) {
        auto item = std::make_unique<TCanSendItem>();
        item->SendType = 1;
        item->Active = true;
        item->Period = period;
        List.Add(std::move(item));
        List.SetOnSend([this](TCanFrame&, const TSendRequest&) {
            InSend = true;
            {
                std::lock_guard guard(Lock);
                Ticks.push_back(platform::GetTickCount());
            }
            Changed.notify_all();
            InSend = false;
            return true;
        });
    }

    size_t Count() {
        std::lock_guard guard(Lock);
        return Ticks.size();
    }
    // Waits at most 5 s for at least `n` sends.
    bool WaitForCount(size_t n) {
        std::unique_lock guard(Lock);
        return Changed.wait_for(guard, std::chrono::seconds(5), [&] { return Ticks.size() >= n; });
    }
    std::vector<uint32_t> Snapshot() {
        std::lock_guard guard(Lock);
        return Ticks;
    }

    TCanSendList List{false};
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<uint32_t> Ticks;
    std::atomic<bool> InSend{false};
};

TEST(PeriodicSendThread, SendsAboutEveryPeriodAndNeverEarly) {
    TRecordingList rec(20);
    TPeriodicSendThread thread(&rec.List, true);
    EXPECT_TRUE(thread.IsPaused());
    thread.Resume();
    EXPECT_FALSE(thread.IsPaused());
    ASSERT_TRUE(rec.WaitForCount(6));
    thread.Pause();
    auto ticks = rec.Snapshot();
    for (size_t i = 1; i < ticks.size(); ++i)
        EXPECT_GE(ticks[i] - ticks[i - 1], 20u) << i; // the next send is due a period later
    EXPECT_EQ(rec.List.GetItem(0)->Count, static_cast<int32_t>(ticks.size()));
}

// While one thread is paused a second one keeps running; by the time the second has sent
// several periods' worth, the first has sent nothing. On resume it sends once at once, and
// then again only a period later: missed periods are not made up.
TEST(PeriodicSendThread, PauseStopsSendingAndResumeSendsOnceWithoutBacklog) {
    TRecordingList paused(10), witness(10);
    TPeriodicSendThread pausedThread(&paused.List, false);
    TPeriodicSendThread witnessThread(&witness.List, false);
    ASSERT_TRUE(paused.WaitForCount(2));
    pausedThread.Pause();
    EXPECT_FALSE(paused.InSend);
    size_t atPause = paused.Count();
    size_t witnessAtPause = witness.Count();
    ASSERT_TRUE(witness.WaitForCount(witnessAtPause + 6)); // > 5 periods pass
    EXPECT_EQ(paused.Count(), atPause);

    pausedThread.Resume();
    ASSERT_TRUE(paused.WaitForCount(atPause + 2));
    auto ticks = paused.Snapshot();
    EXPECT_GE(ticks[atPause + 1] - ticks[atPause], 10u);
}

// Pause returns only between passes: right after it, no send is under way and the window
// can take the list's lock at once.
TEST(PeriodicSendThread, PauseNeverReturnsDuringAPass) {
    TRecordingList rec(0); // due at every pass
    TPeriodicSendThread thread(&rec.List, true);
    for (int round = 0; round < 50; ++round) {
        size_t before = rec.Count();
        thread.Resume();
        ASSERT_TRUE(rec.WaitForCount(before + 1));
        thread.Pause();
        ASSERT_FALSE(rec.InSend) << round;
        ASSERT_TRUE(rec.List.GetLock().try_lock()) << round;
        rec.List.GetLock().unlock();
        rec.List.Delete(0); // the window edits the list while the thread is paused
        auto item = std::make_unique<TCanSendItem>();
        item->SendType = 1;
        item->Active = true;
        rec.List.Add(std::move(item));
    }
}

TEST(PeriodicSendThread, RunsWithoutListTakesANewListAndEndsCleanly) {
    TRecordingList rec(5);
    auto thread = std::make_unique<TPeriodicSendThread>(nullptr, false);
    EXPECT_EQ(thread->GetList(), nullptr);
    thread->Pause();
    thread->SetList(&rec.List);
    EXPECT_EQ(thread->GetList(), &rec.List);
    thread->Resume();
    ASSERT_TRUE(rec.WaitForCount(2));

    thread->SetList(nullptr); // once it returns, the old list is no longer used
    size_t after = rec.Count();
    EXPECT_FALSE(rec.InSend);
    thread->Terminate();
    EXPECT_TRUE(thread->IsFinished());
    EXPECT_EQ(rec.Count(), after);
    thread->Resume(); // after the end: nothing starts again
    EXPECT_TRUE(thread->IsFinished());
    thread.reset();

    // Destroying a running thread ends and joins it; one never resumed ends too.
    TRecordingList other(1);
    auto running = std::make_unique<TPeriodicSendThread>(&other.List, false);
    ASSERT_TRUE(other.WaitForCount(1));
    running.reset();
    EXPECT_FALSE(other.InSend);
    TPeriodicSendThread neverStarted(&other.List, true);
}

// A send callback that pauses its own thread must not wait for its own pass.
TEST(PeriodicSendThread, PauseFromInsideASendDoesNotHang) {
    TCanSendList list(false);
    TPeriodicSendThread* self = nullptr;
    std::atomic<int> sends{0};
    auto item = std::make_unique<TCanSendItem>();
    item->SendType = 1;
    item->Active = true;
    list.Add(std::move(item));
    list.SetOnSend([&](TCanFrame&, const TSendRequest&) {
        ++sends;
        self->Pause();
        return true;
    });
    TPeriodicSendThread thread(&list, true);
    self = &thread;
    thread.Resume();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!thread.IsPaused() || sends == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::yield();
    }
    thread.Pause(); // the pass that paused has ended
    EXPECT_EQ(sends, 1);
}

// The thread rests until the next entry is due, but an entry switched on or added meanwhile
// goes out without waiting for that: here the next due send is a minute away.
TEST(PeriodicSendThread, EntrySwitchedOnOrAddedDuringALongRestGoesOut) {
    TRecordingList rec(60000);
    auto later = std::make_unique<TCanSendItem>();
    later->SendType = 1;
    later->Period = 60000;
    rec.List.Add(std::move(later)); // switched off
    TPeriodicSendThread thread(&rec.List, false);
    ASSERT_TRUE(rec.WaitForCount(1)); // the first entry, never sent before

    rec.List.Change([&] { rec.List.GetItem(1)->Active = true; });
    ASSERT_TRUE(rec.WaitForCount(2));
    // The count rises after the send returns, within the pass: the list's lock waits for it.
    {
        std::lock_guard passEnded(rec.List.GetLock());
        EXPECT_EQ(rec.List.GetItem(1)->Count, 1);
    }

    auto added = std::make_unique<TCanSendItem>();
    added->SendType = 1;
    added->Active = true;
    added->Period = 60000;
    rec.List.Add(std::move(added));
    ASSERT_TRUE(rec.WaitForCount(3));
    {
        std::lock_guard passEnded(rec.List.GetLock());
        EXPECT_EQ(rec.List.GetItem(2)->Count, 1);
        EXPECT_EQ(rec.List.GetItem(0)->Count, 1); // the others are not due yet
    }

    // Pause ends the rest at once and leaves the list alone from then on.
    thread.Pause();
    EXPECT_TRUE(rec.List.GetLock().try_lock());
    rec.List.GetLock().unlock();
}

} // namespace
