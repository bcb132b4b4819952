#pragma once

// How late a thread wakes on this machine while a test runs: a probe thread sleeps a
// millisecond at a time and keeps the worst lateness. A test that times what another thread
// or process does (when a frame arrives, say) allows that much more, so that a loaded machine
// is not taken for a fault of the program while a quiet one keeps the tight bound.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

class TWakeLatencyProbe {
public:
    TWakeLatencyProbe() : Thread([this] { Run(); }) {}
    ~TWakeLatencyProbe() { Stop(); }
    TWakeLatencyProbe(const TWakeLatencyProbe&) = delete;
    TWakeLatencyProbe& operator=(const TWakeLatencyProbe&) = delete;

    // Ends the probe; the worst lateness seen, in milliseconds.
    double Stop() {
        Stopping = true;
        if (Thread.joinable())
            Thread.join();
        return WorstMs;
    }

private:
    void Run() {
        using Clock = std::chrono::steady_clock;
        constexpr auto Nap = std::chrono::milliseconds(1);
        while (!Stopping) {
            const Clock::time_point before = Clock::now();
            std::this_thread::sleep_for(Nap);
            const double late =
                std::chrono::duration<double, std::milli>(Clock::now() - before - Nap).count();
            WorstMs = std::max(WorstMs, late);
        }
    }

    std::atomic<bool> Stopping{false};
    double WorstMs = 0; // the probe thread's until it is joined
    std::thread Thread;
};
