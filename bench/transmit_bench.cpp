// Timing of the transmit side, end to end against the simulated adapter over a
// pseudo-terminal, with the channel's periodic send thread running as the window runs it:
//   - PeriodicInterval: the intervals between the frames of one 10 ms periodic entry as the
//     adapter receives them (median, 99th percentile);
//   - RemoteAnswer: from the adapter writing a remote frame to its receiving the answer of
//     the matching on-request entry. This covers the adapter's write, the reader, the
//     dispatch, the send thread and the adapter's read: an upper bound of the engine's part.
//     busy:0 on a quiet bus; busy:1 on a line busy at its limit (the simulator's paced
//     flood), where the remote frame also waits for the packet on the wire before it and
//     the reader lets packets gather.
// PELMORA_PERIODIC_SECONDS sets the length of the periodic run (default 4 s).
#include "bench/bench_support.h"
#include "engine/pelmora_manager.h"
#include "tools/adapter_sim.h"
#include "transmit/periodic_send_thread.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A temporary program directory, a simulator, and an engine with its channel open and the
// channel's periodic send thread running.
struct TOpenChannel {
    bench::TTempProgramDir Dir;
    std::unique_ptr<TAdapterSimulator> Sim;
    std::unique_ptr<TPelmoraManager> Manager;
    std::unique_ptr<TPeriodicSendThread> Periodic;
    bool Ok = false;

    // `prepare` fills the transmit list before the channel opens; `onReceived` sees every
    // packet the adapter receives.
    template <class Prepare>
    TOpenChannel(const TAdapterSimOptions& options, Prepare prepare,
                 TAdapterSimulator::PacketHandler onReceived) {
        if (!Dir.Ok())
            return;
        Sim = std::make_unique<TAdapterSimulator>(options);
        Sim->SetOnReceived(std::move(onReceived));
        if (!Sim->Start())
            return;
        Manager = std::make_unique<TPelmoraManager>(false);
        Manager->Settings().Rate = 250000;
        prepare(Manager->SendList());
        Periodic = std::make_unique<TPeriodicSendThread>(&Manager->SendList(), true);
        Ok = Manager->OpenPort(Sim->GetPortName()) && Manager->Start();
        if (Ok)
            Periodic->Resume();
    }

    ~TOpenChannel() {
        if (Periodic)
            Periodic->Terminate();
        if (Manager) {
            Manager->Stop();
            Manager->ClosePort();
        }
        Periodic.reset();
        Manager.reset();
        Sim.reset();
    }

    void StopEngine() {
        Periodic->Pause();
        Manager->Stop();
    }
};

// Arrival times at the adapter of the frames with one identifier.
class TArrivals {
public:
    explicit TArrivals(uint32_t id) : Id(id) {}

    void OnPacket(const TSimPacket& packet) {
        if (packet.IsService || packet.Frame.IsRequest || packet.Frame.Id != Id)
            return;
        {
            std::lock_guard guard(Lock);
            Times.push_back(Clock::now());
        }
        Changed.notify_all();
    }
    size_t Count() {
        std::lock_guard guard(Lock);
        return Times.size();
    }
    // Waits at most `seconds` for more than `count` arrivals; the time of arrival `count`.
    bool WaitBeyond(size_t count, double seconds, Clock::time_point& at) {
        std::unique_lock guard(Lock);
        if (!Changed.wait_for(guard, std::chrono::duration<double>(seconds),
                              [&] { return Times.size() > count; }))
            return false;
        at = Times[count];
        return true;
    }
    std::vector<Clock::time_point> Snapshot() {
        std::lock_guard guard(Lock);
        return Times;
    }

private:
    uint32_t Id;
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<Clock::time_point> Times;
};

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// One active periodic entry of 10 ms; the intervals between its frames as the adapter
// receives them.
void BM_PeriodicInterval(benchmark::State& state) {
    constexpr uint32_t Id = 0x10A;
    const double measure = bench::EnvSeconds("PELMORA_PERIODIC_SECONDS", 4);
    for (auto _ : state) {
        TArrivals arrivals(Id);
        TAdapterSimOptions options;
        options.KeepReceived = false;
        TOpenChannel channel(
            options,
            [](TCanSendList& list) {
                auto item = std::make_unique<TCanSendItem>();
                item->SendType = 1;
                item->Active = true;
                item->SetPeriod(10);
                item->Frame.Id = Id;
                item->Frame.Dlc = 8;
                list.Add(std::move(item));
            },
            [&](const TSimPacket& packet) { arrivals.OnPacket(packet); });
        if (!channel.Ok) {
            state.SkipWithError("the channel did not open");
            return;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(measure));
        channel.StopEngine();
        auto times = arrivals.Snapshot();
        std::vector<double> intervals;
        for (size_t i = 2; i < times.size(); ++i) // the first one goes out at the opening
            intervals.push_back(Ms(times[i] - times[i - 1]));
        state.SetIterationTime(measure);
        state.counters["intervals"] = static_cast<double>(intervals.size());
        state.counters["median_ms"] = bench::Percentile(intervals, 0.5);
        state.counters["p99_ms"] = bench::Percentile(intervals, 0.99);
        state.counters["max_ms"] = bench::Percentile(intervals, 1.0);
    }
}
BENCHMARK(BM_PeriodicInterval)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// An active on-request entry; the adapter writes a remote frame of its identifier and waits
// for the answer.
void BM_RemoteAnswer(benchmark::State& state) {
    constexpr uint32_t Id = 0x321;
    constexpr int Rounds = 300;
    for (auto _ : state) {
        TArrivals answers(Id);
        const bool busy = state.range(0) != 0;
        TAdapterSimOptions options;
        options.Paced = busy;
        options.KeepReceived = false;
        options.KeepSentFrames = false;
        TOpenChannel channel(
            options,
            [](TCanSendList& list) {
                auto item = std::make_unique<TCanSendItem>();
                item->SendType = 2;
                item->Active = true;
                item->Frame.Id = Id;
                item->Frame.IsStandard = true;
                item->Frame.Dlc = 2;
                list.Add(std::move(item));
            },
            [&](const TSimPacket& packet) { answers.OnPacket(packet); });
        if (!channel.Ok) {
            state.SkipWithError("the channel did not open");
            return;
        }
        if (busy)
            channel.Sim->SetTraffic(TAdapterSimOptions::TTraffic::Flood);
        TCanFrame remote;
        remote.Id = Id;
        remote.IsRequest = true;
        remote.IsStandard = true;
        std::vector<double> latencies;
        int missed = 0;
        for (int round = 0; round < Rounds; ++round) {
            size_t before = answers.Count();
            auto t0 = Clock::now();
            channel.Sim->InjectFrame(remote, false);
            Clock::time_point at;
            if (answers.WaitBeyond(before, 1.0, at))
                latencies.push_back(Ms(at - t0));
            else
                ++missed;
            // Rounds apart, so that each finds both threads asleep, as a remote frame on a
            // quiet bus does.
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        channel.StopEngine();
        state.SetIterationTime(1);
        state.counters["answers"] = static_cast<double>(latencies.size());
        state.counters["missed"] = missed;
        state.counters["median_ms"] = bench::Percentile(latencies, 0.5);
        state.counters["p99_ms"] = bench::Percentile(latencies, 0.99);
        state.counters["worst_ms"] = bench::Percentile(latencies, 1.0);
    }
}
BENCHMARK(BM_RemoteAnswer)
    ->ArgName("busy")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
