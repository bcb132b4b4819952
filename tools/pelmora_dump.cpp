// pelmora-dump: headless capture on a channel session. Opens one channel of a Pelmora or
// slcan adapter, writes every traced frame (received and sent) on stdout or into a file, as trace
// lines or in a trace file format, and can send the entries of a transmit-list file.

#include "core/count_text.h"
#include "logfiles/byte_stream.h"
#include "logfiles/log_formats.h"
#include "platform/file_io.h"
#include "receive/trace_list.h"
#include "signals/json_signals.h"
#include "signals/signal_databases.h"
#include "tools/channel_options.h"
#include "tools/trace_output.h"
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
#include <unistd.h>
#include <vector>

namespace {

const std::string UsageText =
    std::string(
        "Usage: pelmora-dump --port NAME [--adapter pelmora|slcan] [--serial-rate BAUD]\n"
        "                    [--rate BITS] [--mode standard|extended]\n"
        "                    [--send-list FILE] [--duration SECONDS]\n"
        "                    [--format FORMAT] [--output FILE|-]\n"
        "                    [--dbc FILE]... [--log]\n"
        "\n"
        "Opens the channel of a Pelmora or slcan CAN adapter on the COM port NAME and writes\n"
        "every frame received and sent, one line each, on stdout or into FILE, until SECONDS\n"
        "have passed or SIGINT or SIGTERM comes.\n"
        "\n") +
    cli::ChannelUsageLines +
    std::string(
        "  --send-list FILE  transmit-list file: Single entries are sent once, in order, when the\n"
        "                    channel is open; active Periodic entries run; active OnRequest\n"
        "                    entries answer remote frames. The file is never written.\n"
        "  --duration S      end after S seconds\n"
        "  --format FORMAT   trace (the monitor's trace lines, default), candump\n"
        "                    (\"(SECONDS.MICROSECONDS) NAME ID#DATA\", for canplayer and "
        "Wireshark),\n"
        "                    asc (Vector ASC), csv, json (JSON lines), blf (Vector BLF), trc\n"
        "                    (PEAK TRC 2.1), trc11 (PEAK TRC 1.1), pcap, pcapng (for Wireshark)\n"
        "                    or sqlite (python-can's database; needs --output FILE); without it\n"
        "                    the format follows the extension of --output (.log, .asc, .csv,\n"
        "                    .jsonl, .json, .blf, .trc, .pcap, .pcapng, .db; any other: trace)\n"
        "  --output FILE     write into FILE (made new or emptied) instead of stdout; - for\n"
        "                    stdout. Output is flushed every batch of frames, so that\n"
        "                    --format pcap --output - | wireshark -k -i -  shows the bus live\n"
        "  --dbc FILE        DBC file naming the messages and signals of the JSON lines;\n"
        "                    repeatable, the first file with a message for an identifier counts\n"
        "  --log             the channel's log lines on stderr, and when the channel closes the\n"
        "                    packets (slcan: lines) the link parsed and the checksum errors\n"
        "                    (slcan: lines not understood) it found\n"
        "  --help            this text\n"
        "  --version         the program's version\n"
        "\n"
        "Frames that do not fit classic CAN (an 11-bit identifier above 7FF, as a damaged packet\n"
        "gives) are left out of the file formats' output and counted on stderr.\n"
        "Exit status: 0 when the capture ran, 1 when the channel could not be opened, its adapter\n"
        "went away or the output could not be written, 2 on bad usage.\n");

constexpr double LossCheckSeconds = 0.25; // a lost adapter ends the capture this soon

struct TDumpOptions {
    cli::TChannelOptions Channel;
    std::string SendListFile;
    double Duration = 0; // 0: until a signal
    TOutputFormat Format;
    bool HasFormat = false;
    std::string Output; // empty: stdout
    std::vector<std::string> DbcFiles;
    bool Log = false;
};

enum TDumpOption : int {
    OptSendList = cli::OptFirstToolOption,
    OptDuration,
    OptFormat,
    OptOutput,
    OptLog,
    OptDbc,
};

const std::vector<::option> LongOptions = cli::LongOptionsWithChannel({
    {"send-list", required_argument, nullptr, OptSendList},
    {"duration", required_argument, nullptr, OptDuration},
    {"format", required_argument, nullptr, OptFormat},
    {"output", required_argument, nullptr, OptOutput},
    {"log", no_argument, nullptr, OptLog},
    {"dbc", required_argument, nullptr, OptDbc},
});

// "--output -" and no --output: standard output.
bool ToStdout(const TDumpOptions& options) {
    return options.Output.empty() || options.Output == "-";
}

// Parses the command line; on false `problem` names the fault.
bool ParseArguments(int argc, char** argv, TDumpOptions& options, std::string& problem) {
    cli::TOptionReader reader(argc, argv, "h", LongOptions.data());
    for (int c; (c = reader.Next()) != cli::TOptionReader::End;) {
        const std::string v = reader.Value() ? reader.Value() : "";
        switch (cli::TakeChannelOption(c, reader.Value(), options.Channel, problem)) {
        case cli::TTaken::Yes:
            continue;
        case cli::TTaken::Refused:
            return false;
        case cli::TTaken::No:
            break;
        }
        switch (c) {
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
                options.Format = {};
            } else if (const TLogFormat format = LogFormatFromOption(v);
                       format != TLogFormat::Unknown) {
                options.Format = {false, format};
            } else {
                problem = "--format takes trace, " + LogFormatOptions();
                return false;
            }
            options.HasFormat = true;
            break;
        case OptOutput:
            if (v.empty()) {
                problem = "--output needs a file name";
                return false;
            }
            options.Output = v;
            break;
        case OptLog:
            options.Log = true;
            break;
        case OptDbc:
            if (v.empty()) {
                problem = "--dbc needs a file name";
                return false;
            }
            options.DbcFiles.push_back(v);
            break;
        case cli::TOptionReader::Missing:
            problem = reader.OptionName() + " needs a value";
            return false;
        default:
            problem = "unknown argument " + reader.Argument();
            return false;
        }
    }
    if (!options.Channel.Help && !options.Channel.Version && !options.Channel.HasPort) {
        problem = "--port is required";
        return false;
    }
    if (!options.HasFormat && !options.Output.empty()) {
        const TLogFormat format = LogFormatFromPath(options.Output);
        if (format != TLogFormat::Unknown)
            options.Format = {false, format};
    }
    const TLogFormatInfo* file = FindLogFormat(options.Format.File);
    if (file != nullptr && file->Content == TLogContent::Database && ToStdout(options)) {
        problem = std::string("--format ") + file->Option +
                  " needs --output FILE (a database is no stream)";
        return false;
    }
    if (!options.DbcFiles.empty() && options.Format.File != TLogFormat::JsonLines) {
        problem = "--dbc needs --format json";
        return false;
    }
    return true;
}

