/*
 * Reads the host's clocks through std::chrono and narrows the monotonic one to a wrapping 32-bit
 * tick.
 */
#include "platform/tick.h"

#include <chrono>
#include <thread>

namespace platform {

uint32_t GetTickCount() {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

TArrivalTime GetArrivalTime() {
    using namespace std::chrono;
    // One reading feeds both Tick and TickUs, so the pair cannot straddle a millisecond.
    const auto mono = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    const auto wall = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    TArrivalTime time;
    // At 4294967297250 us the tick has wrapped to 1 and TickUs is 250.
    time.Tick = static_cast<uint32_t>(static_cast<uint64_t>(mono / 1000));
    time.TickUs = static_cast<uint16_t>(mono % 1000);
    time.WallUs = wall;
    return time;
}

void Sleep(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace platform
