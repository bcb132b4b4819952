// The adapter engine against the simulated adapter over a pseudo-terminal:
//  - Flood: frames per second the engine takes from a simulator that writes as fast as the
//    pseudo-terminal takes the bytes, in large writes (so that the engine, not the
//    simulator, is the limit), with every frame counted on both sides (simulator, trace
//    list, receive table): lost_trace and lost_table must be 0.
//  - LineLimit: the engine's CPU share with the simulator paced like a 115200-baud line
//    (10 bits per byte, about 548 frames per second of 21 bytes).
//  - Idle: the engine's CPU share with the channel open and no traffic.
//  - RecordAtLineLimit: a trace recorder (candump log) taking the engine's frames as the
//    window's does (AddOnReceived, AddOnSent) for PELMORA_BENCH_RECORD_SECONDS (60 s by
//    default, 600 for ten minutes) at the line's limit; the file, read back, must hold every
//    frame received: file_minus_received is 0.
//  - DumpAtLineLimit: the pelmora-dump program (built beside this one) capturing at the
//    line's limit into /dev/null: its CPU time per frame, all its threads, from
//    /proc/<pid>/task/*/schedstat over MeasureDumpSeconds once the capture runs.
// CPU shares are of one core, measured with getrusage over a fixed interval, less the
// simulator's own threads (which run in this process). The channel's periodic send thread
// runs, on a transmit list without entries, as the window runs it while a channel is open.

#include "engine/pelmora_manager.h"
#include "logfiles/byte_stream.h"
#include "logfiles/log_reader.h"
#include "logfiles/trace_recorder.h"
#include "platform/program_dir.h"
#include "tools/adapter_sim.h"
#include "transmit/periodic_send_thread.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Traffic = TAdapterSimOptions::TTraffic;

constexpr uint64_t FloodFrames = 2000000;
constexpr auto MeasureInterval = std::chrono::seconds(3);

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A program folder of its own, a simulator on a pseudo-terminal and an engine with its
// channel open on it.
class TRig {
public:
    // `beforeStart`: what to do with the engine once its port is open, before it starts
    // (adding takers of its frames).
    explicit TRig(TAdapterSimOptions options,
                  const std::function<void(TPelmoraManager&)>& beforeStart = {})
        : Sim(options) {
        char pattern[] = "/tmp/pelmora-bench-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("mkdtemp");
        Dir = pattern;
        platform::SetProgramDir(Dir);
        std::string error;
        if (!Sim.Start(&error))
            throw std::runtime_error("simulator: " + error);
        Manager.Settings().Rate = 250000;
        if (!Manager.OpenPort(Sim.GetPortName()))
            throw std::runtime_error("the port did not open, error " +
                                     std::to_string(Manager.LastError().Code));
        if (beforeStart)
            beforeStart(Manager);
        if (!Manager.Start())
            throw std::runtime_error("Adapter initialization failed");
        Periodic.Resume();
    }
    ~TRig() {
        Periodic.Terminate();
        Manager.Stop();
        Manager.ClosePort();
        Sim.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(Dir, ignored);
    }

    int Traced() { return Manager.TraceList().GetCount(); }

