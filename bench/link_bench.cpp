// Throughput of the wire layer: bytes per second through the packet parser, packets per
// second through the encoder. And the engine against the simulated adapter over a
// pseudo-terminal: frames per second taken from a flood with nothing lost, and the CPU
// share of the process (engine and simulator together) at the line's limit and idle.
#include "engine/pelmora_manager.h"
#include "link/packet_parser.h"
#include "link/wire_packets.h"
#include "platform/program_dir.h"
#include "tools/adapter_sim.h"

#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Frame packets with data full of framing values, so the escapes are exercised, and a few
// stray bytes between them.
std::vector<uint8_t> MakeStream(int packets) {
    // The fixed seed gives the same stream on every run, so figures from different runs can be
    // compared.
    std::mt19937 rng(7);
    const uint8_t framing[3] = {0xA5, 0xAA, 0x55};
    std::vector<uint8_t> stream;
    TCanSettings settings;
    for (int n = 0; n < packets; ++n) {
        TCanFrame frame;
        frame.Id = rng() & 0x1FFFFFFF;
        frame.Dlc = static_cast<int32_t>(rng() % 9);
        // All eight bytes are filled whatever Dlc is. About one in four is drawn from the framing
        // values on purpose, far more than random data would give.
        for (auto& b : frame.Data)
            b = rng() % 4 == 0 ? framing[rng() % 3] : static_cast<uint8_t>(rng());
        settings.Mode = static_cast<uint8_t>(rng() % 2);
        TPelmoraPacketFrame packet(frame, settings);
        // Only the first GetSize() bytes of the buffer belong to the packet, and the size has to
        // be asked for each packet.
        stream.insert(stream.end(), packet.Bytes.begin(), packet.Bytes.begin() + packet.GetSize());
        // A stray byte follows packets 0, 8, 16 and so on, so 4096 packets carry 512 of them. The
        // last packet, number 4095, has none, and the stream ends on a packet boundary.
        if (n % 8 == 0)
            stream.push_back(0x01);
    }
    return stream;
}

