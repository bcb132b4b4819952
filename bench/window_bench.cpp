// The main window's receive pages under load: how long the Trace page takes to show its
// newest line with a million entries not yet shown, what an update costs on a page that
// already shows millions, the window's memory per traced frame, and the whole program's CPU
// share with a simulated adapter sending at the line's limit.
//
// Runs on Qt's offscreen platform in a program folder of its own (a temporary folder).
#include "adapters/adapter_custom.h"
#include "app/main_window.h"
#include "platform/program_dir.h"
#include "receive/trace_list.h"
#include "receive/trace_search.h"
#include "receive/view/trace_tools.h"
#include "receive/view/trace_view.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <malloc.h>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

double CpuSeconds(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void RunEventLoop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void Fill(TPelmoraTraceList& list, int count) {
    TCanFrame frame;
    frame.IsStandard = true;
    frame.Dlc = 8;
    for (int n = 0; n < count; ++n) {
        frame.Id = static_cast<uint32_t>(n) & 0x7FF;
        frame.TimeStamp = static_cast<uint32_t>(n);
        frame.Data[0] = static_cast<uint8_t>(n);
        list.Add(frame, static_cast<uint8_t>(n & 1));
    }
}

// A window with the Trace page selected and no channel open.
struct TWindowOnTracePage {
    TWindowOnTracePage() {
        Window.resize(1100, 760);
        Window.show();
        QApplication::processEvents();
        Window.findChild<QTabWidget*>(QStringLiteral("pcData"))->setCurrentIndex(1);
        Trace = Window.findChild<TTraceView*>(QStringLiteral("mTrace"));
        QApplication::processEvents();
    }
    bool ShowsLastEntry() const {
        const int count = Window.GetCurrentTraceList()->GetCount();
        return Trace->TraceModel().ShownCount() == count &&
               Trace->FirstVisibleRow() + Trace->VisibleRowCount() >= count;
    }

    TfmMain Window;
    TTraceView* Trace = nullptr;
};

// A million entries not yet shown: the update (one insertion), the scroll to the end and a
// full repaint of the page, as the 100 ms tick does it.
void BM_TracePageShowsNewestLine(benchmark::State& state) {
    TWindowOnTracePage page;
    TPelmoraTraceList& list = *page.Window.GetCurrentTraceList();
    for (auto _ : state) {
        state.PauseTiming();
        page.Window.ClearTrace();
        Fill(list, static_cast<int>(state.range(0)));
        state.ResumeTiming();
        page.Window.UpdateTrace();
        page.Trace->viewport()->repaint();
    }
    if (!page.ShowsLastEntry()) {
        state.SkipWithError("the newest line is not shown");
    }
}
BENCHMARK(BM_TracePageShowsNewestLine)
    ->Arg(1000000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A page that already shows millions of lines gets 50 more: the cost must not grow with
// what is shown.
void BM_TracePageAppendToLargePage(benchmark::State& state) {
    TWindowOnTracePage page;
    TPelmoraTraceList& list = *page.Window.GetCurrentTraceList();
    Fill(list, static_cast<int>(state.range(0)));
    page.Window.UpdateTrace();
    for (auto _ : state) {
        state.PauseTiming();
        Fill(list, 50);
        state.ResumeTiming();
        page.Window.UpdateTrace();
        page.Trace->viewport()->repaint();
    }
    if (!page.ShowsLastEntry()) {
        state.SkipWithError("the newest line is not shown");
    }
}
BENCHMARK(BM_TracePageAppendToLargePage)
    ->Arg(1000)
    ->Arg(5000000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Memory the window's process gains per traced frame: the trace list's entry and whatever
// the Trace page keeps for its row. Heap in use: resident memory would not show what the
// earlier benchmarks left free in the heap.
void BM_WindowMemoryPerTracedFrame(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    for (auto _ : state) {
        TWindowOnTracePage page;
        const size_t heapBefore = HeapInUse();
        Fill(*page.Window.GetCurrentTraceList(), frames);
        const size_t heapTraced = HeapInUse();
        page.Window.UpdateTrace();
        page.Trace->viewport()->repaint();
        const size_t heapShown = HeapInUse();
        state.counters["bytes_per_frame"] =
            (static_cast<double>(heapShown) - static_cast<double>(heapBefore)) / frames;
        state.counters["page_bytes_per_frame"] =
            (static_cast<double>(heapShown) - static_cast<double>(heapTraced)) / frames;
    }
}
BENCHMARK(BM_WindowMemoryPerTracedFrame)
    ->Arg(2000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// One step of Find on the Trace page over 10 million entries, none of which matches: the
// longest the window thread is busy per step (SearchBudget entries), and the whole search.
void BM_TraceFindStep(benchmark::State& state) {
    TPelmoraTraceList list;
    Fill(list, static_cast<int>(state.range(0)));
    TTraceSearch search;
    if (!search.SetQuery(TTraceSearch::TKind::Data, "DE AD BE EF")) {
        state.SkipWithError("query refused");
        return;
    }
    double longest = 0;
    int steps = 0;
    for (auto _ : state) {
        search.Start(-1, list.GetCount(), true);
        const auto begin = std::chrono::steady_clock::now();
        search.Step(list, TTracePageTools::SearchBudget);
        longest = std::max(longest, std::chrono::duration<double, std::milli>(
                                        std::chrono::steady_clock::now() - begin)
                                        .count());
        state.PauseTiming();
        steps = 1;
        const auto whole = std::chrono::steady_clock::now();
        while (search.Step(list, TTracePageTools::SearchBudget) == TTraceSearch::TState::Running)
            ++steps;
        state.counters["whole_search_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - whole)
                .count();
        state.ResumeTiming();
    }
    state.counters["step_ms"] = longest;
    state.counters["steps"] = steps;
}
BENCHMARK(BM_TraceFindStep)
    ->Arg(10000000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One step of applying a new filter to 10 million entries on the Trace page (ScanStep
// entries, the rows that pass appended).
void BM_TraceFilterStep(benchmark::State& state) {
    TPelmoraTraceList list;
    Fill(list, static_cast<int>(state.range(0)));
    TTraceModel model;
    model.SetTraceList(&list);
    TFrameFilter filter;
    filter.Parse("100:700, ~123");
    for (auto _ : state) {
        model.SetFilter(filter);
        model.ShowUpTo(list.GetCount());
    }
    state.counters["shown"] = model.ShownCount();
}
BENCHMARK(BM_TraceFilterStep)
    ->Arg(10000000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The simulator program beside this one, on a pseudo-terminal; its device is linked into
// this folder's ports/ so that the window reaches it by name.
class TSimulatorProcess {
public:
    bool Start(const std::string& port, const char* traffic = "flood") {
        const std::string program =
            std::filesystem::canonical("/proc/self/exe").parent_path() / "pelmora-adapter-sim";
        int out[2];
        if (pipe(out) != 0) {
            return false;
        }
        // A port name of its own in its folder, so that a simulator already running there
        // keeps its own.
        const std::string alias = "BENCH" + std::to_string(getpid());
        std::string args[] = {program, "--port", alias, "--traffic", traffic, "--quiet"};
        char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(),
                        args[4].data(), args[5].data(), nullptr};
        Pid = fork();
        if (Pid == 0) {
            // It ends with this program, however this one ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execv(program.c_str(), argv);
            _exit(127);
        }
        close(out[1]);
        if (Pid < 0) {
            close(out[0]);
            return false;
        }
        // "pelmora-adapter-sim: NAME -> /dev/pts/N"
        // The pipe stays open until the simulator has ended: it prints a summary at its end.
        Output = fdopen(out[0], "r");
        char line[256] = {};
        const bool read = std::fgets(line, sizeof line, Output) != nullptr;
        const char* arrow = read ? std::strstr(line, "-> ") : nullptr;
        if (!arrow) {
            return false;
        }
        std::string device = arrow + 3;
        device.erase(device.find_last_not_of("\r\n") + 1);
        const std::string ports = platform::ProgramDir() + "ports";
        std::filesystem::create_directories(ports);
        std::error_code error;
        std::filesystem::remove(ports + "/" + port, error);
        std::filesystem::create_symlink(device, ports + "/" + port, error);
        return !error;
    }
    ~TSimulatorProcess() {
        if (Pid > 0) {
            kill(Pid, SIGTERM);
            waitpid(Pid, nullptr, 0);
        }
        if (Output) {
            std::fclose(Output);
        }
    }

private:
    pid_t Pid = -1;
    FILE* Output = nullptr;
};

// From the window's creation to its first complete paint: start-up in the program's own
// process after the application object exists (settings, transmit list, port list).
void BM_WindowShown(benchmark::State& state) {
    for (auto _ : state) {
        auto window = std::make_unique<TfmMain>();
        window->show();
        while (!window->windowHandle() || !window->windowHandle()->isExposed()) {
            QApplication::processEvents();
        }
        window->repaint();
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WindowShown)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole program with the channel open and no bus traffic, the Table page shown.
void BM_WindowCpuIdle(benchmark::State& state) {
    TSimulatorProcess simulator;
    if (!simulator.Start("COM78", "none")) {
        state.SkipWithError("pelmora-adapter-sim could not be started");
        return;
    }
    TWindowOnTracePage page;
    page.Window.findChild<QTabWidget*>(QStringLiteral("pcData"))->setCurrentIndex(0);
    page.Window.findChild<QComboBox*>(QStringLiteral("cbComPort"))
        ->setEditText(QStringLiteral("COM78"));
    page.Window.OpenChannel(0);
    if (!page.Window.IsCurrentChannelOpen()) {
        state.SkipWithError("the channel did not open");
        return;
    }
    for (auto _ : state) {
        RunEventLoop(500);
        const double cpuBefore = CpuSeconds();
        const double windowBefore = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const auto wallBefore = std::chrono::steady_clock::now();
        RunEventLoop(5000);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        state.counters["cpu_share_percent"] = 100.0 * (CpuSeconds() - cpuBefore) / wall;
        state.counters["window_thread_percent"] =
            100.0 * (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - windowBefore) / wall;
    }
    page.Window.CloseChannel(0, false);
}
BENCHMARK(BM_WindowCpuIdle)->Iterations(1)->Unit(benchmark::kSecond);

// The whole program (window, engine threads, periodic threads) with the channel open and
// the simulator sending back to back on a paced 115200-baud line, with the Table page (0) or
// the Trace page (1) shown.
void BM_WindowCpuAtLineLimit(benchmark::State& state) {
    TSimulatorProcess simulator;
    if (!simulator.Start("COM77")) {
        state.SkipWithError("pelmora-adapter-sim could not be started");
        return;
    }
    TWindowOnTracePage page;
    page.Window.findChild<QTabWidget*>(QStringLiteral("pcData"))
        ->setCurrentIndex(static_cast<int>(state.range(0)));
    page.Window.findChild<QComboBox*>(QStringLiteral("cbComPort"))
        ->setEditText(QStringLiteral("COM77"));
    page.Window.OpenChannel(0);
    if (!page.Window.IsCurrentChannelOpen()) {
        state.SkipWithError("the channel did not open");
        return;
    }
    constexpr int Seconds = 10;
    for (auto _ : state) {
        RunEventLoop(500); // past the start of the traffic
        const int framesBefore = page.Window.GetCurrentTraceList()->GetCount();
        const double cpuBefore = CpuSeconds();
        const double windowBefore = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const auto wallBefore = std::chrono::steady_clock::now();
        RunEventLoop(Seconds * 1000);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        const double cpu = CpuSeconds() - cpuBefore;
        const double windowCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - windowBefore;
        const int frames = page.Window.GetCurrentTraceList()->GetCount() - framesBefore;
        state.counters["cpu_share_percent"] = 100.0 * cpu / wall;
        state.counters["window_thread_percent"] = 100.0 * windowCpu / wall;
        state.counters["frames_per_s"] = frames / wall;
        state.counters["cpu_us_per_frame"] = frames > 0 ? 1e6 * cpu / frames : 0;
    }
    page.Window.CloseChannel(0, false);
}
BENCHMARK(BM_WindowCpuAtLineLimit)
    ->ArgName("page")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The offscreen platform warns about window hints it cannot apply.
void FilterMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (!text.contains(QLatin1String("propagateSizeHints"))) {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
    }
}

} // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(FilterMessages);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    char pattern[] = "/tmp/pelmora-window-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        return 1;
    }
    platform::SetProgramDir(pattern);
    int result = 0;
    {
        QApplication application(argc, argv);
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
            result = 1;
        } else {
            benchmark::RunSpecifiedBenchmarks();
        }
        benchmark::Shutdown();
    }
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    return result;
}