    // Waits until the trace holds `count` entries or `bound` passes.
    bool WaitTraced(int count, std::chrono::seconds bound) {
        auto deadline = Clock::now() + bound;
        while (Traced() < count) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // The receive counts of every table row; only while no reader thread runs.
    int64_t TableTotal() {
        int64_t total = 0;
        for (int i = 0; i < Manager.Table().GetCount(); ++i)
            total += Manager.Table().GetItem(i)->Count;
        return total;
    }

    std::string Dir;
    TAdapterSimulator Sim;
    TPelmoraManager Manager{false};
    TPeriodicSendThread Periodic{&Manager.SendList(), true};
};

TAdapterSimOptions SimOptions(bool paced) {
    TAdapterSimOptions options;
    options.Paced = paced;
    options.KeepSentFrames = false;
    return options;
}

void Flood(benchmark::State& state) {
    for (auto _ : state) {
        TAdapterSimOptions options = SimOptions(false);
        options.MaxFrames = FloodFrames;
        TRig rig(options);
        int before = rig.Traced(); // the handshake traces nothing; kept for clarity
        auto start = Clock::now();
        rig.Sim.SetTraffic(Traffic::Flood);
        bool all = rig.WaitTraced(before + static_cast<int>(FloodFrames), std::chrono::seconds(60));
        double seconds = Since(start);
        state.SetIterationTime(seconds);
        uint64_t sent = rig.Sim.GetFramesSent();
        rig.Periodic.Pause();
        rig.Manager.Stop(); // the table is read once its reader thread is gone
        int64_t traced = rig.Traced() - before;
        int64_t tabled = rig.TableTotal();
        state.counters["frames"] = static_cast<double>(sent);
        state.counters["frames_per_s"] = static_cast<double>(traced) / seconds;
        state.counters["lost_trace"] = static_cast<double>(static_cast<int64_t>(sent) - traced);
        state.counters["lost_table"] = static_cast<double>(static_cast<int64_t>(sent) - tabled);
        if (!all)
            state.SkipWithError("not every frame reached the trace within 60 s");
    }
}
BENCHMARK(Flood)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// CPU share of the engine over MeasureInterval while `rig` runs as it is.
void MeasureCpu(benchmark::State& state, TRig& rig) {
    int tracedBefore = rig.Traced();
    double simBefore = rig.Sim.GetThreadCpuSeconds();
    double cpuBefore = ProcessCpuSeconds();
    auto start = Clock::now();
    std::this_thread::sleep_for(MeasureInterval);
    double cpu = ProcessCpuSeconds() - cpuBefore;
    double sim = rig.Sim.GetThreadCpuSeconds() - simBefore;
    double seconds = Since(start);
    state.SetIterationTime(seconds);
    state.counters["engine_cpu_percent"] = 100.0 * (cpu - sim) / seconds;
    state.counters["sim_cpu_percent"] = 100.0 * sim / seconds;
    state.counters["frames_per_s"] = (rig.Traced() - tracedBefore) / seconds;
}

void LineLimit(benchmark::State& state) {
    for (auto _ : state) {
        TRig rig(SimOptions(true));
        rig.Sim.SetTraffic(Traffic::Flood);
        rig.WaitTraced(100, std::chrono::seconds(5)); // the line is busy from here on
        MeasureCpu(state, rig);
        rig.Sim.SetTraffic(Traffic::None);
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // a write under way ends
        // Then everything the simulator sent must be in trace and table.
        auto sent = static_cast<int64_t>(rig.Sim.GetFramesSent());
        rig.WaitTraced(static_cast<int>(sent), std::chrono::seconds(5));
        rig.Periodic.Pause();
        rig.Manager.Stop();
        state.counters["lost_trace"] = static_cast<double>(sent - rig.Traced());
        state.counters["lost_table"] = static_cast<double>(sent - rig.TableTotal());
    }
}
BENCHMARK(LineLimit)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void Idle(benchmark::State& state) {
    for (auto _ : state) {
        TRig rig(SimOptions(true));
        MeasureCpu(state, rig);
    }
}
BENCHMARK(Idle)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

double EnvSeconds(const char* name, double fallback) {
    const char* text = std::getenv(name);
    char* end = nullptr;
    const double value = text ? std::strtod(text, &end) : 0;
    return text && end != text && value > 0 ? value : fallback;
}

// The frames in a candump log, read back by the program's own reader; -1 when it cannot be
// read or a line is bad.
int64_t FramesInFile(const std::string& path) {
    int error = 0;
    auto reader = MakeLogReader(TLogFormat::Candump, OpenFileSource(path, error));
    if (!reader || error != 0)
        return -1;
    TLogRecord record;
    int64_t frames = 0;
    for (;;) {
        const TReadStatus status = reader->Next(record);
        if (status == TReadStatus::Frame)
            ++frames;
        else if (status == TReadStatus::End)
            return frames;
        else
            return -1;
    }
}

void RecordAtLineLimit(benchmark::State& state) {
    const double seconds = EnvSeconds("PELMORA_BENCH_RECORD_SECONDS", 60);
    for (auto _ : state) {
        TAdapterSimOptions options = SimOptions(true);
        options.FloodIdentifiers = TAdapterSimOptions::MaxFloodIdentifiers;
        // As the window does: one recorder for the channel's life, fed by the engine's
        // threads.
        TTraceRecorder recorder;
        TRig rig(options, [&](TPelmoraManager& manager) {
            manager.AddOnReceived(
                [&](const TCanFrame& frame) { recorder.Add(frame, TDirection::Rx); });
            manager.AddOnSent([&](const TCanFrame& frame) { recorder.Add(frame, TDirection::Tx); });
        });
        const std::string path = rig.Dir + "/recording.log";
        if (recorder.Open(path, TLogFormat::Candump, "COM1") != 0) {
            state.SkipWithError("the recording did not open");
            return;
        }
        const int64_t before = rig.Manager.TraceList().Span().End();
        const auto start = Clock::now();
        rig.Sim.SetTraffic(Traffic::Flood);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        rig.Sim.SetTraffic(Traffic::None);
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // a write under way ends
        const auto sent = static_cast<int64_t>(rig.Sim.GetFramesSent());
        rig.WaitTraced(static_cast<int>(sent), std::chrono::seconds(5));
        const double wall = Since(start);
        rig.Periodic.Pause();
        rig.Manager.Stop();
        recorder.Close();
        const int64_t received = rig.Manager.TraceList().Span().End() - before;
        const TRecorderCounts counts = recorder.Counts();
        const int64_t inFile = FramesInFile(path);
        state.SetIterationTime(wall);
        state.counters["frames_sent"] = static_cast<double>(sent);
        state.counters["frames_received"] = static_cast<double>(received);
        state.counters["frames_in_file"] = static_cast<double>(inFile);
        state.counters["file_minus_received"] = static_cast<double>(inFile - received);
        state.counters["received_minus_sent"] = static_cast<double>(received - sent);
        state.counters["recorder_lost"] = static_cast<double>(counts.Lost);
        state.counters["frames_per_s"] = static_cast<double>(received) / wall;
        if (inFile < 0)
            state.SkipWithError("the recording could not be read back");
    }
}
BENCHMARK(RecordAtLineLimit)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The CPU time of every thread of process `pid` so far, in seconds, from the scheduler's
// own nanosecond count; -1 when the process cannot be read.
double ProcessThreadsCpuSeconds(pid_t pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    double total = 0;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream file(task.path() / "schedstat");
        double ns = 0;
        if (file >> ns) {
            total += ns * 1e-9;
            any = true;
        }
    }
    return any ? total : -1;
}