// After the channel closed: what is left to print. With --log the parser's counts follow
// the log, one line on stderr.
void FinishChannel(TChannelSession& manager, TDumpPrinter& printer, bool log) {
    printer.Finish();
    if (log) {
        const TLinkCounters counters = manager.LinkCounters();
        std::fprintf(
            stderr, "link: %llu %s, %llu %s\n", static_cast<unsigned long long>(counters.Packets),
            count_text::Words(counters.Packets, "packet", "packets"),
            static_cast<unsigned long long>(counters.ChecksumErrors),
            count_text::Words(counters.ChecksumErrors, "checksum error", "checksum errors"));
        std::fflush(stderr);
    }
}

// Closes the output (the closing lines of an ASC file) and reports on stderr what did not
// reach it; the exit status.
int FinishOutput(TTraceOutput& output, const TDumpPrinter& printer, const TDumpOptions& options) {
    int error = printer.Error();
    const int closed = output.Close();
    if (error == 0)
        error = closed;
    if (output.FramesSkipped() > 0)
        std::fprintf(stderr, "pelmora-dump: %llu %s not written: %s not fit classic CAN\n",
                     static_cast<unsigned long long>(output.FramesSkipped()),
                     count_text::Words(output.FramesSkipped(), "frame", "frames"),
                     count_text::Words(output.FramesSkipped(), "it does", "they do"));
    if (printer.Missed() > 0)
        std::fprintf(stderr, "pelmora-dump: %lld %s lost: the output did not keep up\n",
                     static_cast<long long>(printer.Missed()),
                     count_text::Words(static_cast<uint64_t>(printer.Missed()), "frame", "frames"));
    if (error != 0) {
        cli::PrintFailure("Cannot write " +
                          (options.Output.empty() ? "the output" : options.Output) + ": " +
                          std::strerror(error));
        return 1;
    }
    return 0;
}

