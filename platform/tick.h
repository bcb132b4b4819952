#pragma once

#include <cstdint>

namespace platform {

// Milliseconds of the monotonic clock as a 32-bit count that wraps at 2^32. Every elapsed
// time in the program is the unsigned 32-bit difference of two ticks.
uint32_t GetTickCount();

// One moment of the host's clocks, as frames are stamped with it: the monotonic clock as
// the millisecond tick and the microseconds past it, and the real-time (wall) clock in
// microseconds since 1970-01-01 00:00 UTC.
struct TArrivalTime {
    uint32_t Tick = 0;
    uint16_t TickUs = 0; // 0..999
    int64_t WallUs = 0;
};
TArrivalTime GetArrivalTime();

// Blocks the calling thread for about `ms` milliseconds.
void Sleep(uint32_t ms);

} // namespace platform
