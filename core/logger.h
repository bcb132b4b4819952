#pragma once

#include "core/log_lines.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

// Thread-safe first-in, first-out queue of diagnostic lines. Any thread adds; the window
// thread drains with `while (!IsEmpty()) PopFirst()`.
//
// The queue is bounded: it holds at most `limit` lines, and a line equal to the newest one
// queued raises that line's count instead of being queued again. When lines had to go, the
// next line out says how many ("... 12,345 older lines not kept"), then the kept ones follow.
class TLogger {
public:
    explicit TLogger(std::size_t limit = TLogLines::DefaultLimit) : Lines(limit) {}

    void Add(std::string line);
    // A hint only: the count may change right after it is read. Never races with Add.
    bool IsEmpty() const { return Count.load(std::memory_order_acquire) == 0; }
    // The oldest line as shown ("text (N times)" for a repeated one), or the empty string
    // when nothing is queued.
    std::string PopFirst();
    // The oldest line with its repeat count; false when nothing is queued.
    bool PopFirst(TLogLines::TLine& line);

private:
    void UpdateCount();

    mutable std::mutex Lock;
    TLogLines Lines;
    std::atomic<std::size_t> Count{0};
};
