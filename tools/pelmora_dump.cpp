// pelmora-dump: headless capture on the adapter engine. Opens one channel of a Pelmora
// adapter, prints every traced frame (received and sent) on stdout, and can send the entries
// of a transmit-list file.

#include "core/frame_text.h"
#include "engine/pelmora_manager.h"
#include "logfiles/json_lines_format.h"
#include "platform/file_io.h"
#include "platform/port_name_input.h"
#include "receive/trace_list.h"
#include "signals/json_signals.h"
#include "tools/cli_support.h"
#include "tools/port_failure_text.h"
#include "transmit/can_send_list.h"
#include "transmit/periodic_send_thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const UsageText =
    "Usage: pelmora-dump --port NAME [--rate BITS] [--mode standard|extended]\n"
    "                    [--send-list FILE] [--duration SECONDS] [--format trace|candump|json]\n"
    "                    [--dbc FILE]... [--log]\n"
    "\n"
    "Opens the channel of a Pelmora CAN adapter on the COM port NAME and prints every frame\n"
    "received and sent on stdout, one line each, until SECONDS have passed or SIGINT or\n"
    "SIGTERM comes.\n"
    "\n"
    "  --port NAME       COM port name, resolved through ports/ beside the program, then /dev\n"
    "  --rate BITS       bus bit rate (default 250000)\n"
    "  --mode MODE       standard (11-bit identifiers, default) or extended (29-bit)\n"
    "  --send-list FILE  transmit-list file: Single entries are sent once, in order, when the\n"
    "                    channel is open; active Periodic entries run; active OnRequest\n"
    "                    entries answer remote frames. The file is never written.\n"
    "  --duration S      end after S seconds\n"
    "  --format FORMAT   trace (the monitor's trace lines, default) or candump\n"
    "                    (\"(SECONDS.MICROSECONDS) NAME ID#DATA\", for canplayer and Wireshark)\n"
    "                    or json (one JSON object per line and frame)\n"
    "  --dbc FILE        DBC file naming the messages and signals of the JSON lines;\n"
    "                    repeatable, the first file with a message for an identifier counts\n"
    "  --log             the channel's log lines on stderr, and when the channel closes the\n"
    "                    packets the link parsed and the checksum errors it found\n"
    "  --help            this text\n"
    "\n"
    "Exit status: 0 when the capture ran, 1 when the channel could not be opened, 2 on bad "
    "usage.\n";

constexpr int OutputPeriodMs = 20; // output is flushed at least this often
constexpr int TraceBatch = 4096;

enum class TOutputFormat { Trace, Candump, Json };

struct TDumpOptions {
    std::string PortName;
    bool HasPort = false;
    int32_t Rate = 250000;
    uint8_t Mode = 0;
    std::string SendListFile;
    double Duration = 0; // 0: until a signal
    TOutputFormat Format = TOutputFormat::Trace;
    std::vector<std::string> DbcFiles;
    bool Log = false;
    bool Help = false;
};

enum TDumpOption : int {
    OptPort = 256,
    OptRate,
    OptMode,
    OptSendList,
    OptDuration,
    OptFormat,
    OptLog,
    OptDbc,
};

const ::option LongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"port", required_argument, nullptr, OptPort},
    {"rate", required_argument, nullptr, OptRate},
    {"mode", required_argument, nullptr, OptMode},
    {"send-list", required_argument, nullptr, OptSendList},
    {"duration", required_argument, nullptr, OptDuration},
    {"format", required_argument, nullptr, OptFormat},
    {"log", no_argument, nullptr, OptLog},
    {"dbc", required_argument, nullptr, OptDbc},
    {nullptr, 0, nullptr, 0},
};

// Parses the command line; on false `problem` names the fault.
bool ParseArguments(int argc, char** argv, TDumpOptions& options, std::string& problem) {
    cli::TOptionReader reader(argc, argv, "h", LongOptions);
    for (int c; (c = reader.Next()) != cli::TOptionReader::End;) {
        const std::string v = reader.Value() ? reader.Value() : "";
        switch (c) {
        case 'h':
            options.Help = true;
            break;
        case OptPort:
            options.PortName = v;
            options.HasPort = true;
            break;
        case OptRate:
            if (auto rate = cli::ParseWholeNumber(v.c_str(), 1, INT32_MAX)) {
                options.Rate = static_cast<int32_t>(*rate);
            } else {
                problem = "--rate needs a bit rate in bit/s, for example 250000";
                return false;
            }
            break;
        case OptMode:
            if (v == "standard") {
                options.Mode = 0;
            } else if (v == "extended") {
                options.Mode = 1;
            } else {
                problem = "--mode takes standard or extended";
                return false;
            }
            break;
        case OptSendList:
            if (v.empty()) {
                problem = "--send-list needs a file name";
                return false;
            }
            options.SendListFile = v;
            break;
        case OptDuration:
            if (auto seconds = cli::ParseDecimal(v.c_str(), 0, 1e9, cli::TLowBound::Exclusive)) {
                options.Duration = *seconds;
            } else {
                problem = "--duration needs a number of seconds above 0";
                return false;
            }
            break;
        case OptFormat:
            if (v == "trace") {
                options.Format = TOutputFormat::Trace;
            } else if (v == "candump") {
                options.Format = TOutputFormat::Candump;
            } else if (v == "json") {
                options.Format = TOutputFormat::Json;
            } else {
                problem = "--format takes trace, candump or json";
                return false;
            }
            break;
        case OptDbc:
            if (v.empty()) {
                problem = "--dbc needs a file name";
                return false;
            }
            options.DbcFiles.push_back(v);
            break;
        case OptLog:
            options.Log = true;
            break;
        case cli::TOptionReader::Missing:
            problem = reader.OptionName() + " needs a value";
            return false;
        default:
            problem = "unknown argument " + reader.Argument();
            return false;
        }
    }
    if (!options.Help && !options.HasPort) {
        problem = "--port is required";
        return false;
    }
    if (!options.DbcFiles.empty() && options.Format != TOutputFormat::Json) {
        problem = "--dbc needs --format json";
        return false;
    }
    return true;
}

