#pragma once

#include "core/can_frame.h"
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
// format comes from.
class TPelmoraTaskSendFrame : public TPelmoraTask {
public:
    explicit TPelmoraTaskSendFrame(const TCanFrame& frame,
                                   TFrameFormat format = TFrameFormat::ChannelMode)
        : TPelmoraTask(KindSendFrame), Format(format) {
        Frame.Assign(frame);
    }

    TCanFrame Frame;
    TFrameFormat Format;
};

// First in, first out queue of tasks, owning them. Any number of threads may append while
// the send thread removes; the send thread sleeps in WaitPop until a task comes.
class TPelmoraTaskQueue {
public:
    void Push(std::unique_ptr<TPelmoraTask> task) {
        {
            std::lock_guard guard(Lock);
            Tasks.push_back(std::move(task));
        }
        Changed.notify_one();
    }

    // The oldest task, waiting at most `timeoutMs` for one; nullptr when none came or
    // `stop()` (tested under the queue's lock) turned true: whoever makes it true calls
    // Wake afterwards.
    template <class StopPredicate>
    std::unique_ptr<TPelmoraTask> WaitPop(uint32_t timeoutMs, StopPredicate stop) {
        std::unique_lock guard(Lock);
        Changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                         [&] { return !Tasks.empty() || stop(); });
        if (Tasks.empty() || stop())
            return nullptr;
        auto task = std::move(Tasks.front());
        Tasks.pop_front();
        return task;
    }

    // Wakes every WaitPop, so that it tests its stop predicate again.
    void Wake() {
        { std::lock_guard guard(Lock); }
        Changed.notify_all();
    }

    // The oldest task, or nullptr when the queue is empty.
    std::unique_ptr<TPelmoraTask> Pop() {
        std::lock_guard guard(Lock);
        if (Tasks.empty())
            return nullptr;
        auto task = std::move(Tasks.front());
        Tasks.pop_front();
        return task;
    }

    // Destroys every queued task.
    void Clear() {
        std::deque<std::unique_ptr<TPelmoraTask>> dropped;
        std::lock_guard guard(Lock);
        dropped.swap(Tasks);
    }

    std::size_t GetCount() const {
        std::lock_guard guard(Lock);
        return Tasks.size();
    }

private:
    mutable std::mutex Lock;
    std::condition_variable Changed;
    std::deque<std::unique_ptr<TPelmoraTask>> Tasks;
};
