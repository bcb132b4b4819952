#pragma once

#include <atomic>

// Marks that a frame of one sender (a periodic transmit entry) waits in a send queue. The
// sender and the queued frame each hold a share, so either may go first; the queued frame
// frees the slot when it is written or dropped, whichever ends it.
class TSendSlot {
public:
    // true: the slot was free and is taken now.
    bool TryTake() { return !Waiting.exchange(true); }
    void Release() { Waiting.store(false); }
    bool IsWaiting() const { return Waiting.load(); }

private:
    std::atomic<bool> Waiting{false};
};
