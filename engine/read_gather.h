#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

// The reader's gather windows: Prompt while a frame received may need an answer at once;
// otherwise Quiet (a packet held up in a wait on a line that is not busy is stamped
// half-way through the quiet part of it, so at most half this window off), growing to half
// of how long the line has been busy without a pause, up to Busy (the packets of a busy
// line are stamped back from the read by their bytes: TLineClock::BusyUs).
struct TGatherWindows {
    std::chrono::steady_clock::duration Prompt;
    std::chrono::steady_clock::duration Quiet;
    std::chrono::steady_clock::duration Busy;

    std::chrono::steady_clock::duration For(bool answerDue, int64_t lineBusyUs) const {
        if (answerDue)
            return Prompt;
        const std::chrono::steady_clock::duration half = std::chrono::microseconds(lineBusyUs / 2);
        return std::max(Quiet, std::min(half, Busy));
    }
};

// Decides how long the reader lets packets gather after a read, so that packets coming one
// by one, close together, are taken several at a time rather than with one wake-up each.
//
// After a read that did not fill its buffer, the next read waits until `window` has passed
// since the read before: packets that come faster than one per window are read at most once
// per window, and none is held up longer than the window. A read that filled its buffer is
// followed by the next at once, and a wait never lasts longer than the buffer takes to
// fill at the pace of the bytes just read (a flood is read as fast as it comes); packets
// further apart than the window are read as each comes, with no wait at all.
class TReadGather {
public:
    using Clock = std::chrono::steady_clock;

    TReadGather(Clock::duration window, std::size_t bufferSize)
        : Window(window), BufferSize(bufferSize) {}

    // The window from the next read on.
    void SetWindow(Clock::duration window) { Window = window; }
    // The size of the reads from the next one on.
    void SetBufferSize(std::size_t bufferSize) { BufferSize = bufferSize; }

    // After a read of `bytes` (0: none came) that returned at `now`: how long to wait
    // before the next read; zero to read at once.
    Clock::duration AfterRead(std::size_t bytes, Clock::time_point now) {
        const Clock::duration since = now - PreviousReturn;
        PreviousReturn = now;
        if (bytes == 0 || bytes >= BufferSize) {
            return Clock::duration::zero();
        }
        const Clock::time_point due = LastRead + Window;
        if (due <= now) {
            LastRead = now;
            return Clock::duration::zero();
        }
        // The next read is due a window after the one before, so that a steady stream is
        // read once per window however long each wake-up takes; but no later than the
        // buffer fills at the pace these bytes came, so that a faster stream (a flood the
        // reader has just caught up with) is never held back.
        const Clock::duration fill =
            since * static_cast<Clock::rep>(BufferSize) / static_cast<Clock::rep>(bytes);
        const Clock::duration wait = std::min(due - now, fill);
        LastRead = now + wait;
        return wait;
    }

private:
    Clock::duration Window;
    std::size_t BufferSize;
    Clock::time_point LastRead{};       // when the last read was, or is due after a wait
    Clock::time_point PreviousReturn{}; // when the last read returned
};
