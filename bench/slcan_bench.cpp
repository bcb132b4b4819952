// The slcan gateway: frames per second through it both ways with nothing lost, the latency
// from the adapter's write to the host's read, and the gateway's CPU time at the line's
// limit and under a flood. In-process: the simulated adapter (unpaced, as fast as its
// pseudo-terminal takes the bytes, unless told otherwise), the engine, the bridge, the
// gateway's pseudo-terminal and a host that reads it raw. The CPU figures leave out the
// simulator's threads and the host's, which are other programs in real use.
#include "bench_support.h"
#include "engine/pelmora_manager.h"
#include "gateway/slcan_bridge.h"
#include "gateway/slcan_pty.h"
#include "session/channel_session.h"
#include "tools/adapter_sim.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// A host on the gateway's pseudo-terminal. A thread reads everything and counts frame
// lines, noting the time of the read that completed each.
class THost {
public:
    explicit THost(const std::string& device) {
        Fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (Fd < 0)
            return;
        termios tio{};
        tcgetattr(Fd, &tio);
        cfmakeraw(&tio);
        tcsetattr(Fd, TCSANOW, &tio);
        Reader = std::thread([this] { ReadLoop(); });
    }
    ~THost() {
        Ending = true;
        if (Reader.joinable())
            Reader.join();
        if (Fd >= 0)
            ::close(Fd);
    }

    bool Ok() const { return Fd >= 0; }

    void Write(const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::write(Fd, text.data() + done, text.size() - done);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }

    uint64_t FrameLines() const { return Lines.load(); }
    // CPU time of the host's reader thread so far.
    double CpuSeconds() const { return Cpu.load(); }
    uint64_t Answers() const { return AnswerCount.load(); }
    Clock::time_point LastLineAt() const {
        return Clock::time_point(Clock::duration(LastAt.load()));
    }

    // Waits until `frames` frame lines came; false after `seconds`.
    bool WaitLines(uint64_t frames, double seconds) {
        auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(seconds));
        while (Lines.load() < frames) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return true;
    }

private:
    void ReadLoop() {
        char buffer[65536];
        bool lineStart = true;
        bool isFrame = false;
        while (!Ending.load()) {
            pollfd p{Fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            ssize_t n = ::read(Fd, buffer, sizeof buffer);
            auto now = Clock::now();
            uint64_t lines = 0;
            uint64_t answers = 0;
            for (ssize_t i = 0; i < n; ++i) {
                char c = buffer[i];
                if (lineStart) {
                    isFrame = c == 't' || c == 'T' || c == 'r' || c == 'R';
                    lineStart = false;
                }
                if (c == '\r' || c == '\a') {
                    if (isFrame)
                        ++lines;
                    else
                        ++answers;
                    lineStart = true;
                    isFrame = false;
                }
            }
            if (lines) {
                LastAt = now.time_since_epoch().count();
                Lines += lines;
                if (KeepLineTimes) {
                    std::lock_guard guard(TimesLock);
                    LineTimes.insert(LineTimes.end(), lines, now);
                }
            }
            AnswerCount += answers;
            Cpu = bench::ThreadCpuSeconds();
        }
        Cpu = bench::ThreadCpuSeconds();
    }

    int Fd = -1;
    std::thread Reader;
    std::atomic<bool> Ending{false};
    std::atomic<uint64_t> Lines{0};
    std::atomic<uint64_t> AnswerCount{0};
    std::atomic<Clock::duration::rep> LastAt{0};
    std::atomic<double> Cpu{0};

public:
    // Set before the first frame line: the time of the read that completed each line.
    bool KeepLineTimes = false;
    std::vector<Clock::time_point> TakeLineTimes() {
        std::lock_guard guard(TimesLock);
        return LineTimes;
    }

private:
    std::mutex TimesLock;
    std::vector<Clock::time_point> LineTimes;
};

