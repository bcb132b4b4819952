#pragma once

#include <chrono>
#include <cstddef>

// What waits in the port's output buffer, as time on the line, for the send thread's choice
// of when a periodic frame may be written: it is written only while the line has less than
// Limit waiting, so that an answer or a frame sent by hand finds at most that ahead of it.
//
// A port that reports its output queue (TIOCOUTQ above 0 once) is taken at its word. A
// pseudo-terminal always reports 0: there the bytes written are counted against the line's
// own rate, 115200 baud at 10 bits a byte, as if they left at that pace.
class TLineBacklog {
public:
    using Clock = std::chrono::steady_clock;

    // About two packets of the line: an answer waits behind no more.
    static constexpr auto Limit = std::chrono::milliseconds(4);
    static constexpr double BytesPerSecond = 115200.0 / 10;

    // `bytes` were written at `now`.
    void Wrote(std::size_t bytes, Clock::time_point now);
    // What waits at `now`, the port reporting `queuedBytes` in its output queue.
    Clock::duration Waiting(std::size_t queuedBytes, Clock::time_point now);
    // How long until less than Limit waits (zero when it does already).
    Clock::duration UntilRoom(std::size_t queuedBytes, Clock::time_point now) {
        const auto waiting = Waiting(queuedBytes, now);
        return waiting < Limit ? Clock::duration::zero() : waiting - Limit + BytesTime(1);
    }

    static Clock::duration BytesTime(std::size_t bytes) {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(bytes) / BytesPerSecond));
    }

private:
    Clock::time_point FreeAt{}; // when the bytes written so far have left, at the line's rate
    bool QueueReported = false; // the port's queue was seen above 0
};
