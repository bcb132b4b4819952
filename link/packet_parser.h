#pragma once

#include "core/can_frame.h"
#include "link/line_clock.h"
#include "link/link_counters.h"
#include "platform/tick.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

// The last 21 bytes received after removing the byte stuffing, oldest first once full.
// 21 is the length of an unstuffed packet: header 2, payload 16, checksum 1, trailer 2.
class TPelmoraPacketBuffer {
public:
    static constexpr int32_t WindowSize = 21;

    std::array<uint8_t, WindowSize> Ring{};
    int32_t Oldest = 0;
    int32_t Pos = 0;
    int32_t Count = 0; // stops counting at WindowSize: only reaching it matters
    bool Escaped = false;

    void Reset() {
        Oldest = 0;
        Pos = 0;
        Count = 0;
        Escaped = false;
    }

    // Stores `b` unless it is an escape byte; true once 21 bytes are stored since the reset.
    bool PutByte(uint8_t b) {
        if (b == 0xA5 && !Escaped) {
            Escaped = true;
            return false;
        }
        Escaped = false;
        Ring[Pos] = b;
        if (++Pos == WindowSize)
            Pos = 0;
        if (Count < WindowSize)
            ++Count;
        if (Count < WindowSize)
            return false;
        Oldest = Pos;
        return true;
    }

    bool IsFull() const { return Count >= WindowSize; }

    // Byte `i` of the window, 0 the oldest.
    uint8_t At(int32_t i) const {
        int32_t k = Oldest + i;
        return Ring[k >= WindowSize ? k - WindowSize : k];
    }

    void ReadWindow(std::array<uint8_t, WindowSize>& out) const;
};

// Turns the byte stream from the adapter into frames. Service packets (kind FF) go to the
// service handler, every other packet to the frame handler; the frame passed is the
// parser's own and is valid during the call only.
//
// PushByte runs on one reader thread. Either handler may be installed, replaced or withdrawn
// from any other thread at any time: once SetOnFrame/SetOnServiceFrame returns, the previous
// handler is never called again (a call already under way is waited for). A handler must
// not set its own slot.
class TPelmoraPacketParser {
public:
    using FrameHandler = std::function<void(const TCanFrame&)>;

    TPelmoraPacketParser() = default;
    TPelmoraPacketParser(const TPelmoraPacketParser&) = delete;
    TPelmoraPacketParser& operator=(const TPelmoraPacketParser&) = delete;

    void SetOnFrame(FrameHandler handler) { OnFrame.Set(std::move(handler)); }
    void SetOnServiceFrame(FrameHandler handler) { OnServiceFrame.Set(std::move(handler)); }

    // Forgets a partly received packet. Called while no reader runs.
    void Reset() {
        Buffer.Reset();
        Skipping = false;
    }

    // Takes the host's time of the read whose `bytes` bytes are about to be fed (the reader
    // reads the port, then calls this, then feeds the bytes): each frame they complete is
    // stamped by the line's clock (TLineClock: with the read's time, or back from it by the
    // bytes after the frame on a paced line). Frames fed without a call carry the time of
    // the last one.
    void BeginRead(const platform::TArrivalTime& time, std::size_t bytes = 0,
                   bool gathered = false) {
        Clock.BeginRead(time, bytes, gathered);
        Fed = 0;
    }
    // The clock that stamps the frames; the reader sets its line.
    TLineClock& LineClock() { return Clock; }

    // Feeds one byte from the port; true when it completed a packet.
    bool PushByte(uint8_t b) {
        ++Fed;
        if (!Buffer.PutByte(b))
            return false;
        // Most windows fail on the byte just stored or the oldest one; reject those here.
        if (b != 0x55 || Buffer.At(0) != 0xAA || !TryPacket()) {
            Skipping = true; // the window's oldest byte belongs to no packet
            return false;
        }
        Buffer.Reset();
        return true;
    }

    // Tests the current window and, when it holds a packet, decodes and dispatches it.
    bool TryPacket();

    // Packets recognised since construction.
    uint64_t GetPacketCount() const { return PacketCount.load(std::memory_order_relaxed); }
    // Windows that had header and trailer in place but a checksum that did not match.
    uint64_t GetChecksumErrorCount() const {
        return ChecksumErrorCount.load(std::memory_order_relaxed);
    }
    // Both counts of one moment, on any thread while the reader runs: never a packet count
    // from before a change together with an error count from after it.
    TPelmoraLinkCounters GetCounters() const;

private:
    // A handler slot that another thread may replace while the reader calls it.
    class GuardedHandler {
    public:
        void Set(FrameHandler handler);
        void Call(const TCanFrame& frame);

    private:
        std::mutex Lock; // held for the whole call, so Set waits for a call under way
        FrameHandler Handler;
    };

    // Only the reader thread writes the counters; others read them. Sequence is odd while
    // a counter changes, so GetCounters retries a copy that overlapped a change (a sequence
    // lock with a single writer: the reader thread never waits).
    void Increment(std::atomic<uint64_t>& counter) {
        const uint64_t sequence = Sequence.load(std::memory_order_relaxed);
        Sequence.store(sequence + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        Sequence.store(sequence + 2, std::memory_order_release);
    }

    TPelmoraPacketBuffer Buffer;
    TCanFrame Frame;
    TLineClock Clock;
    std::size_t Fed = 0; // bytes fed since BeginRead
    GuardedHandler OnServiceFrame;
    GuardedHandler OnFrame;
    std::atomic<uint64_t> PacketCount{0};
    std::atomic<uint64_t> ChecksumErrorCount{0};
    std::atomic<uint64_t> ResyncCount{0};
    bool Skipping = false; // bytes were skipped since the last packet (reader thread only)
    std::atomic<uint64_t> Sequence{0};
};