// One parser serves all passes and keeps its state between them. This works because the stream
// ends with a whole packet, so the next pass starts at a packet's first byte.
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
    // The rate is built from the frames the parser handed to the callback, not from the packets
    // made, so a packet it failed to recognise would lower the figure.
    state.counters["packets/s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PushByte)->Apply(bench::BestOfHighest);

void BM_EncodeFramePacket(benchmark::State& state) {
    TCanFrame frame;
    frame.Id = 0x1AA;
    frame.Dlc = 8;
    // 0xA5, 0xAA and 0x55 are among the data so that the encoder has framing values to deal with,
    // as in MakeStream.
    frame.Data = {0x11, 0xA5, 0x33, 0xAA, 0x55, 0x66, 0x77, 0x88};
    TCanSettings settings;
    for (auto _ : state) {
        TPelmoraPacketFrame packet(frame, settings);
        benchmark::DoNotOptimize(packet.Bytes.data());
        // Changing the input on each pass keeps the compiler from encoding once and reusing the
        // result.
        ++frame.Data[0];
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeFramePacket);

using Clock = std::chrono::steady_clock;

// The clock adds up the CPU time of all threads in the process, so a share computed from it can
// exceed 1 when several threads are busy at once.
double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A temporary program directory, a simulator and an engine with its channel open.
struct OpenChannel {
    std::string Dir;
    std::unique_ptr<TAdapterSimulator> Sim;
    std::unique_ptr<TPelmoraManager> Manager;
    bool Ok = false;

    // The simulator must run first, because its port name is what the engine opens. An early
    // return leaves Ok false, and the destructor still runs and cleans up whatever was made until
    // then.
    explicit OpenChannel(const TAdapterSimOptions& options) {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/pelmora-bench-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        Dir = pattern;
        platform::SetProgramDir(Dir);
        Sim = std::make_unique<TAdapterSimulator>(options);
        if (!Sim->Start())
            return;
        Manager = std::make_unique<TPelmoraManager>(false);
        Manager->Settings().Rate = 250000;
        Ok = Manager->OpenPort(Sim->GetPortName()) && Manager->Start();
    }
    // Teardown runs against the order of construction: the engine stops and lets go of the port
    // while the simulator still exists, and the directory goes last. Manager is null if the
    // simulator did not start, and Dir is empty if no directory was made.
    ~OpenChannel() {
        if (Manager) {
            Manager->Stop();
            Manager->ClosePort();
        }
        Manager.reset();
        Sim.reset();
        if (!Dir.empty())
            std::filesystem::remove_all(Dir);
    }

    // Adds up the frame counts of the rows, since frames with the same identifier share a row. It
    // needs a Manager, so call it only once Ok is true.
    int64_t TableTotal() {
        int64_t total = 0;
        for (int i = 0; i < Manager->Table().GetCount(); ++i)
            total += Manager->Table().GetItem(i)->Count;
        return total;
    }
};

// Waits until `done` holds, polling every millisecond, at most `seconds`.
template <class F> bool WaitFor(F done, int seconds) {
    // The condition is tested before the deadline, so one that already holds returns true without
    // sleeping.
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void BM_EngineFlood(benchmark::State& state) {
    const auto frames = static_cast<uint64_t>(state.range(0));
    for (auto _ : state) {
        TAdapterSimOptions options;
        options.Traffic = TAdapterSimOptions::TTraffic::Flood;
        options.Paced = false;
        options.MaxFrames = frames;
        options.KeepSentFrames = false;
        OpenChannel channel(options);
        if (!channel.Ok) {
            state.SkipWithError("the channel did not open");
            return;
        }
        auto t0 = Clock::now();
        double cpu0 = ProcessCpuSeconds();
        channel.Sim->WaitForSent(frames, 60000);
        // The engine may still be taking in frames after the last one was sent, so the trace gets
        // up to 5 seconds to catch up. A timeout is not an error here: the missing frames show up
        // in lost_trace.
        WaitFor([&] { return channel.Manager->TraceList().GetCount() >= static_cast<int>(frames); },
                5);
        double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        double cpu = ProcessCpuSeconds() - cpu0;
        uint64_t sent = channel.Sim->GetFramesSent();
        int64_t traced = channel.Manager->TraceList().GetCount();
        // With UseManualTime this value is the reported time, which keeps opening and closing the
        // channel out of it.
        state.SetIterationTime(seconds);
        state.counters["frames/s"] = static_cast<double>(traced) / seconds;
        state.counters["sent"] = static_cast<double>(sent);
        // The subtraction is done on signed values, so a trace longer than the sent count would
        // show as a negative loss and not as a huge number.
        state.counters["lost_trace"] = static_cast<double>(static_cast<int64_t>(sent) - traced);
        state.counters["lost_table"] =
            static_cast<double>(static_cast<int64_t>(sent) - channel.TableTotal());
        state.counters["cpu_share"] = cpu / seconds;
    }
}
BENCHMARK(BM_EngineFlood)
    ->Arg(50000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Paced traffic at the line's limit (21-byte packets at 115200 baud, about 548 per second),
// or no traffic at all, for two seconds with the channel open.
void BM_EngineCpuShare(benchmark::State& state) {
    const bool traffic = state.range(0) != 0;
    for (auto _ : state) {
        TAdapterSimOptions options;
        options.Traffic =
            traffic ? TAdapterSimOptions::TTraffic::Flood : TAdapterSimOptions::TTraffic::None;
        options.Paced = true;
        options.KeepSentFrames = false;
        options.KeepReceived = false;
        OpenChannel channel(options);
        if (!channel.Ok) {
            state.SkipWithError("the channel did not open");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // let the flow settle
        // Frames traced while the flow settled, about 110 in 200 ms at the line's limit, are taken
        // off the count below.
        int traced0 = channel.Manager->TraceList().GetCount();
        auto t0 = Clock::now();
        double cpu0 = ProcessCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        // The measured time is used and not the nominal two seconds, because a sleep may last
        // longer than asked.
        double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        double cpu = ProcessCpuSeconds() - cpu0;
        int traced = channel.Manager->TraceList().GetCount() - traced0;
        state.SetIterationTime(seconds);
        state.counters["frames/s"] = traced / seconds;
        state.counters["cpu_share"] = cpu / seconds;
    }
}
BENCHMARK(BM_EngineCpuShare)
    ->ArgName("traffic")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