// Simulator, engine, bridge and pseudo-terminal, with the channel opened by the host.
struct TGateway {
    explicit TGateway(TAdapterSimOptions simOptions) {
        Sim = std::make_unique<TAdapterSimulator>(simOptions);
        if (!Dir.Ok() || !Sim->Start())
            return;
        Manager = std::make_unique<TChannelSession>(std::make_unique<TPelmoraManager>(false));
        Manager->PortName = Sim->GetPortName();
        TSlcanBridgeOptions options;
        Bridge = std::make_unique<TSlcanBridge>(*Manager, options);
        Pty = std::make_unique<TSlcanPty>(*Bridge);
        if (!Pty->Start(""))
            return;
        Host = std::make_unique<THost>(Pty->DevicePath());
        if (!Host->Ok())
            return;
        Host->Write("S5\rO\r");
        auto deadline = Clock::now() + std::chrono::seconds(5);
        while (Host->Answers() < 2 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Ok = Bridge->IsOpen();
    }
    ~TGateway() {
        Host.reset();
        Pty.reset();
        Bridge.reset();
        Manager.reset();
        Sim.reset();
    }

    bench::TTempProgramDir Dir; // first made, last removed
    std::unique_ptr<TAdapterSimulator> Sim;
    std::unique_ptr<TChannelSession> Manager;
    std::unique_ptr<TSlcanBridge> Bridge;
    std::unique_ptr<TSlcanPty> Pty;
    std::unique_ptr<THost> Host;
    bool Ok = false;
};

// Adapter to host: a flood of 8-byte frames from the simulator.
void BM_SlcanToHost(benchmark::State& state) {
    constexpr uint64_t Frames = 200000;
    for (auto _ : state) {
        TAdapterSimOptions options;
        options.Paced = false;
        options.KeepReceived = false;
        options.KeepSentFrames = false;
        options.MaxFrames = Frames;
        TGateway gateway(options);
        if (!gateway.Ok) {
            state.SkipWithError("the gateway did not open the channel");
            return;
        }
        auto t0 = Clock::now();
        gateway.Sim->SetTraffic(TAdapterSimOptions::TTraffic::Flood);
        gateway.Host->WaitLines(Frames, 60);
        // Wait also for the simulator, which may have written frames the engine has not
        // passed on yet.
        gateway.Sim->WaitForSent(Frames, 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        double seconds = Ms(gateway.Host->LastLineAt() - t0) / 1000;
        uint64_t got = gateway.Host->FrameLines();
        state.SetIterationTime(seconds > 0 ? seconds : 1);
        state.counters["frames"] = static_cast<double>(got);
        state.counters["frames_per_s"] = seconds > 0 ? static_cast<double>(got) / seconds : 0;
        state.counters["lost"] = static_cast<double>(gateway.Sim->GetFramesSent() - got);
        state.counters["dropped"] = static_cast<double>(gateway.Bridge->DroppedFrames());
    }
}
BENCHMARK(BM_SlcanToHost)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Host to adapter: the host writes frame commands as fast as its pseudo-terminal takes
// them; the time runs until the simulator has received the last.
void BM_SlcanFromHost(benchmark::State& state) {
    constexpr uint64_t Frames = 100000;
    for (auto _ : state) {
        TAdapterSimOptions options;
        options.Paced = false;
        options.KeepSentFrames = false;
        TGateway gateway(options);
        if (!gateway.Ok) {
            state.SkipWithError("the gateway did not open the channel");
            return;
        }
        gateway.Sim->WaitForReceived(2, 2000); // the opening's two packets
        std::string commands;
        char line[32];
        for (uint64_t i = 0; i < Frames; ++i) {
            std::snprintf(line, sizeof line, "t%03X8%016llX\r", static_cast<unsigned>(i & 0x7FF),
                          static_cast<unsigned long long>(i));
            commands += line;
        }
        auto t0 = Clock::now();
        std::thread writer([&] { gateway.Host->Write(commands); });
        bool all = gateway.Sim->WaitForReceived(2 + Frames, 60000);
        auto t1 = Clock::now();
        writer.join();
        // Every frame intact and in order.
        uint64_t intact = 0;
        uint64_t next = 0;
        for (const auto& p : gateway.Sim->GetReceivedPackets()) {
            if (p.IsService)
                continue;
            uint64_t counter = 0;
            for (int b = 0; b < 8; ++b)
                counter = counter << 8 | p.Frame.Data[b];
            if (counter == next && p.Frame.Id == (next & 0x7FF) && p.Frame.IsStandard &&
                p.Frame.Dlc == 8)
                ++intact;
            ++next;
        }
        double seconds = Ms(t1 - t0) / 1000;
        state.SetIterationTime(seconds);
        state.counters["frames"] = static_cast<double>(intact);
        state.counters["frames_per_s"] = all ? static_cast<double>(intact) / seconds : 0;
        state.counters["lost"] = static_cast<double>(Frames - intact);
    }
}
BENCHMARK(BM_SlcanFromHost)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One frame at a time on a quiet bus: from the simulator's write to the host's read.
void BM_SlcanLatency(benchmark::State& state) {
    constexpr int Rounds = 1000;
    for (auto _ : state) {
        TAdapterSimOptions options;
        options.Paced = false;
        options.KeepSentFrames = false;
        TGateway gateway(options);
        if (!gateway.Ok) {
            state.SkipWithError("the gateway did not open the channel");
            return;
        }
        TCanFrame frame;
        frame.Id = 0x123;
        frame.IsStandard = true;
        frame.Dlc = 8;
        std::vector<double> latencies;
        int missed = 0;
        for (int round = 0; round < Rounds; ++round) {
            uint64_t before = gateway.Host->FrameLines();
            auto t0 = Clock::now();
            gateway.Sim->InjectFrame(frame, false);
            if (gateway.Host->WaitLines(before + 1, 1.0))
                latencies.push_back(Ms(gateway.Host->LastLineAt() - t0));
            else
                ++missed;
            // Rounds apart, so that each finds every thread asleep.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        state.SetIterationTime(1);
        state.counters["rounds"] = static_cast<double>(latencies.size());
        state.counters["missed"] = missed;
        state.counters["median_ms"] = bench::Percentile(latencies, 0.5);
        state.counters["p99_ms"] = bench::Percentile(latencies, 0.99);
    }
}
BENCHMARK(BM_SlcanLatency)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The gateway's CPU time while the adapter sends 8-byte frames back to back: paced at the
// 115200-baud line (about 548 frames per second, Arg 0) or as fast as the pseudo-terminals
// take them (Arg 1), for a few seconds each, the host reading everything.
void BM_SlcanCpu(benchmark::State& state) {
    const bool flood = state.range(0) != 0;
    const double seconds = bench::EnvSeconds("PELMORA_BENCH_SLCAN_CPU_SECONDS", flood ? 5 : 20);
    for (auto _ : state) {
        TAdapterSimOptions options;
        options.Paced = !flood;
        options.KeepReceived = false;
        options.KeepSentFrames = !flood; // for the latency at the line's limit
        TGateway gateway(options);
        if (!gateway.Ok) {
            state.SkipWithError("the gateway did not open the channel");
            return;
        }
        gateway.Host->KeepLineTimes = !flood;
        gateway.Sim->SetTraffic(TAdapterSimOptions::TTraffic::Flood);
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // under way
        const uint64_t lines0 = gateway.Host->FrameLines();
        const double cpu0 = bench::ProcessCpuSeconds();
        const double sim0 = gateway.Sim->GetThreadCpuSeconds();
        const double host0 = gateway.Host->CpuSeconds();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double elapsed = Ms(Clock::now() - t0) / 1000;
        const double cpu = bench::ProcessCpuSeconds() - cpu0 -
                           (gateway.Sim->GetThreadCpuSeconds() - sim0) -
                           (gateway.Host->CpuSeconds() - host0);
        const auto frames = static_cast<double>(gateway.Host->FrameLines() - lines0);
        state.SetIterationTime(elapsed);
        state.counters["frames_per_s"] = frames / elapsed;
        state.counters["cpu_percent"] = 100.0 * cpu / elapsed;
        state.counters["cpu_us_per_frame"] = frames > 0 ? 1e6 * cpu / frames : 0;
        state.counters["dropped"] = static_cast<double>(gateway.Bridge->DroppedFrames());
        if (!flood) {
            // Line n of the host is the simulator's frame n: from its write to the host's read.
            gateway.Sim->SetTraffic(TAdapterSimOptions::TTraffic::None);
            const std::vector<int64_t> written = gateway.Sim->GetSentWrittenUs();
            const std::vector<Clock::time_point> read = gateway.Host->TakeLineTimes();
            std::vector<double> latencies;
            for (std::size_t n = 0; n < std::min(written.size(), read.size()); ++n) {
                const auto readUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                        read[n].time_since_epoch())
                                        .count();
                latencies.push_back(static_cast<double>(readUs - written[n]) / 1000.0);
            }
            state.counters["latency_median_ms"] = bench::Percentile(latencies, 0.5);
            state.counters["latency_p99_ms"] = bench::Percentile(latencies, 0.99);
        }
    }
}
BENCHMARK(BM_SlcanCpu)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
