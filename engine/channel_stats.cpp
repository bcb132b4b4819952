#include "engine/channel_stats.h"

#include <algorithm>

uint32_t EstimatedFrameBits(bool isStandard, bool isRequest, int32_t dlc) {
    const uint32_t dataBits = isRequest ? 0 : 8 * static_cast<uint32_t>(std::clamp(dlc, 0, 8));
    // Start of frame, arbitration and control fields, data, CRC: the stuffed part.
    // Standard: 1 + 11 + 1 (RTR) + 1 (IDE) + 1 (r0) + 4 + data + 15.
    // Extended: 1 + 11 + 1 (SRR) + 1 (IDE) + 18 + 1 (RTR) + 2 (r1, r0) + 4 + data + 15.
    const uint32_t stuffed = (isStandard ? 34u : 54u) + dataBits;
    const uint32_t stuffBits = (stuffed - 1) / 4;
    // CRC delimiter, acknowledge slot and delimiter, end of frame, interframe space.
    constexpr uint32_t Tail = 1 + 2 + 7 + 3;
    return stuffed + stuffBits + Tail;
}

TChannelRates RatesBetween(const TChannelStatsSnapshot& before, const TChannelStatsSnapshot& after,
                           double seconds, uint32_t bitRate) {
    TChannelRates rates;
    if (seconds <= 0)
        return rates;
    // A reset between the two (the channel opened anew) counts from zero.
    auto since = [](uint64_t was, uint64_t now) { return now >= was ? now - was : now; };
    rates.InPerSecond = static_cast<double>(since(before.FramesIn, after.FramesIn)) / seconds;
    rates.OutPerSecond = static_cast<double>(since(before.FramesOut, after.FramesOut)) / seconds;
    if (bitRate > 0) {
        const double bits = static_cast<double>(since(before.BitsIn, after.BitsIn) +
                                                since(before.BitsOut, after.BitsOut));
        rates.LoadPercent = 100.0 * bits / seconds / bitRate;
    }
    return rates;
}

void TChannelStats::Reset() {
    for (std::atomic<uint64_t>* counter :
         {&FramesIn, &FramesOut, &BitsIn, &BitsOut, &WriteFailures, &ReadFailures})
        counter->store(0, std::memory_order_relaxed);
    RateReplyMissing.store(false, std::memory_order_relaxed);
}

TChannelStatsSnapshot TChannelStats::Snapshot() const {
    TChannelStatsSnapshot s;
    s.FramesIn = FramesIn.load(std::memory_order_relaxed);
    s.FramesOut = FramesOut.load(std::memory_order_relaxed);
    s.BitsIn = BitsIn.load(std::memory_order_relaxed);
    s.BitsOut = BitsOut.load(std::memory_order_relaxed);
    s.WriteFailures = WriteFailures.load(std::memory_order_relaxed);
    s.ReadFailures = ReadFailures.load(std::memory_order_relaxed);
    s.RateReplyMissing = RateReplyMissing.load(std::memory_order_relaxed);
    return s;
}
