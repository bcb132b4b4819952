/*
 * A flag guarded by a mutex: a Set before Wait is remembered, and repeated Sets merge into one.
 */
#include "platform/event.h"

#include <chrono>

namespace platform {

void Event::Set() {
    std::lock_guard guard(Lock);
    Signalled = true;
    Changed.notify_one();
}

void Event::Reset() {
    std::lock_guard guard(Lock);
    Signalled = false;
}

WaitResult Event::Wait(uint32_t ms) {
    std::unique_lock guard(Lock);
    // The predicate filters out spurious wake-ups.
    if (!Changed.wait_for(guard, std::chrono::milliseconds(ms), [this] { return Signalled; }))
        return WaitTimeout;
    Signalled = false;
    return WaitSignalled;
}

} // namespace platform
