#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

// Waits until `done` holds, at most `ms` milliseconds; whether it held at the end.
inline bool WaitUntil(const std::function<bool()>& done, uint32_t ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
