// Throughput of the wire layer: bytes per second through the packet parser, packets per
// second through the encoder.
#include "link/packet_parser.h"
#include "link/wire_packets.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// Frame packets with data full of framing values, so the escapes are exercised, and a few
// stray bytes between them.
std::vector<uint8_t> MakeStream(int packets) {
    std::mt19937 rng(7);
    const uint8_t framing[3] = {0xA5, 0xAA, 0x55};
    std::vector<uint8_t> stream;
    TCanSettings settings;
    for (int n = 0; n < packets; ++n) {
        TCanFrame frame;
        frame.Id = rng() & 0x1FFFFFFF;
        frame.Dlc = static_cast<int32_t>(rng() % 9);
        for (auto& b : frame.Data)
            b = rng() % 4 == 0 ? framing[rng() % 3] : static_cast<uint8_t>(rng());
        settings.Mode = static_cast<uint8_t>(rng() % 2);
        TPelmoraPacketFrame packet(frame, settings);
        stream.insert(stream.end(), packet.Bytes.begin(), packet.Bytes.begin() + packet.GetSize());
        if (n % 8 == 0)
            stream.push_back(0x01);
    }
    return stream;
}

void BM_PushByte(benchmark::State& state) {
    const auto stream = MakeStream(4096);
    TPelmoraPacketParser parser;
    uint64_t frames = 0;
    parser.SetOnFrame([&frames](const TCanFrame&) { ++frames; });
    for (auto _ : state) {
        for (uint8_t b : stream)
            parser.PushByte(b);
    }
    benchmark::DoNotOptimize(frames);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.counters["packets/s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PushByte);

void BM_EncodeFramePacket(benchmark::State& state) {
    TCanFrame frame;
    frame.Id = 0x1AA;
    frame.Dlc = 8;
    frame.Data = {0x11, 0xA5, 0x33, 0xAA, 0x55, 0x66, 0x77, 0x88};
    TCanSettings settings;
    for (auto _ : state) {
        TPelmoraPacketFrame packet(frame, settings);
        benchmark::DoNotOptimize(packet.Bytes.data());
        ++frame.Data[0];
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeFramePacket);

} // namespace

BENCHMARK_MAIN();
