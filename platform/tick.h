#pragma once

#include <cstdint>

namespace platform {

// Milliseconds of the monotonic clock as a 32-bit count that wraps at 2^32. Every elapsed
// time in the program is the unsigned 32-bit difference of two ticks.
uint32_t GetTickCount();

// Blocks the calling thread for about `ms` milliseconds.
void Sleep(uint32_t ms);

} // namespace platform
