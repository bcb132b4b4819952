#pragma once

#include "core/can_frame.h"
#include "core/send_slot.h"
#include "link/wire_packets.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

// One job for the send thread.
class TPelmoraTask {
public:
    static constexpr int32_t KindSendFrame = 2;

    explicit TPelmoraTask(int32_t kind = 0) : Kind(kind) {}
    virtual ~TPelmoraTask() = default;

    int32_t Kind;
};

// Send one frame: a private copy taken when the task is made, and where its identifier
// format comes from. A periodic entry's frame holds the entry's slot, which it frees when it
// is destroyed: written, dropped with the queue, or refused.
class TPelmoraTaskSendFrame : public TPelmoraTask {
public:
    explicit TPelmoraTaskSendFrame(const TCanFrame& frame,
                                   TFrameFormat format = TFrameFormat::ChannelMode,
                                   std::shared_ptr<TSendSlot> slot = nullptr)
        : TPelmoraTask(KindSendFrame), Format(format), Slot(std::move(slot)) {
        Frame.Assign(frame);
    }
    ~TPelmoraTaskSendFrame() override {
        if (Slot)
            Slot->Release();
    }
    TPelmoraTaskSendFrame(const TPelmoraTaskSendFrame&) = delete;
    TPelmoraTaskSendFrame& operator=(const TPelmoraTaskSendFrame&) = delete;

    TCanFrame Frame;
    TFrameFormat Format;
    std::shared_ptr<TSendSlot> Slot; // set for a periodic entry's frame
};

// Which line of the queue a task waits in. The send thread always takes a priority task
// first, so a frame sent by hand, an on-request answer or a tool's frame waits behind no
// periodic frame but the one being written.
enum class TSendLane { Priority, Periodic };

// First in, first out queue of tasks in two lanes, owning them, each lane bounded. Any
// number of threads may append while the send thread removes; the send thread sleeps in
// WaitPop until a task comes. A closed queue (the channel not started, or its adapter gone)
// takes nothing.
class TPelmoraTaskQueue {
public:
    // Frames sent by hand or by a tool, waiting. Above the slcan gateway's own hold-back.
    static constexpr std::size_t PriorityLimit = 1024;
    // Periodic frames waiting; each periodic entry has at most one of them.
    static constexpr std::size_t PeriodicLimit = 256;

    // false: the queue is closed or the lane full, and the task was destroyed.
    bool Push(std::unique_ptr<TPelmoraTask> task, TSendLane lane = TSendLane::Priority) {
        std::unique_ptr<TPelmoraTask> refused;
        {
            std::lock_guard guard(Lock);
            auto& tasks = lane == TSendLane::Priority ? Tasks : PeriodicTasks;
            const std::size_t limit = lane == TSendLane::Priority ? PriorityLimit : PeriodicLimit;
            if (Closed || tasks.size() >= limit) {
                refused = std::move(task); // destroyed outside the lock
            } else {
                tasks.push_back(std::move(task));
            }
        }
        if (refused)
            return false;
        Changed.notify_one();
        return true;
    }

    // Opens a closed queue, empty.
    void Open() {
        Clear();
        std::lock_guard guard(Lock);
        Closed = false;
    }
    // Takes nothing more and destroys every queued task.
    void Close() {
        {
            std::lock_guard guard(Lock);
            Closed = true;
        }
        Clear();
    }
    // Takes nothing more but keeps what is queued, for the send thread's last round; Close
    // then destroys what is left.
    void Seal() {
        std::lock_guard guard(Lock);
        Closed = true;
    }
    bool IsClosed() const {
        std::lock_guard guard(Lock);
        return Closed;
    }

    // The oldest task, waiting at most `timeout` for one; nullptr when none came or
    // `stop()` (tested under the queue's lock) turned true: whoever makes it true calls
    // Wake afterwards. Without `periodic` only a priority task is taken (and waited for).
    template <class StopPredicate>
    std::unique_ptr<TPelmoraTask> WaitPop(std::chrono::steady_clock::duration timeout,
                                          StopPredicate stop, bool periodic = true) {
        std::unique_lock guard(Lock);
        Changed.wait_for(guard, timeout, [&] {
            return !Tasks.empty() || (periodic && !PeriodicTasks.empty()) || stop();
        });
        if (stop() || (!periodic && Tasks.empty()))
            return nullptr;
        return PopLocked();
    }
    template <class StopPredicate>
    std::unique_ptr<TPelmoraTask> WaitPop(uint32_t timeoutMs, StopPredicate stop) {
        return WaitPop(std::chrono::milliseconds(timeoutMs), stop);
    }

    // Wakes every WaitPop, so that it tests its stop predicate again.
    void Wake() {
        { std::lock_guard guard(Lock); }
        Changed.notify_all();
    }

    // The oldest priority task, else the oldest periodic one; nullptr when both are empty.
    std::unique_ptr<TPelmoraTask> Pop() {
        std::lock_guard guard(Lock);
        return PopLocked();
    }

    // The oldest periodic task; nullptr when there is none.
    std::unique_ptr<TPelmoraTask> PopPeriodic() {
        std::lock_guard guard(Lock);
        if (PeriodicTasks.empty())
            return nullptr;
        auto task = std::move(PeriodicTasks.front());
        PeriodicTasks.pop_front();
        return task;
    }

    // Destroys every queued task (outside the lock: a task frees its entry's slot).
    void Clear() {
        std::deque<std::unique_ptr<TPelmoraTask>> dropped, droppedPeriodic;
        {
            std::lock_guard guard(Lock);
            dropped.swap(Tasks);
            droppedPeriodic.swap(PeriodicTasks);
        }
    }

    // Tasks in both lanes.
    std::size_t GetCount() const {
        std::lock_guard guard(Lock);
        return Tasks.size() + PeriodicTasks.size();
    }
    std::size_t GetCount(TSendLane lane) const {
        std::lock_guard guard(Lock);
        return lane == TSendLane::Priority ? Tasks.size() : PeriodicTasks.size();
    }

private:
    std::unique_ptr<TPelmoraTask> PopLocked() {
        auto& tasks = !Tasks.empty() ? Tasks : PeriodicTasks;
        if (tasks.empty())
            return nullptr;
        auto task = std::move(tasks.front());
        tasks.pop_front();
        return task;
    }

    mutable std::mutex Lock;
    std::condition_variable Changed;
    std::deque<std::unique_ptr<TPelmoraTask>> Tasks; // the priority lane
    std::deque<std::unique_ptr<TPelmoraTask>> PeriodicTasks;
    bool Closed = false;
};
