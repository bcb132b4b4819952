#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// The state of one channel's link at one moment: whether its adapter is gone and what the
// send path did since the channel was started. For the window's status and its check of a
// lost adapter; read from any thread.
struct TLinkStateSnapshot {
    bool Lost = false;              // the device went away (a read or write failed for good)
    int LostError = 0;              // its errno: EIO, ENXIO or ENODEV
    uint64_t FramesWritten = 0;     // frames written whole to the port
    uint64_t WriteFailures = 0;     // writes that failed (the frame is lost)
    int LastWriteError = 0;         // errno of the last failed write, 0 before one
    uint64_t FramesRefused = 0;     // frames the queue turned away: not started, gone or full
    std::size_t PriorityQueued = 0; // frames waiting: sent by hand, answers, tools
    std::size_t PeriodicQueued = 0; // periodic frames waiting
};

// What the worker threads report about the link, kept in atomics; the engine owns it.
class TLinkState {
public:
    // Forgets everything: a new channel session.
    void Reset() {
        LostError.store(0);
        FramesWritten.store(0);
        WriteFailures.store(0);
        LastWriteError.store(0);
        FramesRefused.store(0);
    }
    // true for the first report only: the caller that gets true handles the loss.
    bool MarkLost(int error) {
        int none = 0;
        return LostError.compare_exchange_strong(none, error != 0 ? error : -1);
    }
    bool IsLost() const { return LostError.load() != 0; }

    void CountWritten() { FramesWritten.fetch_add(1, std::memory_order_relaxed); }
    void CountWriteFailure(int error) {
        WriteFailures.fetch_add(1, std::memory_order_relaxed);
        LastWriteError.store(error, std::memory_order_relaxed);
    }
    void CountRefused() { FramesRefused.fetch_add(1, std::memory_order_relaxed); }

    TLinkStateSnapshot Snapshot() const {
        TLinkStateSnapshot s;
        s.LostError = LostError.load();
        s.Lost = s.LostError != 0;
        s.FramesWritten = FramesWritten.load(std::memory_order_relaxed);
        s.WriteFailures = WriteFailures.load(std::memory_order_relaxed);
        s.LastWriteError = LastWriteError.load(std::memory_order_relaxed);
        s.FramesRefused = FramesRefused.load(std::memory_order_relaxed);
        return s;
    }

private:
    std::atomic<int> LostError{0};
    std::atomic<uint64_t> FramesWritten{0};
    std::atomic<uint64_t> WriteFailures{0};
    std::atomic<int> LastWriteError{0};
    std::atomic<uint64_t> FramesRefused{0};
};

// What the user reads when the adapter of a channel went away:
// "The adapter on COM3 is gone: Input/output error. The channel is closed."
std::string AdapterGoneText(const std::string& portName, int error);