void DumpAtLineLimit(benchmark::State& state) {
    constexpr double MeasureDumpSeconds = 20;
    const std::string folder = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    const std::string program = folder + "/pelmora-dump";
    for (auto _ : state) {
        if (access(program.c_str(), X_OK) != 0) {
            state.SkipWithError("pelmora-dump is not built beside this program");
            return;
        }
        // The simulator's port name in the folder where pelmora-dump looks for it.
        platform::SetProgramDir(folder + "/");
        TAdapterSimOptions options = SimOptions(true);
        options.PortName = "COM" + std::to_string(300 + getpid() % 600);
        TAdapterSimulator sim(options);
        std::string error;
        if (!sim.Start(&error)) {
            state.SkipWithError(("simulator: " + error).c_str());
            return;
        }
        const std::string duration = std::to_string(static_cast<int>(MeasureDumpSeconds) + 4);
        std::vector<std::string> args = {program,  "--port",   sim.GetPortName(), "--duration",
                                         duration, "--output", "/dev/null"};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("pelmora-dump could not be started");
            return;
        }
        sim.SetTraffic(Traffic::Flood);
        std::this_thread::sleep_for(std::chrono::seconds(2)); // past the opening
        const double cpuBefore = ProcessThreadsCpuSeconds(pid);
        const uint64_t sentBefore = sim.GetFramesSent();
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(MeasureDumpSeconds));
        const double cpu = ProcessThreadsCpuSeconds(pid) - cpuBefore;
        const auto frames = static_cast<double>(sim.GetFramesSent() - sentBefore);
        const double seconds = Since(start);
        int status = 0;
        waitpid(pid, &status, 0);
        sim.Stop();
        state.SetIterationTime(seconds);
        state.counters["frames_per_s"] = frames / seconds;
        state.counters["cpu_percent"] = 100.0 * cpu / seconds;
        state.counters["cpu_us_per_frame"] = frames > 0 ? 1e6 * cpu / frames : 0;
        if (cpuBefore < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("pelmora-dump did not capture to its end");
    }
}
BENCHMARK(DumpAtLineLimit)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
