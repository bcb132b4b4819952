// The link under stress: a 1 ms periodic entry keeps the line to the simulated adapter busy
// while the adapter asks for an on-request answer 100 times; the figures are the time from
// the request leaving the adapter's queue to the answer arriving back (median and worst)
// and the growth of resident memory over the run beyond the trace's own entries.
//
// The same on a paced line: the simulator also takes the engine's bytes no faster than the
// 115200-baud line carries them, so that what the engine writes beyond the line's pace waits
// in the port's output buffer, ahead of the answer, as on a real line.
//
// Each run lasts PELMORA_BENCH_STRESS_SECONDS (60 s by default; 300 for the five-minute run).
#include "bench/bench_support.h"
#include "engine/pelmora_manager.h"
#include "tools/adapter_sim.h"
#include "transmit/periodic_send_thread.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ResidentMb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident * ::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void MeasureAnswers(benchmark::State& state, bool pacedLine) {
    const double seconds = bench::EnvSeconds("PELMORA_BENCH_STRESS_SECONDS", 60);
    constexpr int Requests = 100;
    constexpr uint32_t AnswerId = 0x7E8;
    for (auto _ : state) {
        bench::TTempProgramDir dir;
        TAdapterSimOptions options; // sends paced at 115200 baud
        options.KeepReceived = false;
        options.KeepSentFrames = false;
        options.PacedInput = pacedLine;
        TAdapterSimulator sim(options);
        std::mutex lock;
        std::condition_variable answered;
        int answers = 0;
        Clock::time_point answeredAt;
        sim.SetOnReceived([&](const TSimPacket& packet) {
            if (packet.IsService || packet.Frame.Id != AnswerId)
                return;
            std::lock_guard guard(lock);
            ++answers;
            answeredAt = Clock::now();
            answered.notify_all();
        });
        std::string error;
        if (!dir.Ok() || !sim.Start(&error)) {
            state.SkipWithError(("simulator: " + error).c_str());
            return;
        }
        TPelmoraManager engine(false);
        engine.Settings().Rate = 500000;
        for (int type : {1, 2}) {
            auto item = std::make_unique<TCanSendItem>();
            item->SendType = type;
            item->Period = 1;
            item->Active = true;
            item->Frame.Id = type == 1 ? 0x100 : AnswerId;
            item->Frame.Dlc = 8;
            item->Frame.IsStandard = true;
            engine.SendList().Add(std::move(item));
        }
        if (!engine.OpenPort(sim.GetPortName()) || !engine.Start()) {
            state.SkipWithError("the channel did not open");
            return;
        }
        TPeriodicSendThread periodic(&engine.SendList(), false);
        std::this_thread::sleep_for(std::chrono::seconds(1)); // the line fills, memory settles
        const double rssStart = ResidentMb();
        const int tracedStart = engine.TraceList().GetCount();
        const auto started = Clock::now();
        const auto gap = std::chrono::duration<double>(seconds / Requests);
        TCanFrame request;
        request.Id = AnswerId;
        request.IsRequest = true;
        request.IsStandard = true;
        std::vector<double> latencyMs;
        for (int i = 0; i < Requests; ++i) {
            std::this_thread::sleep_until(
                started + std::chrono::duration_cast<Clock::duration>(gap * (i + 1)) -
                std::chrono::milliseconds(500));
            const auto asked = Clock::now();
            sim.InjectFrame(request, false);
            std::unique_lock guard(lock);
            if (!answered.wait_for(guard, std::chrono::seconds(30),
                                   [&] { return answers == i + 1; })) {
                latencyMs.push_back(30000);
                break;
            }
            latencyMs.push_back(
                std::chrono::duration<double, std::milli>(answeredAt - asked).count());
        }
        const double rssEnd = ResidentMb();
        // The trace keeps every frame by design (its memory per entry has its own figure);
        // what grows beyond it would be the send path's.
        const double traceMb = static_cast<double>(engine.TraceList().GetCount() - tracedStart) *
                               sizeof(TPelmoraTraceItem) / (1024.0 * 1024.0);
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        const TLinkStateSnapshot link = engine.LinkState();
        periodic.Terminate();
        engine.Stop();
        engine.ClosePort();
        state.SetIterationTime(elapsed);
        state.counters["median_ms"] = bench::Percentile(latencyMs, 0.5);
        state.counters["worst_ms"] = *std::max_element(latencyMs.begin(), latencyMs.end());
        state.counters["rss_growth_mb"] = rssEnd - rssStart - traceMb;
        state.counters["trace_mb"] = traceMb;
        state.counters["seconds"] = elapsed;
        state.counters["frames_per_s"] = static_cast<double>(link.FramesWritten) / (elapsed + 1);
    }
}
void AnswersBesideAOneMsPeriodicEntry(benchmark::State& state) {
    MeasureAnswers(state, false);
}
BENCHMARK(AnswersBesideAOneMsPeriodicEntry)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void PacedLineAnswersBesideAOneMsPeriodicEntry(benchmark::State& state) {
    MeasureAnswers(state, true);
}
BENCHMARK(PacedLineAnswersBesideAOneMsPeriodicEntry)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