void PrintFailure(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

// Turns trace entries into output lines.
class TTraceFormatter {
public:
    TTraceFormatter(TOutputFormat format, std::string interfaceName,
                    std::shared_ptr<TJsonSignalHook> signalHook = nullptr)
        : Format(format), InterfaceName(std::move(interfaceName)) {
        if (format == TOutputFormat::Json) {
            Json = std::make_unique<TJsonLinesFormat>(std::move(signalHook));
            JsonLine.resize(Json->MaxFrameChars());
        }
        using namespace std::chrono;
        // The entries carry the monotonic millisecond tick; the wall clock is that plus the
        // offset between the two clocks.
        auto wall = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
        auto mono = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
        WallMinusMonoUs = wall - mono;
    }

    // `nowMonoMs`: the monotonic clock in full milliseconds at the time of formatting, so a
    // tick that wrapped is placed correctly.
    std::string Line(const TPelmoraTraceItem& item, int64_t nowMonoMs) const {
        if (Format == TOutputFormat::Trace)
            return item.FormatLine();
        uint32_t age = static_cast<uint32_t>(nowMonoMs) - item.TimeStamp;
        if (age > 0x7FFFFFFFu)
            age = 0;
        int64_t wallUs = WallMinusMonoUs + (nowMonoMs - static_cast<int64_t>(age)) * 1000;
        if (Json)
            return JsonText(item, wallUs);
        char text[96];
        int n = std::snprintf(text, sizeof text, "(%lld.%06lld) %s ",
                              static_cast<long long>(wallUs / 1000000),
                              static_cast<long long>(wallUs % 1000000), InterfaceName.c_str());
        std::string line(text, static_cast<size_t>(n > 0 ? n : 0));
        char* out = frame_text::WriteId(text, item.Id, item.IsStandard);
        *out++ = '#';
        if (item.IsRequest)
            *out++ = 'R';
        else
            out = frame_text::WritePackedData(out, item.Data.data(), std::clamp(item.Dlc, 0, 8));
        line.append(text, out);
        return line;
    }

private:
    // The JSON line of the entry, without its line end.
    std::string JsonText(const TPelmoraTraceItem& item, int64_t wallUs) const {
        TLogRecord record;
        record.Frame.Id = item.Id;
        record.Frame.IsStandard = item.IsStandard;
        record.Frame.IsRequest = item.IsRequest;
        record.Frame.Dlc = std::clamp(item.Dlc, 0, 8);
        record.Frame.Data = item.Data;
        record.Seconds = wallUs / 1000000;
        record.Microseconds = static_cast<int32_t>(wallUs % 1000000);
        record.Direction = item.Direction != 0 ? TDirection::Tx : TDirection::Rx;
        record.Interface = InterfaceName;
        char* end = Json->Frame(JsonLine.data(), record);
        return std::string(JsonLine.data(), end - 1); // without the "\n"
    }

    TOutputFormat Format;
    std::string InterfaceName;
    int64_t WallMinusMonoUs = 0;
    std::unique_ptr<TJsonLinesFormat> Json;
    mutable std::vector<char> JsonLine;
};

// Moves the channel's trace entries to stdout and, with --log, its log lines to stderr, on
// its own thread every few milliseconds, so output flows also while the main thread waits
// for the handshake.
class TDumpPrinter {
public:
    TDumpPrinter(TPelmoraManager& manager, const TTraceFormatter& formatter, bool log)
        : Manager(manager), Formatter(formatter), Log(log) {}
    ~TDumpPrinter() { Finish(); }

    void Begin() {
        Worker = std::thread([this] {
            while (!Ending.load()) {
                Pass();
                std::this_thread::sleep_for(std::chrono::milliseconds(OutputPeriodMs));
            }
        });
    }

    // Stops the thread and prints what is left.
    void Finish() {
        Ending = true;
        if (Worker.joinable())
            Worker.join();
        Pass();
    }

private:
    void Pass() {
        TLogger& logger = Manager.Logger();
        while (Log && !logger.IsEmpty()) {
            std::string line = logger.PopFirst();
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        if (!Log) {
            while (!logger.IsEmpty())
                logger.PopFirst();
        }
        TPelmoraTraceList& trace = Manager.TraceList();
        for (;;) {
            int copied = trace.CopyItems(Shown, TraceBatch, Batch);
            if (copied <= 0)
                break;
            auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
            for (const auto& item : Batch) {
                std::string line = Formatter.Line(item, now);
                line += '\n';
                std::fwrite(line.data(), 1, line.size(), stdout);
            }
            Shown += copied;
            std::fflush(stdout); // a long backlog still reaches the reader batch by batch
        }
        std::fflush(stdout);
        std::fflush(stderr);
    }

    TPelmoraManager& Manager;
    const TTraceFormatter& Formatter;
    bool Log;
    std::thread Worker;
    std::atomic<bool> Ending{false};
    int Shown = 0;
    std::vector<TPelmoraTraceItem> Batch;
};

// Ends the channel: the threads, the port, then what is left to print. With --log the
// parser's counts follow the log, one line on stderr.
void CloseChannel(TPelmoraManager& manager, TDumpPrinter& printer, bool log) {
    manager.Stop();
    manager.ClosePort();
    printer.Finish();
    if (log) {
        const TPelmoraLinkCounters counters = manager.LinkCounters();
        std::fprintf(stderr, "link: %llu packets, %llu checksum errors\n",
                     static_cast<unsigned long long>(counters.Packets),
                     static_cast<unsigned long long>(counters.ChecksumErrors));
        std::fflush(stderr);
    }
}

// Sends every Single entry once, in list order.
void SendSingleEntries(TCanSendList& list) {
    list.Change([&list] {
        for (int i = 0; i < list.GetCount(); ++i) {
            TCanSendItem* item = list.GetItem(i);
            if (item && item->SendType == 0)
                item->Send();
        }
    });
}

} // namespace

int main(int argc, char** argv) {
    TDumpOptions options;
    std::string problem;
    if (!ParseArguments(argc, argv, options, problem))
        return cli::UsageError("pelmora-dump", problem, UsageText);
    if (options.Help) {
        std::fputs(UsageText, stdout);
        return 0;
    }
    // The port name is checked as the window checks its COM port box.
    const platform::TPortNameInput port = platform::CheckPortName(options.PortName);
    if (!port.Ok()) {
        PrintFailure(port.Problem);
        return 1;
    }
    options.PortName = port.Name;

    // SIGINT and SIGTERM end the capture; blocked before any thread exists, so that every
    // thread the engine starts inherits the mask and only the wait below takes them.
    const cli::TEndSignals endSignals;

    // The transmit list never touches a file of its own; only FILE is read, never written.
    TPelmoraManager manager(false);
    manager.Settings().Rate = options.Rate;
    manager.Settings().Mode = options.Mode;
    TCanSendList& list = manager.SendList();
    if (!options.SendListFile.empty()) {
        std::string content;
        int error = platform::ReadWholeFile(options.SendListFile, content);
        if (error == 0)
            error = list.LoadFrom(options.SendListFile);
        if (error != 0) {
            PrintFailure("Cannot read the send list " + options.SendListFile + ": " +
                         platform::FileErrorText(error));
            return 1;
        }
        list.SetStandard(options.Mode == 0);
    }
    auto periodic = std::make_unique<TPeriodicSendThread>(&list, true);

    // The signal databases of the JSON lines; a file with errors gives what it could read.
    std::shared_ptr<TJsonSignalHook> signalHook;
    if (!options.DbcFiles.empty()) {
        const TDbcLoad load = LoadDbcFiles(options.DbcFiles);
        if (!load.Ok())
            std::fprintf(stderr, "pelmora-dump: %s\n", load.Report().c_str());
        if (load.Databases->Empty())
            return 1;
        signalHook = std::make_shared<TDbcJsonSignalHook>(load.Databases);
    }
    TTraceFormatter formatter(options.Format, options.PortName, signalHook);
    TDumpPrinter printer(manager, formatter, options.Log);
    printer.Begin();

    // Opened as the serial adapter opens its channel.
    if (!manager.OpenPort(options.PortName)) {
        printer.Finish();
        PrintFailure(PortFailureText(manager.LastError(), options.PortName));
        return 1;
    }
    if (!manager.Start()) {
        CloseChannel(manager, printer, options.Log);
        PrintFailure("Adapter initialization failed");
        return 1;
    }

    SendSingleEntries(list);
    periodic->Resume();

    endSignals.Wait(options.Duration);

    periodic->Terminate();
    CloseChannel(manager, printer, options.Log);
    return 0;
}
