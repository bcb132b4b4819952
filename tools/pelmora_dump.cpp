// pelmora-dump: headless capture on a channel session. Opens one channel of a Pelmora or
// slcan adapter, writes every traced frame (received and sent) on stdout or into a file, as trace
// lines or in a trace file format, and can send the entries of a transmit-list file.

#include "core/count_text.h"
#include "logfiles/byte_stream.h"
#include "logfiles/log_formats.h"
#include "platform/file_io.h"
#include "protocols/protocol_json.h"
#include "receive/trace_list.h"
#include "signals/json_signals.h"
#include "signals/signal_databases.h"
#include "signals/signal_table.h"
#include "tools/channel_options.h"
#include "tools/trace_output.h"
#include "transmit/can_send_list.h"
#include "transmit/periodic_send_thread.h"
#include "triggers/trigger_session.h"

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

// A std::string and not a literal, because the lines on the channel options, which come from cli,
// are put between the two halves. An option added to LongOptions has to be described here by hand.
const std::string UsageText =
    std::string(
        "Usage: pelmora-dump --port NAME [--adapter pelmora|slcan] [--serial-rate BAUD]\n"
        "                    [--rate BITS] [--mode standard|extended]\n"
        "                    [--send-list FILE] [--duration SECONDS]\n"
        "                    [--format FORMAT|messages] [--output FILE|-]\n"
        "                    [--dbc FILE]... [--signals NAME,...] [--step TIME] [--fill "
        "last|empty]\n"
        "                    [--no-protocols] [--isotp-extended]\n"
        "                    [--trigger EXPR] [--pre S] [--post S] [--rearm] [--stop EXPR]\n"
        "                    [--stop-after S] [--stop-frames N] [--mark] [--log]\n"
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
        "                    .jsonl, .json, .blf, .trc, .pcap, .pcapng, .db; any other: trace);\n"
        "                    signals-csv: the DBC signals as a table, one row per frame that\n"
        "                    changes one, one column per signal; messages: the J1939 and\n"
        "                    ISO-TP messages put together from several frames, one JSON\n"
        "                    object a line\n"
        "  --output FILE     write into FILE (made new or emptied) instead of stdout; - for\n"
        "                    stdout. Output is flushed every batch of frames, so that\n"
        "                    --format pcap --output - | wireshark -k -i -  shows the bus live\n"
        "  --dbc FILE        DBC file naming the messages and signals of the JSON lines, the\n"
        "                    signals-csv table and the trigger's signals; repeatable, the first\n"
        "                    file with a message for an identifier counts\n"
        "  --signals NAMES   signals-csv: the columns, Signal or Message.Signal separated by\n"
        "                    commas (default: every signal)\n"
        "  --step TIME       signals-csv: one row per step of TIME (10ms, 0.5s) instead\n"
        "  --fill MODE       signals-csv: last (a cell keeps the last value, default) or empty\n"
        "                    (a cell holds only a value that came in the row's frame or step)\n"
        "  --no-protocols    JSON lines without the J1939, ISO-TP and UDS decode (\"j1939\",\n"
        "                    \"isotp\", \"uds\"), which they carry otherwise\n"
        "  --isotp-extended  ISO-TP with extended addressing (the first byte is the target)\n"
        "  --trigger EXPR    record only around the frames where EXPR turns true, for example\n"
        "                    \"id 3E8\", \"id 123 and data xx 3F\", \"EngineSpeed > 4000\",\n"
        "                    \"rising(Gear == 5)\", \"uds-negative 31\" (a UDS negative answer);\n"
        "                    conditions combine with and, or, ( )\n"
        "  --pre S           keep the S seconds before the trigger (held in a ring in memory)\n"
        "  --post S          keep the S seconds after the stop (the trigger itself when no\n"
        "                    --stop, --stop-after or --stop-frames is given)\n"
        "  --rearm           after an event, wait for the next one; each begins with a marker\n"
        "  --stop EXPR       end the event where EXPR turns true (without --trigger: record\n"
        "                    from the start until then)\n"
        "  --stop-after S    end the event S seconds after its trigger\n"
        "  --stop-frames N   end the event after N frames\n"
        "  --mark            record every frame and put a marker where the trigger fires\n"
        "                    (a MARK line, an ASC comment, a JSON lines event; the other file\n"
        "                    formats keep the frames without the marker)\n"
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

// The --format words, for a refusal: "trace, candump, asc, ..., sqlite, signals-csv or
// messages".
std::string FormatWords() {
    // Taking the words from LogFormatOptions keeps this message right when a log format is added.
    // Its last " or " becomes a comma, since two more words follow: "pcapng or sqlite" turns into
    // "pcapng, sqlite, signals-csv or messages". Without an " or " the list is used as it is.
    std::string files = LogFormatOptions(); // "candump, asc, ..., pcapng or sqlite"
    if (const std::size_t lastOr = files.rfind(" or "); lastOr != std::string::npos)
        files.replace(lastOr, 4, ", ");
    return "trace, " + files + ", signals-csv or messages";
}

// The longest single wait of the loop in main, which looks at the link state after each wait that
// no signal ended. A larger value makes the loss of the adapter show later; the end of --duration
// is not affected.
constexpr double LossCheckSeconds = 0.25; // a lost adapter ends the capture this soon

// Filled by ParseArguments, which also checks how the options go together; main then relies on
// those checks, for example on DbcFiles not being empty when SignalsCsv is set.
struct TDumpOptions {
    cli::TChannelOptions Channel;
    std::string SendListFile;
    // The 0 can stand for "no limit" because the parser refuses --duration 0.
    double Duration = 0; // 0: until a signal
    TOutputFormat Format;
    // Tells "--format trace" from no --format at all. With it set, the extension of --output is
    // not looked at, so "--format trace --output run.asc" writes trace lines.
    bool HasFormat = false;
    std::string Output; // empty: stdout
    std::vector<std::string> DbcFiles;
    // Kept beside Format because the signal table is none of the log formats; main builds its own
    // writer for it.
    bool SignalsCsv = false;
    std::string SignalNames;
    TSignalTableOptions Table;
    TTriggerOptions Trigger;
    // Set by each trigger option, also by --stop, --stop-after or --stop-frames alone, which
    // record from the start until the stop. main makes a trigger session exactly when this is set.
    bool HasTrigger = false; // any trigger option given
    bool Log = false;
    bool Protocols = true;      // the decode in the JSON lines
    bool IsoTpExtended = false; // ISO-TP extended addressing
};

// The numbers start at cli::OptFirstToolOption so that they cannot meet those of the shared
// channel options, which pass through the same switch value in ParseArguments. New options go
// after the first entry.
enum TDumpOption : int {
    OptSendList = cli::OptFirstToolOption,
    OptDuration,
    OptFormat,
    OptOutput,
    OptLog,
    OptDbc,
    OptSignals,
    OptStep,
    OptFill,
    OptTrigger,
    OptPre,
    OptPost,
    OptRearm,
    OptStop,
    OptStopAfter,
    OptStopFrames,
    OptMark,
    OptNoProtocols,
    OptIsoTpExtended,
};

// The shared channel options are added to this list by cli. The reader in ParseArguments is handed
// the vector's own data, so the vector has to outlive it and stay unchanged, which a constant at
// file level does.
const std::vector<::option> LongOptions = cli::LongOptionsWithChannel({
    {"send-list", required_argument, nullptr, OptSendList},
    {"duration", required_argument, nullptr, OptDuration},
    {"format", required_argument, nullptr, OptFormat},
    {"output", required_argument, nullptr, OptOutput},
    {"log", no_argument, nullptr, OptLog},
    {"dbc", required_argument, nullptr, OptDbc},
    {"signals", required_argument, nullptr, OptSignals},
    {"step", required_argument, nullptr, OptStep},
    {"fill", required_argument, nullptr, OptFill},
    {"trigger", required_argument, nullptr, OptTrigger},
    {"pre", required_argument, nullptr, OptPre},
    {"post", required_argument, nullptr, OptPost},
    {"rearm", no_argument, nullptr, OptRearm},
    {"stop", required_argument, nullptr, OptStop},
    {"stop-after", required_argument, nullptr, OptStopAfter},
    {"stop-frames", required_argument, nullptr, OptStopFrames},
    {"mark", no_argument, nullptr, OptMark},
    {"no-protocols", no_argument, nullptr, OptNoProtocols},
    {"isotp-extended", no_argument, nullptr, OptIsoTpExtended},
});

// "--output -" and no --output: standard output.
bool ToStdout(const TDumpOptions& options) {
    return options.Output.empty() || options.Output == "-";
}

// Parses the command line; on false `problem` names the fault.
bool ParseArguments(int argc, char** argv, TDumpOptions& options, std::string& problem) {
    cli::TOptionReader reader(argc, argv, "h", LongOptions.data());
    for (int c; (c = reader.Next()) != cli::TOptionReader::End;) {
        // A missing value becomes an empty text, since a std::string must not be made from a null
        // pointer. The tests for an empty v below therefore also catch a value given as "".
        const std::string v = reader.Value() ? reader.Value() : "";
        // The shared channel options get the first look. Yes means it was one and is stored,
        // Refused that its value was bad and problem is already set, No that the option belongs to
        // the switch below.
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
            // The lower bound is exclusive because a stored 0 means "until a signal"; "--duration
            // 0" would otherwise run without end.
            if (auto seconds = cli::ParseDecimal(v.c_str(), 0, 1e9, cli::TLowBound::Exclusive)) {
                options.Duration = *seconds;
            } else {
                problem = "--duration needs a number of seconds above 0";
                return false;
            }
            break;
        case OptFormat:
            // Set anew for each --format, so that a later one undoes an earlier signals-csv. The
            // table shares the default format with trace for now; it is settled after the loop,
            // when the checks on --dbc are done.
            options.SignalsCsv = v == "signals-csv";
            if (v == "trace" || options.SignalsCsv) {
                options.Format = {};
            } else if (v == "messages") {
                // Messages are written as JSON lines too; the third field tells them from the
                // one-object-per-frame kind, and the checks on --dbc below depend on it.
                options.Format = {false, TLogFormat::JsonLines, true, {}};
            } else if (const TLogFormat format = LogFormatFromOption(v);
                       format != TLogFormat::Unknown) {
                options.Format = {false, format, false, {}};
            } else {
                problem = "--format takes " + FormatWords();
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
        case OptNoProtocols:
            options.Protocols = false;
            break;
        case OptIsoTpExtended:
            options.IsoTpExtended = true;
            break;
        case OptDbc:
            if (v.empty()) {
                problem = "--dbc needs a file name";
                return false;
            }
            options.DbcFiles.push_back(v);
            break;
        case OptSignals:
            options.SignalNames = v;
            break;
        case OptStep:
            // ReadTimeStep gives no value for a text without a unit; the unit has to be part of
            // the text.
            if (auto step = ReadTimeStep(v)) {
                options.Table.StepMicroseconds = *step;
            } else {
                problem = "--step needs a time with its unit, for example 10ms or 0.5s";
                return false;
            }
            break;
        case OptFill:
            if (v == "last" || v == "empty") {
                options.Table.Fill = v == "last" ? TSignalTableFill::Last : TSignalTableFill::Empty;
            } else {
                problem = "--fill takes last or empty";
                return false;
            }
            break;
        case OptTrigger:
        case OptStop:
            (c == OptTrigger ? options.Trigger.Start : options.Trigger.Stop) = v;
            // Only an empty condition is refused here. Its grammar is checked in main by
            // TTriggerSession::Make, when the DBC files are loaded and signal names in it can be
            // looked up.
            if (v.empty()) {
                problem =
                    c == OptTrigger ? "--trigger needs a condition" : "--stop needs a condition";
                return false;
            }
            options.HasTrigger = true;
            break;
        case OptPre:
        case OptPost:
        case OptStopAfter:
            // Three options share the range above 0 up to 86400 seconds, one day. Refusing 0 lets
            // a stored 0 mean "not given", which the checks on --pre and --mark below rely on.
            if (auto seconds = cli::ParseDecimal(v.c_str(), 0, 86400, cli::TLowBound::Exclusive)) {
                (c == OptPre    ? options.Trigger.PreSeconds
                 : c == OptPost ? options.Trigger.PostSeconds
                                : options.Trigger.StopAfterSeconds) = *seconds;
            } else {
                problem = std::string(c == OptPre    ? "--pre"
                                      : c == OptPost ? "--post"
                                                     : "--stop-after") +
                          " needs a number of seconds above 0, at most 86400";
                return false;
            }
            options.HasTrigger = true;
            break;
        case OptStopFrames:
            // 0 is refused for the same reason as in the times above: StopAfterFrames of 0 stands
            // for no limit by frames.
            if (auto frames = cli::ParseWholeNumber(v.c_str(), 1, UINT64_MAX)) {
                options.Trigger.StopAfterFrames = *frames;
            } else {
                problem = "--stop-frames needs a number of frames above 0";
                return false;
            }
            options.HasTrigger = true;
            break;
        case OptRearm:
            options.Trigger.Rearm = true;
            options.HasTrigger = true;
            break;
        case OptMark:
            options.Trigger.MarkOnly = true;
            options.HasTrigger = true;
            break;
        // A known option that stood without its value; told apart from an unknown one so that the
        // message can name the option.
        case cli::TOptionReader::Missing:
            problem = reader.OptionName() + " needs a value";
            return false;
        default:
            problem = "unknown argument " + reader.Argument();
            return false;
        }
    }
    // --help and --version work without a port, so they are let through here and answered when
    // main starts the tool.
    if (!options.Channel.Help && !options.Channel.Version && !options.Channel.HasPort) {
        problem = "--port is required";
        return false;
    }
    // The extension is used only in the absence of --format. An unknown one is no error: "--output
    // run.txt" keeps the default and writes trace lines.
    if (!options.HasFormat && !options.Output.empty()) {
        const TLogFormat format = LogFormatFromPath(options.Output);
        if (format != TLogFormat::Unknown)
            options.Format = {false, format, false, {}};
    }
    // Comes after the format is settled. A database is written by file name and cannot go down a
    // pipe, so it is refused for stdout here, before the channel is opened.
    const TLogFormatInfo* file = FindLogFormat(options.Format.File);
    if (file != nullptr && file->Content == TLogContent::Database && ToStdout(options)) {
        problem = std::string("--format ") + file->Option +
                  " needs --output FILE (a database is no stream)";
        return false;
    }
    // Three things make use of a DBC file: JSON lines per frame, the signal table and a trigger.
    // The messages output is JSON lines as well but carries no DBC signals, so it does not count.
    // With a trigger option the file is accepted whether or not the condition names a signal.
    if (!options.DbcFiles.empty() &&
        (options.Format.File != TLogFormat::JsonLines || options.Format.Messages) &&
        !options.SignalsCsv && !options.HasTrigger) {
        problem = "--dbc needs --format json or signals-csv, or --trigger";
        return false;
    }
    if (options.SignalsCsv && options.DbcFiles.empty()) {
        problem = "--format signals-csv needs --dbc";
        return false;
    }
    // Leaves no log format in Format, so that the JSON and database branches in main pass the
    // table by; SignalsCsv alone selects it from here on.
    if (options.SignalsCsv)
        options.Format = {false, TLogFormat::Unknown, false, {}};
    if ((!options.SignalNames.empty() || options.Table.StepMicroseconds > 0) &&
        !options.SignalsCsv) {
        problem = "--signals and --step need --format signals-csv";
        return false;
    }
    const TTriggerOptions& trigger = options.Trigger;
    // A stop without a trigger is fine, as recording then begins at once. Time before the trigger
    // and a mark at it make no sense without one. When both are given, --mark is the one named.
    if (trigger.Start.empty() && (trigger.PreSeconds > 0 || trigger.MarkOnly)) {
        problem = trigger.MarkOnly ? "--mark needs --trigger" : "--pre needs --trigger";
        return false;
    }
    // With --mark recording neither begins nor ends at the trigger, so options that shape an event
    // are refused rather than silently ignored. That --trigger is there was made sure of just
    // above.
    if (trigger.MarkOnly &&
        (trigger.PreSeconds > 0 || trigger.PostSeconds > 0 || trigger.Rearm ||
         !trigger.Stop.empty() || trigger.StopAfterSeconds > 0 || trigger.StopAfterFrames > 0)) {
        problem = "--mark records every frame: it takes no --pre, --post, --rearm or stop";
        return false;
    }
    return true;
}

// After the channel closed: what is left to print. With --log the parser's counts follow
// the log, one line on stderr.
void FinishChannel(TChannelSession& manager, TDumpPrinter& printer, bool log) {
    // Finished first, so that the last frames and log lines are out before the counts. It is used
    // after a normal end and after an open that failed in its opening step.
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
    // The printer's error comes first and the close only adds its own when there was none: a disk
    // that filled up during the capture is reported as that and not as a failed close. The output
    // is closed in either case.
    int error = printer.Error();
    const int closed = output.Close();
    if (error == 0)
        error = closed;
    // Frames left out or lost are told but do not change the exit status, which is 1 here only for
    // an error of the output. The words follow the count: "1 frame not written: it does not fit
    // classic CAN".
    if (output.FramesSkipped() > 0)
        std::fprintf(stderr, "pelmora-dump: %llu %s not written: %s not fit classic CAN\n",
                     static_cast<unsigned long long>(output.FramesSkipped()),
                     count_text::Words(output.FramesSkipped(), "frame", "frames"),
                     count_text::Words(output.FramesSkipped(), "it does", "they do"));
    // The count is signed, so it is turned into an unsigned one only after this test has shown it
    // to be above 0.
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

// The trigger's events written into the one output, each trigger marked.
class TOutputEvents : public TEventOutput {
public:
    explicit TOutputEvents(TTraceOutput& output) : Output(output) {}
    int BeginEvent(int) override { return 0; }
    int Write(const TLogRecord& record) override { return Output.WriteRecord(record); }
    // A mark goes out as a note of the output, placed at the frame that fired the trigger, so each
    // format can show it in its own way.
    int Mark(const TLogRecord& at, const std::string& text) override {
        return Output.Note(at, text);
    }
    int EndEvent(int) override { return 0; }
    int Flush() override { return 0; }
    // Leaves the output open on purpose: FinishOutput closes it and reports the error. Closing it
    // here as well would end the file while its owner still counts on it.
    int Close() override { return 0; }
    // Empty because the counts of left-out frames are taken from the TTraceOutput itself in
    // FinishOutput.
    TWriterCounts Counts() const override { return {}; }

private:
    TTraceOutput& Output;
};

// "start condition: column 5: ..." as the options say it: "--trigger: column 5: ...".
std::string TriggerProblem(const std::string& problem) {
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"start condition", "--trigger"},
          {"stop condition", "--stop"}}) {
        // rfind with position 0 matches at the beginning only, so the same words further on in a
        // message are left alone. For "start condition: column 5: ..." the first 15 characters go
        // and "--trigger" takes their place; a text with neither beginning is returned unchanged.
        if (problem.rfind(from, 0) == 0)
            return to + problem.substr(from.size());
    }
    return problem;
}

} // namespace

