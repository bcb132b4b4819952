#include "link/line_clock.h"

#include <algorithm>

namespace {

// Microseconds from `from` to `to` on the monotonic clock (the tick wraps at 2^32 ms).
int64_t UsBetween(const platform::TArrivalTime& from, const platform::TArrivalTime& to) {
    return static_cast<int64_t>(static_cast<int32_t>(to.Tick - from.Tick)) * 1000 +
           (static_cast<int64_t>(to.TickUs) - static_cast<int64_t>(from.TickUs));
}

// `time` moved `us` microseconds earlier on both clocks.
platform::TArrivalTime Earlier(const platform::TArrivalTime& time, int64_t us) {
    if (us <= 0)
        return time;
    const int64_t sub = static_cast<int64_t>(time.TickUs) - us;
    const int64_t ticks = sub >= 0 ? 0 : (-sub + 999) / 1000;
    platform::TArrivalTime earlier;
    earlier.Tick = time.Tick - static_cast<uint32_t>(ticks);
    earlier.TickUs = static_cast<uint16_t>(sub + ticks * 1000);
    earlier.WallUs = time.WallUs - us;
    return earlier;
}

} // namespace

void TLineClock::SetLine(uint32_t baudRate, std::size_t chunk) {
    ByteNs = baudRate > 0 ? 10'000'000'000LL / baudRate : 0;
    Chunk = chunk;
    Reset();
}

void TLineClock::Reset() {
    Paced = true;
    HavePrevious = false;
    PreviousFull = false;
    SinceDrained = 0;
    InRun = false;
    RunBytes = 0;
    ReadBytes = 0;
    EndBeforeUs = 0;
    ReadStart = 0;
    HaveStamp = false;
    LastEnd = 0;
    LastBytes = 0;
    WholePackets = true;
}

int64_t TLineClock::BusyUs() const {
    return IsPaced() && InRun ? UsBetween(RunFrom, Read) : 0;
}

void TLineClock::BeginRead(const platform::TArrivalTime& time, std::size_t bytes, bool gathered) {
    ReadStart += ReadBytes;
    Read = time;
    ReadBytes = bytes;
    EndBeforeUs = 0;
    const bool drainedBefore = HavePrevious && !PreviousFull;
    if (ReadStart != LastEnd)
        WholePackets = false; // the read before ended within a packet
    // Whole packets come at once: the first of a read may have ended just after the read
    // before, its bytes on the line before it; bytes that come as they leave the line
    // cannot have.
    const int64_t slackUs = WholePackets ? BusySlackUs : ByteSlackUs;
    const uint64_t firstBytes = WholePackets ? LastBytes : 0;
    if (ByteNs > 0 && Paced && HavePrevious) {
        if (!PreviousFull) {
            SinceDrained = 0;
            DrainedAt = Previous;
        }
        SinceDrained += bytes;
        if (SinceDrained > UnpacedSlackBytes &&
            LineUs(SinceDrained - UnpacedSlackBytes) > UsBetween(DrainedAt, time))
            Paced = false;
    }
    if (IsPaced() && drainedBefore) {
        // How long the line was quiet since the read before, as far as this read tells.
        const int64_t quiet = UsBetween(Previous, time) - LineUs(bytes);
        if (gathered && HaveStamp && UsBetween(RunFrom, time) >= MinBusyUs && InRun) {
            // Busy: the bytes follow the last packet without a pause, but end no earlier
            // than they could have after the read before (the first of them may have come
            // whole, as one packet, at once after it).
            const int64_t following =
                UsBetween(LastStamp, time) - LineUs(ReadStart + bytes - LastEnd);
            const int64_t earliest = std::max<int64_t>(quiet + LineUs(firstBytes), 0);
            EndBeforeUs = std::clamp<int64_t>(following, 0, earliest);
        } else if (gathered && quiet > 0) {
            EndBeforeUs = quiet / 2;
        }
        if (!InRun) {
            InRun = true;
            RunFrom = Previous;
            RunBytes = 0;
        }
        RunBytes += bytes;
        if (UsBetween(RunFrom, time) - LineUs(RunBytes) > slackUs)
            InRun = false; // a pause: a new run may begin from this read
    } else {
        InRun = false;
    }
    HavePrevious = true;
    PreviousFull = Chunk > 0 && bytes >= Chunk;
    Previous = time;
}

platform::TArrivalTime TLineClock::PacketEnd(std::size_t fed) {
    const uint64_t end = ReadStart + fed;
    platform::TArrivalTime stamp = Read;
    if (IsPaced()) {
        const std::size_t after = fed < ReadBytes ? ReadBytes - fed : 0;
        int64_t before = EndBeforeUs + LineUs(after);
        if (HaveStamp) {
            // Not before the last packet's end plus this packet's time on the line, nor
            // after the read.
            const int64_t lastBefore = UsBetween(LastStamp, Read);
            const int64_t earliestBefore = lastBefore - LineUs(end - LastEnd);
            before = std::min(before, std::max<int64_t>(earliestBefore, 0));
        }
        stamp = Earlier(Read, before);
    }
    HaveStamp = true;
    LastStamp = stamp;
    LastBytes = end - LastEnd;
    LastEnd = end;
    return stamp;
}
