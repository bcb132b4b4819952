#pragma once

#include "core/can_frame.h"

#include <atomic>
#include <cstdint>

// The bits a frame takes on the bus: the frame with its worst-case stuff bits (one after
// every four bits of the stuffed part past the first) and the three bits of interframe
// space. Real stuffing depends on the bits and is mostly far less, so a load computed from
// this is an upper estimate.
uint32_t EstimatedFrameBits(bool isStandard, bool isRequest, int32_t dlc);

// What the channel's engine has counted; each value is read once, so two of them may be a
// frame apart.
struct TChannelStatsSnapshot {
    uint64_t FramesIn = 0;
    uint64_t FramesOut = 0;
    uint64_t BitsIn = 0; // EstimatedFrameBits of every frame in
    uint64_t BitsOut = 0;
    uint64_t WriteFailures = 0;
    uint64_t ReadFailures = 0;
    bool RateReplyMissing = false; // the adapter did not answer the bit-rate packet
};

// Frames per second and bus load between two snapshots `seconds` apart.
struct TChannelRates {
    double InPerSecond = 0;
    double OutPerSecond = 0;
    double LoadPercent = 0; // of `bitRate`, frames both ways
};
TChannelRates RatesBetween(const TChannelStatsSnapshot& before, const TChannelStatsSnapshot& after,
                           double seconds, uint32_t bitRate);

// The counters of one channel. The reader, send and sending threads count; any thread may
// take a snapshot. Counting is one relaxed atomic addition per value.
class TChannelStats {
public:
    void CountIn(const TCanFrame& frame) { Count(FramesIn, BitsIn, frame); }
    void CountOut(const TCanFrame& frame) { Count(FramesOut, BitsOut, frame); }
    void WriteFailed() { WriteFailures.fetch_add(1, std::memory_order_relaxed); }
    void ReadFailed() { ReadFailures.fetch_add(1, std::memory_order_relaxed); }
    void RateReplyMissed() { RateReplyMissing.store(true, std::memory_order_relaxed); }
    // Everything back to zero: the channel opens anew.
    void Reset();
    TChannelStatsSnapshot Snapshot() const;

private:
    static void Count(std::atomic<uint64_t>& frames, std::atomic<uint64_t>& bits,
                      const TCanFrame& frame) {
        frames.fetch_add(1, std::memory_order_relaxed);
        bits.fetch_add(EstimatedFrameBits(frame.IsStandard, frame.IsRequest, frame.Dlc),
                       std::memory_order_relaxed);
    }

    std::atomic<uint64_t> FramesIn{0};
    std::atomic<uint64_t> FramesOut{0};
    std::atomic<uint64_t> BitsIn{0};
    std::atomic<uint64_t> BitsOut{0};
    std::atomic<uint64_t> WriteFailures{0};
    std::atomic<uint64_t> ReadFailures{0};
    std::atomic<bool> RateReplyMissing{false};
};