int main(int argc, char** argv) {
    TDumpOptions options;
    std::string problem;
    // A failed parse is not dealt with here: StartChannelTool gets the result together with the
    // problem and gives back an exit status when the program is to end, as for --help, --version
    // or bad usage. Past that point the session exists.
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
        // The content itself is not used; the read is there for its error code, and LoadFrom runs
        // only when it was 0. Either error ends the program before the channel is touched.
        int error = platform::ReadWholeFile(options.SendListFile, content);
        if (error == 0)
            error = list.LoadFrom(options.SendListFile);
        if (error != 0) {
            cli::PrintFailure("Cannot read the send list " + options.SendListFile + ": " +
                              platform::FileErrorText(error));
            return 1;
        }
        // Notes are remarks on a file that did load, so they are printed and the capture goes on.
        if (const std::string notes = list.LoadNotesText(); !notes.empty())
            std::fprintf(stderr, "pelmora-dump: %s\n", notes.c_str());
        list.SetStandard(options.Channel.Mode == 0);
    }
    // Made here but set going by Resume further down, so that no periodic frame is due before the
    // channel is open and the Single entries are sent.
    auto periodic = std::make_unique<TPeriodicSendThread>(&list, true);

    // Set before the channel opens, so that the limit holds from the first frame on.
    manager.TraceList().SetLimit(TDumpPrinter::TraceLimit);

    // After this block either sink or database is set, not both: a stream format writes bytes into
    // a sink, while a database has to open its file by name itself.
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
    std::shared_ptr<const TSignalDatabases> signalDatabases;
    if (!options.DbcFiles.empty()) {
        const TDbcLoad load = LoadDbcFiles(options.DbcFiles);
        // Errors in a file are reported and the rest of it is used; the capture is given up only
        // when the files together hold nothing.
        if (!load.Ok())
            std::fprintf(stderr, "pelmora-dump: %s\n", load.Report().c_str());
        if (load.Databases->Empty())
            return 1;
        signalDatabases = load.Databases;
        // The hook is for JSON lines alone. The databases are kept in signalDatabases in any case,
        // because the signal table and the trigger look up signals without it.
        if (options.Format.File == TLogFormat::JsonLines)
            signalHook = std::make_shared<TDbcJsonSignalHook>(load.Databases);
    }
    protocols::TDecoderSettings decoding;
    decoding.IsoTpSettings.ExtendedAddressing = options.IsoTpExtended;
    // The same settings go to the messages output, by way of Format, and to the JSON lines hook
    // below, so --isotp-extended acts on both alike.
    options.Format.Decoding = decoding;
    // Wraps the DBC hook, which is null without --dbc, so a JSON line can carry signals and decode
    // together. With --no-protocols the DBC hook is left as the only one.
    if (options.Protocols && options.Format.File == TLogFormat::JsonLines)
        signalHook = std::make_shared<protocols::TProtocolJsonHook>(decoding, signalHook);
    std::unique_ptr<TTraceOutput> madeOutput;
    if (options.SignalsCsv) {
        std::vector<TSignalColumn> columns;
        // signalDatabases cannot be null here: ParseArguments refuses signals-csv without --dbc,
        // and an empty load has ended the program above. An unknown signal name is treated as bad
        // usage and reported with the usage text.
        if (!FindSignals(*signalDatabases, options.SignalNames, columns, problem))
            return cli::UsageError("pelmora-dump", "--signals: " + problem, UsageText.c_str());
        madeOutput = std::make_unique<TTraceOutput>(
            std::make_unique<TSignalTableWriter>(signalDatabases, std::move(columns), options.Table,
                                                 std::move(sink)),
            options.Channel.PortName);
    } else if (database) {
        madeOutput = std::make_unique<TTraceOutput>(std::move(database), options.Channel.PortName);
    } else {
        // The remaining case: trace lines, the stream formats and messages, all chosen inside
        // TTraceOutput by Format. The sink is moved in, so it must not be used afterwards.
        madeOutput = std::make_unique<TTraceOutput>(options.Format, std::move(sink),
                                                    options.Channel.PortName, signalHook);
    }
    TTraceOutput& output = *madeOutput;
    std::unique_ptr<TTriggerSession> trigger;
    if (options.HasTrigger) {
        // Make parses the conditions and gives null with the problem set when one is wrong.
        // Without --dbc the databases are null. The session writes back into the same output
        // through TOutputEvents.
        trigger = TTriggerSession::Make(options.Trigger, signalDatabases,
                                        std::make_unique<TOutputEvents>(output), problem);
        if (!trigger)
            return cli::UsageError("pelmora-dump", TriggerProblem(problem), UsageText.c_str());
        // Attached before the printer begins, so that the very first frame already goes through
        // the trigger and none is recorded past it.
        output.SetStage(trigger.get());
        // Printed when frames before the trigger are kept, to show how far the memory reaches: a
        // bus busier than the rate named here fills the ring before the time of --pre is covered.
        if (trigger->RingFrames() > 0)
            std::fprintf(stderr,
                         "pelmora-dump: pre-trigger ring: %zu %s, %zu bytes (%g s at %g "
                         "frames/s)\n",
                         trigger->RingFrames(),
                         count_text::Words(trigger->RingFrames(), "frame", "frames"),
                         trigger->RingBytes(), options.Trigger.PreSeconds,
                         options.Trigger.RingFramesPerSecond);
    }
    TDumpPrinter printer(manager, output, options.Log);
    // Begun before Open, so that what happens while the channel opens can be printed too.
    printer.Begin();

    // Opened as the serial adapter opens its channel.
    if (!manager.Open()) {
        // The link counts are printed only when the opening step itself failed; after a failure at
        // another step the printer is just finished, without a line about the link.
        if (manager.FailedStep() == TChannelSession::TOpenStep::Opening)
            FinishChannel(manager, printer, options.Log);
        else
            printer.Finish();
        // The result is not looked at, since the failed open is what gets reported and the status
        // is 1 anyway.
        output.Close();
        cli::PrintFailure(manager.LastError());
        return 1;
    }

    // The Single entries come first, so a set-up frame in the list is handed over before the
    // periodic ones begin.
    SendSingleEntries(list);
    periodic->Resume();

    // Until a signal, the end of the duration, or the adapter going away.
    const auto started = std::chrono::steady_clock::now();
    bool lost = false;
    for (;;) {
        // The wait is cut to what is left of the duration. With --duration 1 and 0.9 s gone, 0.1 s
        // remain and the wait is 0.1 s instead of 0.25 s, so the capture does not overrun. The
        // steady clock keeps a change of the system time from moving the end.
        double wait = LossCheckSeconds;
        if (options.Duration > 0) {
            const double left =
                options.Duration -
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            if (left <= 0)
                break;
            wait = std::min(wait, left);
        }
        // True when SIGINT or SIGTERM came, which ends the capture normally. After a plain timeout
        // the link is checked and the loop goes round again.
        if (endSignals.Wait(wait))
            break;
        if (manager.LinkState().Lost) {
            lost = true;
            break;
        }
    }

    // The order matters from here: the periodic sender ends before the channel it sends on is
    // closed, the channel closes before the printer writes what is left, and the output is closed
    // after that.
    periodic->Terminate();
    // Taken before Close, so that closing the channel cannot change what is reported as the cause
    // of the loss.
    const int lostError = manager.LinkState().LostError;
    manager.Close();
    FinishChannel(manager, printer, options.Log);
    const int status = FinishOutput(output, printer, options);
    if (trigger) {
        // Asked for after the output is finished, so that the frames printed at the end are in the
        // numbers. With --mark there are no events, and the marks are counted instead.
        const TTriggerStatus done = trigger->Status();
        const uint64_t count = options.Trigger.MarkOnly ? done.Marks : done.Events;
        std::fprintf(stderr, "pelmora-dump: trigger %s: %llu %s, %llu %s saved\n",
                     TriggerStateName(done.State), static_cast<unsigned long long>(count),
                     options.Trigger.MarkOnly ? count_text::Words(count, "mark", "marks")
                                              : count_text::Words(count, "event", "events"),
                     static_cast<unsigned long long>(done.FramesSaved),
                     count_text::Words(done.FramesSaved, "frame", "frames"));
        // Events whose time before the trigger came out shorter than asked for, because older
        // frames had to leave the full ring. It is a remark and does not change the status.
        if (done.PreTimeCut > 0)
            std::fprintf(stderr, "pelmora-dump: %llu %s less than --pre: the ring was full\n",
                         static_cast<unsigned long long>(done.PreTimeCut),
                         count_text::Words(done.PreTimeCut, "event kept", "events kept"));
    }
    // Comes last, so that a lost adapter still gets its output closed and the trigger summary
    // printed. It gives 1 even when the output was written without error.
    if (lost) {
        cli::PrintFailure(AdapterGoneText(options.Channel.PortName, lostError));
        return 1;
    }
    return status;
}
