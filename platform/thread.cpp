/*
 * Runs a virtual body once on a std::thread, with a flag and condition variable for the timed wait
 * that join lacks.
 */
#include "platform/thread.h"

#include <chrono>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

Thread::~Thread() {
    Wait();
}

void Thread::Resume() {
    bool expected = false;
    // Of two racing calls one wins the exchange; assigning over a joinable Handle would terminate
    // the process.
    if (Started.compare_exchange_strong(expected, true))
        Handle = std::thread([this] { Run(); });
}

void Thread::Run() {
    Execute();
    // Under the lock, so a waiter between its check and its sleep cannot miss the notification.
    std::lock_guard guard(Lock);
    Finished = true;
    Done.notify_all();
}

WaitResult Thread::WaitFor(uint32_t ms) {
    if (!Started)
        return WaitSignalled;
    std::unique_lock guard(Lock);
    bool ended =
        Done.wait_for(guard, std::chrono::milliseconds(ms), [this] { return Finished.load(); });
    return ended ? WaitSignalled : WaitTimeout;
}

void Thread::Wait() {
    if (Handle.joinable()) {
        if (Handle.get_id() == std::this_thread::get_id())
            Handle.detach(); // a body that destroys its own object: nothing to wait for
        else
            Handle.join();
    }
}

void Thread::RaisePriority() {
    // Linux keeps nice values per thread, hence the thread id.
    auto tid = static_cast<id_t>(syscall(SYS_gettid));
    int current = getpriority(PRIO_PROCESS, tid);
    setpriority(PRIO_PROCESS, tid, current - 1); // refused without CAP_SYS_NICE: fine
}

} // namespace platform
