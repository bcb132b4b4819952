// The protocol decoders at the flood rate: J1939 identifier decoding with the address book,
// and ISO-TP reassembly of a diagnostic conversation, each on one core.
#include "protocols/frame_decoder.h"
#include "protocols/j1939.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// The identifier benchmark uses exactly this many frames; for the conversation it is the least
// number.
constexpr int Frames = 100000;

void BM_J1939IdDecode(benchmark::State& state) {
    std::mt19937 rng(1939);
    std::vector<TCanFrame> frames(Frames);
    for (TCanFrame& f : frames) {
        f.Id = rng() & 0x1FFFFFFF;
        f.Dlc = 8;
        for (uint8_t& b : f.Data)
            b = static_cast<uint8_t>(rng());
    }
    // The book is kept across passes, so later passes meet the addresses already noted in the
    // first.
    protocols::j1939::TAddressBook book;
    for (auto _ : state) {
        // Adding up the decoded fields gives them a use, so the compiler cannot drop the decoding.
        // The unsigned sum may wrap, which does no harm.
        uint32_t sum = 0;
        for (const TCanFrame& f : frames) {
            const protocols::j1939::TId id = protocols::j1939::DecodeId(f.Id);
            protocols::j1939::NoteAddressClaim(f, book);
            sum += id.Pgn + id.Source + id.Destination + id.Priority;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["frames_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * Frames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_J1939IdDecode)->Unit(benchmark::kMillisecond);

// A tester asking eight ECUs, each answering with a 62-byte message (a first frame, flow
// control, eight consecutive frames) or a single frame.
std::vector<TCanFrame> Conversation() {
    std::vector<TCanFrame> frames;
    uint32_t tick = 0;
    // Appends one frame, stamped one tick after the previous. Dlc is 8 even for a shorter list,
    // and a list must not exceed the eight data bytes.
    auto frame = [&](uint32_t id, std::initializer_list<uint8_t> data) {
        TCanFrame f;
        f.Id = id;
        f.IsStandard = true;
        f.Dlc = 8;
        std::copy(data.begin(), data.end(), f.Data.begin());
        f.TimeStamp = tick++;
        frames.push_back(f);
    };
    // The size is tested only after a full round of eight ECUs with 13 frames each, 104 in all.
    // The result is 962 rounds or 100,048 frames, and no message is left half sent.
    while (frames.size() < Frames) {
        for (uint32_t ecu = 0; ecu < 8; ++ecu) {
            frame(0x7E0 + ecu, {0x03, 0x22, 0xF1, 0x90});
            // The first frame announces 62 bytes and carries six of them. The other 56 fill
            // exactly eight consecutive frames of seven, numbered 0x21 to 0x28.
            frame(0x7E8 + ecu, {0x10, 62, 0x62, 0xF1, 0x90, 1, 2, 3});
            frame(0x7E0 + ecu, {0x30, 0, 0});
            for (uint8_t s = 1; s <= 8; ++s)
                frame(0x7E8 + ecu, {static_cast<uint8_t>(0x20 | s), 1, 2, 3, 4, 5, 6, 7});
            frame(0x7E0 + ecu, {0x02, 0x01, 0x0C});
            frame(0x7E8 + ecu, {0x04, 0x41, 0x0C, 0x1A, 0xF8});
        }
    }
    return frames;
}

void BM_IsoTpReassembly(benchmark::State& state) {
    const std::vector<TCanFrame> frames = Conversation();
    protocols::TDecoderSettings settings;
    // J1939 decoding is switched off so that its cost does not enter the figure.
    settings.J1939 = false;
    protocols::TFrameDecoder decoder(settings);
    std::vector<protocols::TProtocolMessage> messages;
    std::size_t made = 0;
    for (auto _ : state) {
        for (const TCanFrame& f : frames) {
            decoder.Feed(f, messages);
            // Emptying the list as messages appear keeps it small, and clear() keeps its storage
            // for the next one.
            if (!messages.empty()) {
                made += messages.size();
                messages.clear();
            }
        }
    }
    benchmark::DoNotOptimize(made);
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) *
                                                            static_cast<double>(frames.size()),
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IsoTpReassembly)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
