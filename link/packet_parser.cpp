#include "link/packet_parser.h"

#include <utility>

void TPelmoraPacketBuffer::ReadWindow(std::array<uint8_t, WindowSize>& out) const {
    int32_t n = 0;
    for (int32_t i = Oldest; i < WindowSize; ++i)
        out[n++] = Ring[i];
    for (int32_t i = 0; i < Oldest; ++i)
        out[n++] = Ring[i];
}

TPelmoraLinkCounters TPelmoraPacketParser::GetCounters() const {
    for (;;) {
        const uint64_t before = Sequence.load(std::memory_order_acquire);
        TPelmoraLinkCounters counters;
        counters.Packets = PacketCount.load(std::memory_order_relaxed);
        counters.ChecksumErrors = ChecksumErrorCount.load(std::memory_order_relaxed);
        counters.Resyncs = ResyncCount.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1u) == 0 && Sequence.load(std::memory_order_relaxed) == before)
            return counters;
    }
}

void TPelmoraPacketParser::GuardedHandler::Set(FrameHandler handler) {
    {
        std::lock_guard guard(Lock);
        std::swap(Handler, handler);
    }
    // The old handler is destroyed here, outside the lock.
}

void TPelmoraPacketParser::GuardedHandler::Call(const TCanFrame& frame) {
    std::lock_guard guard(Lock);
    if (Handler)
        Handler(frame);
}

bool TPelmoraPacketParser::TryPacket() {
    // Most windows are rejected on their first byte; look at the ring in place first.
    if (Buffer.At(0) != 0xAA || Buffer.At(1) != 0xAA || Buffer.At(19) != 0x55 ||
        Buffer.At(20) != 0x55)
        return false;

    std::array<uint8_t, TPelmoraPacketBuffer::WindowSize> w;
    Buffer.ReadWindow(w);
    const uint8_t* p = w.data() + 2;
    uint8_t sum = 0;
    for (int i = 0; i < 16; ++i)
        sum = static_cast<uint8_t>(sum + p[i]);
    if (sum != w[18]) {
        Increment(ChecksumErrorCount);
        return false;
    }

    Frame.Id = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    for (int i = 0; i < 8; ++i)
        Frame.Data[i] = p[4 + i];
    Frame.Dlc = p[12];
    Frame.IsStandard = p[14] == 0;
    Frame.IsRequest = p[15] == 1;
    const platform::TArrivalTime time = Clock.PacketEnd(Fed);
    Frame.SetTime(time.Tick, time.TickUs, time.WallUs);
    Increment(PacketCount);
    if (Skipping) {
        Skipping = false;
        Increment(ResyncCount);
    }

    if (p[13] == 0xFF)
        OnServiceFrame.Call(Frame);
    else
        OnFrame.Call(Frame);
    return true;
}