// Sends every Single entry once, in list order.
void SendSingleEntries(TCanSendList& list) {
    list.Change([&list] {
        for (int i = 0; i < list.GetCount(); ++i) {
            TCanSendItem* item = list.GetItem(i);
            if (item && item->SendType == TCanSendItem::TypeSingle)
                item->Send();
        }
    });
}

} // namespace

int main(int argc, char** argv) {
    TDumpOptions options;
    std::string problem;
    const bool parsed = ParseArguments(argc, argv, options, problem);
    // The port name is checked as the window checks its COM port box.
    std::unique_ptr<TChannelSession> session;
    if (auto exit = cli::StartChannelTool("pelmora-dump", parsed, problem, UsageText,
                                          options.Channel, session))
        return *exit;
    TChannelSession& manager = *session;

    // SIGINT and SIGTERM end the capture; blocked before any thread exists, so that every
    // thread the engine starts inherits the mask and only the wait below takes them.
    const cli::TEndSignals endSignals;

    // Only FILE is read, never written.
    TCanSendList& list = manager.SendList();
    if (!options.SendListFile.empty()) {
        std::string content;
        int error = platform::ReadWholeFile(options.SendListFile, content);
        if (error == 0)
            error = list.LoadFrom(options.SendListFile);
        if (error != 0) {
            cli::PrintFailure("Cannot read the send list " + options.SendListFile + ": " +
                              platform::FileErrorText(error));
            return 1;
        }
        if (const std::string notes = list.LoadNotesText(); !notes.empty())
            std::fprintf(stderr, "pelmora-dump: %s\n", notes.c_str());
        list.SetStandard(options.Channel.Mode == 0);
    }
    auto periodic = std::make_unique<TPeriodicSendThread>(&list, true);

    manager.TraceList().SetLimit(TDumpPrinter::TraceLimit);

    std::unique_ptr<TByteSink> sink;
    std::unique_ptr<TLogWriter> database; // a database format, written by name
    const TLogFormatInfo* file = FindLogFormat(options.Format.File);
    if (ToStdout(options)) {
        sink = std::make_unique<TFdSink>(STDOUT_FILENO, false);
    } else {
        int error = 0;
        if (file != nullptr && file->Content == TLogContent::Database)
            database = CreateLogWriter(file->Format, options.Output, false, error);
        else
            sink = CreateFileSink(options.Output, error);
        if (!sink && !database) {
            cli::PrintFailure("Cannot write " + options.Output + ": " + std::strerror(error));
            return 1;
        }
    }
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
    TTraceOutput output = database ? TTraceOutput(std::move(database), options.Channel.PortName)
                                   : TTraceOutput(options.Format, std::move(sink),
                                                  options.Channel.PortName, signalHook);
    TDumpPrinter printer(manager, output, options.Log);
    printer.Begin();

    // Opened as the serial adapter opens its channel.
    if (!manager.Open()) {
        if (manager.FailedStep() == TChannelSession::TOpenStep::Opening)
            FinishChannel(manager, printer, options.Log);
        else
            printer.Finish();
        output.Close();
        cli::PrintFailure(manager.LastError());
        return 1;
    }

    SendSingleEntries(list);
    periodic->Resume();

    // Until a signal, the end of the duration, or the adapter going away.
    const auto started = std::chrono::steady_clock::now();
    bool lost = false;
    for (;;) {
        double wait = LossCheckSeconds;
        if (options.Duration > 0) {
            const double left =
                options.Duration -
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            if (left <= 0)
                break;
            wait = std::min(wait, left);
        }
        if (endSignals.Wait(wait))
            break;
        if (manager.LinkState().Lost) {
            lost = true;
            break;
        }
    }

    periodic->Terminate();
    const int lostError = manager.LinkState().LostError;
    manager.Close();
    FinishChannel(manager, printer, options.Log);
    const int status = FinishOutput(output, printer, options);
    if (lost) {
        cli::PrintFailure(AdapterGoneText(options.Channel.PortName, lostError));
        return 1;
    }
    return status;
}
