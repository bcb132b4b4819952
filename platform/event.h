#pragma once

#include "platform/thread.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// Auto-reset event: Set wakes one waiter (or the next Wait) and the event resets itself as
// that wait returns.
class Event {
public:
    void Set();
    void Reset();
    // WaitSignalled when the event was or became set within `ms`, else WaitTimeout (258).
    WaitResult Wait(uint32_t ms);

private:
    std::mutex Lock;
    std::condition_variable Changed;
    bool Signalled = false;
};

} // namespace platform
