#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

// Thread-safe first-in, first-out queue of diagnostic lines. Any thread adds; the window
// thread drains with `while (!IsEmpty()) PopFirst()`.
class TLogger {
public:
    void Add(std::string line);
    // A hint only: the count may change right after it is read. Never races with Add.
    bool IsEmpty() const { return Count.load(std::memory_order_acquire) == 0; }
    // The oldest line, or the empty string when nothing is queued.
    std::string PopFirst();

private:
    mutable std::mutex Lock;
    std::deque<std::string> Lines;
    std::atomic<std::size_t> Count{0};
};
