// The main window: how long the program takes from its start to the first frame painted,
// how long the Trace page takes to show its newest line with a million entries not yet
// shown, what an update costs on a page that already shows millions, the window's memory
// per traced frame, and the desktop's CPU share (the window's process and the X server)
// with a simulated adapter sending at the line's limit or idle.
//
// The page benchmarks run on Qt's offscreen platform in a program folder of its own (a
// temporary folder). The start-up and CPU benchmarks run on an X server of their own
// (Xvfb, on a free display): the start-up one starts the monitor program (copied into a
// fresh folder each time), the CPU ones a window in a process of its own (this program,
// started again with --desktop-window), beside the simulator program.
// PELMORA_DESKTOP_SECONDS sets the length of each CPU measurement (default 60 s).
// The Table page with many identifiers: a flood of new 29-bit identifiers absorbed by the
// receive table and the page, the page switch while they arrive, and the memory per row.
//
// Runs on Qt's offscreen platform in a program folder of its own (a temporary folder).
#include "adapters/adapter_custom.h"
#include "app/channel_frame.h"
#include "app/dbc_signals.h"
#include "app/main_window.h"
#include "app/trace_files_panel.h"
#include "platform/program_dir.h"
#include "receive/pelmora_table.h"
#include "receive/trace_list.h"
#include "receive/trace_search.h"
#include "receive/view/frame_table_view.h"
#include "receive/view/table_page.h"
#include "receive/view/table_tools.h"
#include "receive/view/trace_page.h"
#include "receive/view/trace_tools.h"
#include "receive/view/trace_view.h"
#include "signals/signal_monitor.h"
#include "signals/view/signals_model.h"
#include "signals/view/signals_page.h"
#include "tools/adapter_sim.h"
#include "ui/file_dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>

