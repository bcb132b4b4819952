#pragma once

#include <chrono>
#include <cstddef>

// Decides how long the reader lets packets gather after a read, so that packets coming one
// by one, close together, are taken several at a time rather than with one wake-up each.
//
// After a read that did not fill its buffer, the next read waits until `window` has passed
// since the read before: packets that come faster than one per window are read at most once
// per window, and none is held up longer than the window. A read that filled its buffer is
// followed by the next at once (a flood is read as fast as it comes), and packets further
// apart than the window are read as each comes, with no wait at all.
class TReadGather {
public:
    using Clock = std::chrono::steady_clock;

    TReadGather(Clock::duration window, std::size_t bufferSize)
        : Window(window), BufferSize(bufferSize) {}

    // The window from the next read on.
    void SetWindow(Clock::duration window) { Window = window; }

    // After a read of `bytes` (0: none came) that returned at `now`: how long to wait
    // before the next read; zero to read at once.
    Clock::duration AfterRead(std::size_t bytes, Clock::time_point now) {
        if (bytes == 0 || bytes >= BufferSize) {
            return Clock::duration::zero();
        }
        const Clock::time_point due = LastRead + Window;
        if (due <= now) {
            LastRead = now;
            return Clock::duration::zero();
        }
        // The read after the wait counts from when it was due, so that a steady stream is
        // read once per window however long each wake-up takes.
        LastRead = due;
        return due - now;
    }

private:
    Clock::duration Window;
    std::size_t BufferSize;
    Clock::time_point LastRead{};
};