#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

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
        const int count = Window.GetTracePage()->TraceList()->GetCount();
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
    TPelmoraTraceList& list = *page.Window.GetTracePage()->TraceList();
    for (auto _ : state) {
        state.PauseTiming();
        page.Window.GetTracePage()->Clear();
        Fill(list, static_cast<int>(state.range(0)));
        state.ResumeTiming();
        page.Window.GetTracePage()->Update();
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
    TPelmoraTraceList& list = *page.Window.GetTracePage()->TraceList();
    Fill(list, static_cast<int>(state.range(0)));
    page.Window.GetTracePage()->Update();
    for (auto _ : state) {
        state.PauseTiming();
        Fill(list, 50);
        state.ResumeTiming();
        page.Window.GetTracePage()->Update();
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
        Fill(*page.Window.GetTracePage()->TraceList(), frames);
        const size_t heapTraced = HeapInUse();
        page.Window.GetTracePage()->Update();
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
        search.Start(-1, 0, list.Span().End(), true);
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
        model.ShowUpTo(list.Span().End());
    }
    state.counters["shown"] = model.ShownCount();
}
BENCHMARK(BM_TraceFilterStep)
    ->Arg(10000000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Saving 10 million traced frames from the window ("Save trace...", a candump log) while the
// channel receives from the simulated adapter at the line's limit (a paced flood): the
// frames the live channel lost meanwhile (sent by the adapter and not in the receive table
// once the line is drained) and the longest stall of the window thread, seen by a timer
// ticking every 10 ms on it (the largest gap between two ticks).
class TAnswerSaveDialog : public TFileDialogs {
public:
    explicit TAnswerSaveDialog(std::string path) : Path(std::move(path)) {}
    QString SaveFileName(QWidget*, const QString&, const QString&) override {
        return QString::fromStdString(Path);
    }
    std::string Path;
};

void BM_SaveTraceWhileReceiving(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    for (auto _ : state) {
        TAdapterSimOptions options;
        options.Traffic = TAdapterSimOptions::TTraffic::Flood;
        options.KeepSentFrames = false;
        options.KeepReceived = false;
        TAdapterSimulator simulator(options);
        std::string error;
        if (!simulator.Start(&error)) {
            state.SkipWithError(("simulator: " + error).c_str());
            return;
        }
        TWindowOnTracePage page;
        TfmMain& window = page.Window;
        window.findChild<QComboBox*>(QStringLiteral("cbComPort"))
            ->setEditText(QString::fromStdString(simulator.GetPortName()));
        window.ChannelFrame(0)->btPort->click();
        if (!window.IsCurrentChannelOpen()) {
            state.SkipWithError("the channel did not open");
            return;
        }
        TPelmoraTraceList& trace = *window.GetTracePage()->TraceList();
        trace.SetLimit(frames + 1'000'000); // the live frames meanwhile are kept as well
        Fill(trace, frames);
        const std::string path = platform::ProgramDir() + "saved.log";
        TAnswerSaveDialog dialog(path);
        TFileDialogs* previous = TFileDialogs::Install(&dialog);
        TTraceFilesPanel& panel = *window.TraceFiles();

        const auto started = Clock::now();
        panel.btSaveTrace->click();
        TFileDialogs::Install(previous);
        QEventLoop loop;
        QTimer ticker;
        ticker.setInterval(10);
        auto last = Clock::now();
        double longestGapMs = 0;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            longestGapMs = std::max(longestGapMs,
                                    std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
            if (!panel.IsSaving())
                loop.quit();
        });
        ticker.start();
        loop.exec();
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

        // The line drained, the channel closed: the table holds every frame it received.
        simulator.SetTraffic(TAdapterSimOptions::TTraffic::None);
        QEventLoop settle;
        QTimer::singleShot(500, &settle, &QEventLoop::quit);
        settle.exec();
        window.ChannelFrame(0)->btPort->click();
        const uint64_t sent = simulator.GetFramesSent();
        uint64_t received = 0;
        TPelmoraTable& table = *window.GetTablePage()->ShownTable();
        for (int row = 0; row < table.GetCount(); ++row)
            received += static_cast<uint64_t>(table.GetItem(row)->Count);

        const auto& result = panel.LastSave();
        if (!result || result->Error != 0) {
            state.SkipWithError("the trace was not saved");
            return;
        }
        state.counters["frames_saved"] = static_cast<double>(result->Written);
        state.counters["frames_missed_by_save"] = static_cast<double>(result->Missed);
        state.counters["save_seconds"] = seconds;
        state.counters["frames_per_second"] = static_cast<double>(result->Written) / seconds;
        state.counters["live_frames_received"] = static_cast<double>(received);
        state.counters["live_frames_lost"] = static_cast<double>(sent - std::min(sent, received));
        state.counters["longest_stall_ms"] = longestGapMs;
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
}
BENCHMARK(BM_SaveTraceWhileReceiving)->Arg(10'000'000)->Iterations(1)->Unit(benchmark::kSecond);

// New identifiers under a flood: a thread feeds the shown channel's receive table as the
// port reader thread does, every frame a new 29-bit identifier, in a scattered order (each
// new row lands somewhere in the middle). Absorbed: from the first frame until the Table
// page holds every row. Meanwhile another thread asks the window to switch to the Trace
// page and back every 100 ms, as a user's click would, and times each switch from the
// request to the page painted; the slowest one counts (one that gets no answer within 10 s
// counts as 10 s). Memory: heap the table and the page gain per row. With the second
// argument 1 the Table page's filter hides every even identifier: the page holds every row
// and shows half of them.
void BM_TableNewIdentifiers(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const bool filtered = state.range(1) != 0;
    using TClock = std::chrono::steady_clock;
    for (auto _ : state) {
        TWindowOnTracePage page;
        auto* pages = page.Window.findChild<QTabWidget*>(QStringLiteral("pcData"));
        pages->setCurrentIndex(0);
        TPelmoraTable& table = *page.Window.GetTablePage()->ShownTable();
        TListViewFrameTable& view = *page.Window.GetTablePage()->View();
        if (filtered) {
            page.Window.GetTablePage()->Tools()->SetFilterText(
                QStringLiteral("~00000000:00000001"));
        }
        QApplication::processEvents();
        const size_t heapBefore = HeapInUse();

        std::atomic<bool> absorbed{false};
        std::atomic<bool> clickerDone{false};
        std::atomic<double> slowestSwitch{0};
        std::atomic<int> switches{0};
        std::thread clicker([&] {
            // At least one switch is measured, however fast the rows come.
            while (!absorbed || switches == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                auto done = std::make_shared<std::atomic<bool>>(false);
                const int to = switches % 2 == 0 ? 1 : 0;
                const auto asked = TClock::now();
                QMetaObject::invokeMethod(
                    pages,
                    [pages, to, done] {
                        pages->setCurrentIndex(to);
                        pages->window()->repaint();
                        *done = true;
                    },
                    Qt::QueuedConnection);
                while (!*done && TClock::now() - asked < std::chrono::seconds(10)) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                const double ms =
                    std::chrono::duration<double, std::milli>(TClock::now() - asked).count();
                slowestSwitch = std::max(slowestSwitch.load(), ms);
                ++switches;
                if (!*done) {
                    break;
                }
            }
            clickerDone = true;
        });

        const auto start = TClock::now();
        const double windowBefore = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        std::thread reader([&] {
            TCanFrame frame;
            frame.IsStandard = false;
            frame.Dlc = 8;
            for (int n = 0; n < rows; ++n) {
                // An odd multiplier is a bijection modulo 2^29: every identifier is new.
                frame.Id = (static_cast<uint32_t>(n) * 2654435761u) & 0x1FFFFFFFu;
                frame.TimeStamp = static_cast<uint32_t>(n);
                frame.Data[0] = static_cast<uint8_t>(n);
                table.AddFrame(frame);
            }
        });
        while (view.Rows().AllRowCount() < rows &&
               TClock::now() - start < std::chrono::seconds(120)) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        const double absorbedMs =
            std::chrono::duration<double, std::milli>(TClock::now() - start).count();
        const double windowCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - windowBefore;
        absorbed = true;
        reader.join();
        while (!clickerDone) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        clicker.join();
        pages->setCurrentIndex(0);
        page.Window.repaint();
        QApplication::processEvents();
        const size_t heapAfter = HeapInUse();

        if (view.Rows().AllRowCount() != rows || table.GetCount() != rows ||
            (view.RowCount() == rows) == filtered) {
            state.SkipWithError("the page does not show every row");
            return;
        }
        state.SetIterationTime(absorbedMs / 1000);
        state.counters["absorbed_ms"] = absorbedMs;
        state.counters["page_switch_ms"] = slowestSwitch.load();
        state.counters["page_switches"] = switches.load();
        state.counters["window_thread_percent"] = 100.0 * windowCpu / (absorbedMs / 1000);
        state.counters["bytes_per_row"] =
            (static_cast<double>(heapAfter) - static_cast<double>(heapBefore)) / rows;
    }
}
BENCHMARK(BM_TableNewIdentifiers)
    ->Args({200000, 0})
    ->Args({200000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// The simulator program beside this one, on a pseudo-terminal; its device is linked into
// this folder's ports/ so that the window reaches it by name.
class TSimulatorProcess {
public:
    // `extra`: further options of the simulator program.
    bool Start(const std::string& port, const char* traffic = "flood",
               const std::vector<std::string>& extra = {}) {
        const std::string program =
            std::filesystem::canonical("/proc/self/exe").parent_path() / "pelmora-adapter-sim";
        int out[2];
        if (pipe(out) != 0) {
            return false;
        }
        // A port name of its own in its folder, so that a simulator already running there
        // keeps its own.
        const std::string alias = "BENCH" + std::to_string(getpid());
        std::vector<std::string> args = {program, "--port", alias, "--traffic", traffic, "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        Pid = fork();
        if (Pid == 0) {
            // It ends with this program, however this one ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execv(program.c_str(), argv.data());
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
    // Ends the simulator and returns the frames it sent, from the summary it prints at its
    // end; -1 when it printed none.
    int64_t StopAndCountSent() {
        if (Pid <= 0) {
            return -1;
        }
        kill(Pid, SIGTERM);
        int64_t sent = -1;
        char line[256] = {};
        // "pelmora-adapter-sim: sent N frames, received ..."
        while (std::fgets(line, sizeof line, Output) != nullptr) {
            if (const char* at = std::strstr(line, ": sent ")) {
                sent = std::strtoll(at + 7, nullptr, 10);
            }
        }
        waitpid(Pid, nullptr, 0);
        Pid = -1;
        return sent;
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

// ---- the desktop: an X server of its own, programs on it -----------------------------

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

int64_t MonotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// CPU time (user and system) of a process, or of one of its threads, from
// /proc/<pid>[/task/<tid>]/stat; -1 when it cannot be read.
double ProcCpuSeconds(pid_t pid, pid_t tid = 0) {
    const std::string path = "/proc/" + std::to_string(pid) +
                             (tid > 0 ? "/task/" + std::to_string(tid) : std::string()) + "/stat";
    std::ifstream file(path);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold spaces; fields 14 and 15 (utime, stime) follow it.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n >= 14) {
            ticks += std::strtod(field.c_str(), nullptr);
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A child process with its standard output on a pipe to this one; it ends with this one.
// The destructor ends it (SIGTERM, then SIGKILL after 3 s) and waits for it.
class TChild {
public:
    // `env`: NAME=VALUE entries that replace or add to this process's environment.
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env,
               bool quietErrors = false) {
        std::vector<std::string> environment = env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('=') + 1);
            bool replaced = false;
            for (const std::string& given : env) {
                replaced = replaced || given.rfind(name, 0) == 0;
            }
            if (!replaced) {
                environment.push_back(entry);
            }
        }
        std::vector<char*> argv, envp;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        for (const std::string& e : environment) {
            envp.push_back(const_cast<char*>(e.c_str()));
        }
        envp.push_back(nullptr);
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            return false;
        }
        Pid = fork();
        if (Pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(out[1], STDOUT_FILENO);
            if (quietErrors) {
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, STDERR_FILENO);
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(out[1]);
        if (Pid < 0) {
            close(out[0]);
            return false;
        }
        Output = out[0];
        return true;
    }
    ~TChild() {
        if (Pid > 0) {
            kill(Pid, SIGTERM);
            int status = 0;
            const auto until = Clock::now() + std::chrono::seconds(3);
            while (waitpid(Pid, &status, WNOHANG) == 0) {
                if (Clock::now() > until) {
                    kill(Pid, SIGKILL);
                    waitpid(Pid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (Output >= 0) {
            close(Output);
        }
    }

    // The next line of its output without the line end; false after `ms` or at its end.
    bool ReadLine(std::string& line, int ms) {
        line.clear();
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            pollfd p{Output, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char c = 0;
            if (read(Output, &c, 1) != 1) {
                return false;
            }
            if (c == '\n') {
                return true;
            }
            line += c;
        }
    }

    pid_t Pid = -1;
    int Output = -1;
};

// Xvfb on a free display (it picks the number itself).
class TXServer {
public:
    bool Start() {
        const char* program = "/usr/bin/Xvfb";
        if (access(program, X_OK) != 0) {
            return false;
        }
        // -displayfd 1: the display number comes on its standard output, once it listens.
        if (!Server.Start({program, "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten",
                           "tcp", "-noreset"},
                          {}, true)) {
            return false;
        }
        std::string number;
        if (!Server.ReadLine(number, 10000) || number.empty()) {
            return false;
        }
        Display = ":" + number;
        return true;
    }
    pid_t Pid() const { return Server.Pid; }

    std::string Display;

private:
    TChild Server;
};

std::string ThisProgramFolder() {
    return std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/";
}

// From starting the monitor program to its first frame painted, on an X server: a fresh
// process in a fresh program folder each time (no settings, no transmit list), as a first
// start; the worst of the runs counts (worst_ms).
void BM_ProgramFirstPaint(benchmark::State& state) {
    const std::string program = ThisProgramFolder() + "PelmoraCanMonitor";
    if (access(program.c_str(), X_OK) != 0) {
        state.SkipWithError("PelmoraCanMonitor is not built beside this program");
        return;
    }
    TXServer x;
    if (!x.Start()) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    double worst = 0;
    int run = 0;
    for (auto _ : state) {
        const std::string dir = platform::ProgramDir() + "start" + std::to_string(run++) + "/";
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(program, dir + "PelmoraCanMonitor");
        TChild monitor;
        const int64_t started = MonotonicNs();
        if (!monitor.Start(
                {dir + "PelmoraCanMonitor"},
                {"DISPLAY=" + x.Display, "QT_QPA_PLATFORM=xcb", "PELMORA_REPORT_FIRST_PAINT=1"},
                true)) {
            state.SkipWithError("the monitor could not be started");
            return;
        }
        std::string line;
        const char* key = "first paint at monotonic ";
        while (monitor.ReadLine(line, 10000) && line.find(key) == std::string::npos) {
        }
        const size_t at = line.find(key);
        if (at == std::string::npos) {
            state.SkipWithError("the monitor reported no first paint within 10 s");
            return;
        }
        const int64_t painted = std::strtoll(line.c_str() + at + std::strlen(key), nullptr, 10);
        const double seconds = static_cast<double>(painted - started) * 1e-9;
        state.SetIterationTime(seconds);
        worst = std::max(worst, seconds * 1000);
    }
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_ProgramFirstPaint)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The pages a desktop window can show.
enum TDesktopPage { TablePage = 0, TracePage = 1, SignalsPage = 2, MessagesPage = 3 };

// A window on the X server in a process of its own with its channel open on `port`,
// showing page `page`; false when it did not open. With `dbc`, the window loads that DBC
// and sets its filters (see RunDesktopWindow).
bool StartDesktopWindow(TChild& window, const TXServer& x, const std::string& port, int page,
                        const std::string& dbc = {}) {
    std::vector<std::string> args = {ThisProgramFolder() + "window_bench", "--desktop-window",
                                     platform::ProgramDir(), port, std::to_string(page)};
    if (!dbc.empty()) {
        args.push_back(dbc);
    }
    if (!window.Start(args, {"DISPLAY=" + x.Display, "QT_QPA_PLATFORM=xcb"}, true)) {
        return false;
    }
    std::string line;
    return window.ReadLine(line, 20000) && line == "open";
}

// The "traced N" lines the window has written and this process not yet read: the frames
// its trace took since the channel opened, those it let go at its limit included.
std::vector<long> TracedReports(TChild& window) {
    std::vector<long> counts;
    std::string line;
    while (window.ReadLine(line, 50)) {
        if (line.rfind("traced ", 0) == 0) {
            counts.push_back(std::atol(line.c_str() + 7));
        }
    }
    return counts;
}

// The desktop's CPU share over PELMORA_DESKTOP_SECONDS: the window's process (window thread,
// engine threads, periodic threads) and the X server, from /proc; the simulator is a
// program of its own and not counted.
void MeasureDesktop(benchmark::State& state, TChild& window, const TXServer& x) {
    const double seconds = bench::EnvSeconds("PELMORA_DESKTOP_SECONDS", 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000)); // past the opening
    TracedReports(window);                                        // those before the start
    const double programBefore = ProcCpuSeconds(window.Pid);
    const double windowBefore = ProcCpuSeconds(window.Pid, window.Pid);
    const double serverBefore = ProcCpuSeconds(x.Pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = Seconds(start);
    const double program = ProcCpuSeconds(window.Pid) - programBefore;
    const double windowThread = ProcCpuSeconds(window.Pid, window.Pid) - windowBefore;
    const double server = ProcCpuSeconds(x.Pid()) - serverBefore;
    // The window reports its trace's size once a second: frames per second from the reports
    // made during the measurement.
    const std::vector<long> traced = TracedReports(window);
    if (traced.size() >= 2) {
        state.counters["frames_per_s"] = static_cast<double>(traced.back() - traced.front()) /
                                         static_cast<double>(traced.size() - 1);
    }
    state.SetIterationTime(wall);
    state.counters["cpu_share_percent"] = 100.0 * (program + server) / wall;
    state.counters["program_percent"] = 100.0 * program / wall;
    state.counters["window_thread_percent"] = 100.0 * windowThread / wall;
    state.counters["x_server_percent"] = 100.0 * server / wall;
}

// The simulator sending back to back on a paced 115200-baud line, with the Table page (0)
// or the Trace page (1) shown.
void BM_DesktopCpuAtLineLimit(benchmark::State& state) {
    for (auto _ : state) {
        TXServer x;
        if (!x.Start()) {
            state.SkipWithError("Xvfb could not be started");
            return;
        }
        TSimulatorProcess simulator;
        if (!simulator.Start("COM77")) {
            state.SkipWithError("pelmora-adapter-sim could not be started");
            return;
        }
        TChild window;
        if (!StartDesktopWindow(window, x, "COM77", static_cast<int>(state.range(0)))) {
            state.SkipWithError("the window's channel did not open");
            return;
        }
        MeasureDesktop(state, window, x);
    }
}
BENCHMARK(BM_DesktopCpuAtLineLimit)
    ->ArgName("page")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The channel open and no bus traffic, the Table page shown.
void BM_DesktopCpuIdle(benchmark::State& state) {
    for (auto _ : state) {
        TXServer x;
        if (!x.Start()) {
            state.SkipWithError("Xvfb could not be started");
            return;
        }
        TSimulatorProcess simulator;
        if (!simulator.Start("COM78", "none")) {
            state.SkipWithError("pelmora-adapter-sim could not be started");
            return;
        }
        TChild window;
        if (!StartDesktopWindow(window, x, "COM78", 0)) {
            state.SkipWithError("the window's channel did not open");
            return;
        }
        MeasureDesktop(state, window, x);
    }
}
BENCHMARK(BM_DesktopCpuIdle)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

std::string WriteBenchDbc(const std::string& path);

// The whole program under the simulator's traffic `traffic` (with `extra` options) at `fps`
// frames per second (0: the paced 115200-baud line, about 548), showing page `page`, with
// `dbc` loaded when given. CPU share as MeasureDesktop; then the traffic ends (the
// simulator's --max-frames) and every frame the simulator sent must be in the window's trace:
// frames_lost counts those that are not.
void RunWholeProgram(benchmark::State& state, const char* traffic, std::vector<std::string> extra,
                     int64_t fps, int page, bool dbc) {
    const double seconds = bench::EnvSeconds("PELMORA_DESKTOP_SECONDS", 60);
    for (auto _ : state) {
        TXServer x;
        if (!x.Start()) {
            state.SkipWithError("Xvfb could not be started");
            return;
        }
        // Enough traffic for the opening, the second before the measurement and the
        // measurement itself; it ends soon after.
        const double rate = fps > 0 ? static_cast<double>(fps) : 548;
        const auto frames = static_cast<int64_t>(rate * (seconds + 3));
        extra.insert(extra.end(), {"--max-frames", std::to_string(frames)});
        if (fps > 0) {
            extra.insert(extra.end(), {"--frames-per-second", std::to_string(fps)});
        }
        TSimulatorProcess simulator;
        if (!simulator.Start("COM75", traffic, extra)) {
            state.SkipWithError("pelmora-adapter-sim could not be started");
            return;
        }
        const std::string dbcFile =
            dbc ? WriteBenchDbc(platform::ProgramDir() + "whole.dbc") : std::string();
        TChild window;
        if (!StartDesktopWindow(window, x, "COM75", page, dbcFile)) {
            state.SkipWithError("the window's channel did not open");
            return;
        }
        MeasureDesktop(state, window, x);
        // The traffic ends; the window takes what is left on the line. Its trace stops
        // growing once it has every frame (or nothing more comes).
        long traced = -1;
        int still = 0;
        const auto bound = Clock::now() + std::chrono::seconds(60);
        while (still < 3 && Clock::now() < bound) {
            const std::vector<long> reports = TracedReports(window);
            if (reports.empty()) {
                continue;
            }
            still = reports.back() == traced ? still + 1 : 0;
            traced = reports.back();
        }
        const int64_t sent = simulator.StopAndCountSent();
        if (sent < 0 || traced < 0) {
            state.SkipWithError("the frames sent or traced could not be counted");
            return;
        }
        state.counters["frames_sent"] = static_cast<double>(sent);
        state.counters["frames_traced"] = static_cast<double>(traced);
        state.counters["frames_lost"] = static_cast<double>(std::max<int64_t>(0, sent - traced));
    }
}

// The whole program as a user runs it with every view busy: the simulator's flood over
// 2,048 identifiers (changing data) at `fps` frames per second, a DBC of 500 messages loaded
// (the messages 100..2F3 of the flood's identifiers decoded), a filter on the Trace page and
// on the Table page, the status bar, and the Table page (changed bytes highlighted as they
// come), at the line's limit also the Trace page, or the Signals page (two signals plotted)
// shown.
void BM_DesktopWholeProgram(benchmark::State& state) {
    RunWholeProgram(state, "flood", {"--identifiers", "2048"}, state.range(0),
                    static_cast<int>(state.range(1)), true);
}
BENCHMARK(BM_DesktopWholeProgram)
    ->ArgNames({"fps", "page"})
    ->Args({10000, TablePage})
    ->Args({10000, SignalsPage})
    ->Args({0, TablePage})
    ->Args({0, TracePage})
    ->Args({0, SignalsPage})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The higher protocols on every row: the simulator's protocol traffic (ISO-TP exchanges on
// 7E0/7E8 and 7DF between 29-bit J1939 frames with claims and transports) at `fps` frames
// per second, so that each line of the Trace page has a decode text (with claimed names) and
// the Messages page gets a few thousand messages a second; the Trace page or the Messages
// page shown, no DBC and no filter.
void BM_DesktopProtocols(benchmark::State& state) {
    RunWholeProgram(state, "protocols", {}, state.range(0), static_cast<int>(state.range(1)),
                    false);
}
BENCHMARK(BM_DesktopProtocols)
    ->ArgNames({"fps", "page"})
    ->Args({10000, TracePage})
    ->Args({10000, MessagesPage})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The window of the CPU benchmarks, in its own process:
//   window_bench --desktop-window PROGRAM-DIR PORT PAGE [DBC]
// PAGE: 0 the Table page, 1 the Trace page, 2 the Signals page, 3 the Messages page. With DBC, the
// window loads it, sets a filter on the Trace page that about half the flood's identifiers pass and
// one on the Table page that three quarters pass, and, on the Signals page, plots the first two
// signals once they are listed. Prints "open" once its channel is open (or "not open") and
// runs until it is ended.
int RunDesktopWindow(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        return 2;
    }
    platform::SetProgramDir(argv[2]);
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    TfmMain window;
    window.resize(1100, 760);
    window.show();
    while (!window.windowHandle() || !window.windowHandle()->isExposed()) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    auto* pages = window.findChild<QTabWidget*>(QStringLiteral("pcData"));
    const int page = std::atoi(argv[4]);
    if (page == SignalsPage) {
        pages->setCurrentWidget(window.GetSignalsPage());
    } else if (page == MessagesPage) {
        pages->setCurrentWidget(pages->findChild<QWidget*>(QStringLiteral("tsMessages")));
    } else {
        pages->setCurrentIndex(page);
    }
    if (argc == 6) {
        window.Signals()->Load({argv[5]});
        while (window.Signals()->Loading())
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        const auto databases = window.Signals()->Monitor()->Databases();
        if (!databases || databases->Count() == 0 || databases->At(0).Messages.empty()) {
            std::printf("no DBC\n");
            std::fflush(stdout);
            return 1;
        }
        window.GetTracePage()->Tools()->SetFilterText(QStringLiteral("100:4FF, ~123"));
        window.GetTablePage()->Tools()->SetFilterText(QStringLiteral("000:5FF, ~200"));
    }
    window.findChild<QComboBox*>(QStringLiteral("cbComPort"))
        ->setEditText(QString::fromLocal8Bit(argv[3]));
    window.OpenChannel(0);
    std::printf(window.IsCurrentChannelOpen() ? "open\n" : "not open\n");
    std::fflush(stdout);
    // Two signals plotted once the page lists them.
    QTimer plot;
    if (argc == 6 && page == SignalsPage) {
        QObject::connect(&plot, &QTimer::timeout, [&] {
            TSignalsModel& model = window.GetSignalsPage()->Model();
            if (model.rowCount() < 2) {
                return;
            }
            for (int row = 0; row < 2; ++row) {
                model.setData(model.index(row, TSignalsModel::Message), Qt::Checked,
                              Qt::CheckStateRole);
            }
            plot.stop();
        });
        plot.start(100);
    }
    // Once a second the frames the trace took since the opening, for the frames per second
    // the measurement saw and the frames lost.
    QTimer traced;
    QObject::connect(&traced, &QTimer::timeout, [&] {
        std::printf("traced %lld\n",
                    static_cast<long long>(window.GetTracePage()->TraceList()->Span().End()));
        std::fflush(stdout);
    });
    traced.start(1000);
    return QApplication::exec();
}
// A DBC of 500 messages of 10 signals each (16-bit Intel, scaled, some signed, one with
// value texts); messages 100..107 are the ones the flooding simulator sends.
std::string WriteBenchDbc(const std::string& path) {
    std::ofstream out(path);
    out << "VERSION \"\"\n\nNS_ :\n\nBS_:\n\nBU_: Node\n\n";
    for (int m = 0; m < 500; ++m) {
        out << "BO_ " << 0x100 + m << " Message" << m << ": 8 Node\n";
        for (int s = 0; s < 10; ++s) {
            const int start = (s * 6) % 48;
            out << " SG_ S" << m << "_" << s << " : " << start << "|16@1" << (s % 3 ? '+' : '-')
                << " (0.1," << s << ") [0|6553.5] \"unit\" Node\n";
        }
        out << "\n";
    }
    for (int m = 0; m < 500; ++m)
        out << "VAL_ " << 0x100 + m << " S" << m << "_0 0 \"Off\" 1 \"On\" ;\n";
    return path;
}

// The whole program at the line's limit as BM_WindowCpuAtLineLimit, with a DBC of 500
// messages loaded (every received frame decoded by the reader thread), the Signals page
// shown and two of its signals plotted.
void BM_WindowSignalsCpuAtLineLimit(benchmark::State& state) {
    TSimulatorProcess simulator;
    if (!simulator.Start("COM76")) {
        state.SkipWithError("pelmora-adapter-sim could not be started");
        return;
    }
    TWindowOnTracePage page;
    page.Window.Signals()->Load({WriteBenchDbc(platform::ProgramDir() + "bench.dbc")});
    while (page.Window.Signals()->Loading())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    auto* pages = page.Window.findChild<QTabWidget*>(QStringLiteral("pcData"));
    TSignalsPage* signalsPage = page.Window.GetSignalsPage();
    pages->setCurrentWidget(signalsPage);
    page.Window.findChild<QComboBox*>(QStringLiteral("cbComPort"))
        ->setEditText(QStringLiteral("COM76"));
    page.Window.OpenChannel(0);
    if (!page.Window.IsCurrentChannelOpen()) {
        state.SkipWithError("the channel did not open");
        return;
    }
    RunEventLoop(500);
    TSignalsModel& model = signalsPage->Model();
    for (int row = 0; row < 2 && row < model.rowCount(); ++row)
        model.setData(model.index(row, TSignalsModel::Message), Qt::Checked, Qt::CheckStateRole);
    constexpr int Seconds = 10;
    for (auto _ : state) {
        RunEventLoop(500);
        const int framesBefore = page.Window.GetTracePage()->TraceList()->GetCount();
        const double cpuBefore = CpuSeconds();
        const double windowBefore = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const auto wallBefore = std::chrono::steady_clock::now();
        RunEventLoop(Seconds * 1000);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        const double cpu = CpuSeconds() - cpuBefore;
        const double windowCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - windowBefore;
        const int frames = page.Window.GetTracePage()->TraceList()->GetCount() - framesBefore;
        state.counters["cpu_share_percent"] = 100.0 * cpu / wall;
        state.counters["window_thread_percent"] = 100.0 * windowCpu / wall;
        state.counters["frames_per_s"] = frames / wall;
        state.counters["signal_rows"] = model.rowCount();
    }
    if (model.rowCount() != 80) // 8 messages of 10 signals
        state.SkipWithError("the Signals page does not list the signals of the frames received");
    page.Window.CloseChannel(0, false);
}
BENCHMARK(BM_WindowSignalsCpuAtLineLimit)->Iterations(1)->Unit(benchmark::kSecond);

// The offscreen platform warns about window hints it cannot apply.
void FilterMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (!text.contains(QLatin1String("propagateSizeHints"))) {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--desktop-window") == 0) {
        return RunDesktopWindow(argc, argv);
    }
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
