// pelmora-play: plays a trace file back onto the bus through one channel of a Pelmora
// adapter, with the file's own spacing, and prints every traced frame as pelmora-dump does.

#include "engine/pelmora_manager.h"
#include "link/wire_packets.h"
#include "logfiles/byte_stream.h"
#include "logfiles/log_formats.h"
#include "logfiles/trace_player.h"
#include "tools/cli_support.h"
#include "tools/port_failure_text.h"
#include "tools/trace_output.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

const char* const UsageText =
    "Usage: pelmora-play --port NAME FILE [--speed X] [--loop N] [--rate BITS]\n"
    "                    [--mode standard|extended] [--all]\n"
    "\n"
    "Opens the channel of a Pelmora CAN adapter on the COM port NAME and sends the frames that\n"
    "FILE (a trace file: .log candump, .asc Vector ASC, .csv, .blf Vector BLF, .trc PEAK TRC,\n"
    ".pcap, .pcapng, .db python-can's SQLite) holds as received, with their\n"
    "original spacing, each with its own identifier format. Every frame traced on the channel\n"
    "(those sent and those the bus brings) is printed on stdout as the monitor's trace lines.\n"
    "Ends when the file is played or SIGINT or SIGTERM comes.\n"
    "\n"
    "  --port NAME   COM port name, resolved through ports/ in the files folder, then /dev\n"
    "  --speed X     1 the file's spacing (default), 2 twice as fast, 0 as fast as the line\n"
    "                takes the frames\n"
    "  --loop N      play the file N times (default 1)\n"
    "  --rate BITS   bus bit rate (default 250000)\n"
    "  --mode MODE   the channel's mode: standard (default) or extended\n"
    "  --all         also the frames the file holds as sent (ASC, CSV, BLF, TRC and pcapng\n"
    "                keep the direction; a candump log, pcap and SQLite hold every frame as\n"
    "                received)\n"
    "  --help        this text\n"
    "  --version     the program's version\n"
    "\n"
    "A line of FILE that cannot be read is reported with its number and skipped.\n"
    "Exit status: 0 when the file was played (or a signal ended it), 1 when the file or the\n"
    "channel could not be opened or a line was skipped, 2 on bad usage.\n";

struct TPlayArguments {
    std::string PortName;
    bool HasPort = false;
    std::string File;
    TPlayOptions Play;
    int32_t Rate = 250000;
    uint8_t Mode = 0;
    bool Help = false;
    bool Version = false; // --version
};

enum TPlayOption : int {
    OptPort = 256,
    OptSpeed,
    OptLoop,
    OptRate,
    OptMode,
    OptAll,
};

const ::option LongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    cli::VersionOption,
    {"port", required_argument, nullptr, OptPort},
    {"speed", required_argument, nullptr, OptSpeed},
    {"loop", required_argument, nullptr, OptLoop},
    {"rate", required_argument, nullptr, OptRate},
    {"mode", required_argument, nullptr, OptMode},
    {"all", no_argument, nullptr, OptAll},
    {nullptr, 0, nullptr, 0},
};

bool ParseArguments(int argc, char** argv, TPlayArguments& args, std::string& problem) {
    cli::TOptionReader reader(argc, argv, "h", LongOptions);
    for (int c; (c = reader.Next()) != cli::TOptionReader::End;) {
        const std::string v = reader.Value() ? reader.Value() : "";
        switch (c) {
        case 'h':
            args.Help = true;
            break;
        case cli::VersionOptionValue:
            args.Version = true;
            break;
        case OptPort:
            args.PortName = v;
            args.HasPort = true;
            break;
        case OptSpeed:
            if (auto speed = cli::ParseDecimal(v.c_str(), 0, 1e6)) {
                args.Play.Speed = *speed;
            } else {
                problem = "--speed needs a factor from 0 (no waiting) up, for example 2";
                return false;
            }
            break;
        case OptLoop:
            if (auto loops = cli::ParseWholeNumber(v.c_str(), 1, 1000000000)) {
                args.Play.Loops = static_cast<uint32_t>(*loops);
            } else {
                problem = "--loop needs a count of 1 or more";
                return false;
            }
            break;
        case OptRate:
            if (!cli::ReadRate(v.c_str(), args.Rate, problem))
                return false;
            break;
        case OptMode:
            if (!cli::ReadMode(v, args.Mode, problem))
                return false;
            break;
        case OptAll:
            args.Play.IncludeSent = true;
            break;
        case cli::TOptionReader::Missing:
            problem = reader.OptionName() + " needs a value";
            return false;
        default: {
            // The one argument that is no option is the file; reading goes on after it.
            const std::string argument = reader.Argument();
            if (c == cli::TOptionReader::Unknown && args.File.empty() && !argument.empty() &&
                argument[0] != '-') {
                args.File = argument;
                ++::optind;
                break;
            }
            problem = "unknown argument " + argument;
            return false;
        }
        }
    }
    if (args.Help || args.Version)
        return true;
    if (!args.HasPort) {
        problem = "--port is required";
        return false;
    }
    if (args.File.empty()) {
        problem = "FILE is required";
        return false;
    }
    const TLogFormatInfo* format = FindLogFormat(LogFormatFromPath(args.File));
    if (format == nullptr || !format->Readable()) {
        problem = "FILE must end in " + LogExtensionsText(false) + ": " + args.File;
        return false;
    }
    return true;
}

// Waits until the send thread has written what was queued, at most `boundMs`.
void WaitForSendQueue(const TPelmoraManager& manager, int boundMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (manager.GetSendQueueCount() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

int main(int argc, char** argv) {
    TPlayArguments args;
    std::string problem;
    if (!ParseArguments(argc, argv, args, problem))
        return cli::UsageError("pelmora-play", problem, UsageText);
    if (args.Help)
        return cli::PrintHelpWithFilesFolder(UsageText);
    if (args.Version)
        return cli::PrintVersion("pelmora-play");
    // The port name is checked as the window checks its COM port box.
    if (!cli::TakePortName(args.PortName))
        return 1;
    {
        int error = 0;
        if (!OpenFileSource(args.File, error)) {
            cli::PrintFailure("Cannot read " + args.File + ": " + std::strerror(error));
            return 1;
        }
    }

    // Blocked before any thread exists, so only the wait below takes them.
    const cli::TEndSignals endSignals;

    TPelmoraManager manager(false);
    manager.Settings().Rate = args.Rate;
    manager.Settings().Mode = args.Mode;
    manager.TraceList().SetLimit(TDumpPrinter::TraceLimit);
    TTraceOutput output(TOutputFormat{}, std::make_unique<TFdSink>(STDOUT_FILENO, false),
                        args.PortName);
    TDumpPrinter printer(manager, output, false);
    printer.Begin();

    if (!manager.OpenPort(args.PortName)) {
        printer.Finish();
        cli::PrintFailure(PortFailureText(manager.LastError(), args.PortName));
        return 1;
    }
    if (!manager.Start()) {
        manager.Stop();
        manager.ClosePort();
        printer.Finish();
        cli::PrintFailure("Adapter initialization failed");
        return 1;
    }

    TTracePlayer player(
        args.Play,
        [&manager](const TCanFrame& frame) {
            TCanFrame copy = frame;
            manager.SendFrame(copy, TFrameFormat::FromFrame);
        },
        [&manager] { return manager.GetSendQueueCount(); });
    player.SetOnProblem([&args](uint64_t line, const char* reason) {
        std::fprintf(stderr, "pelmora-play: %s line %llu: %s; line skipped\n", args.File.c_str(),
                     static_cast<unsigned long long>(line), reason);
    });
    TPlayResult result;
    std::atomic<bool> done{false};
    std::thread playing([&] {
        result = player.Play(args.File);
        done = true;
    });
    while (!done.load()) {
        if (endSignals.Wait(0.05))
            player.Stop();
    }
    playing.join();

    WaitForSendQueue(manager, 2000);
    manager.Stop();
    manager.ClosePort();
    printer.Finish();
    output.Close();

    if (result.Error != 0) {
        cli::PrintFailure("Cannot read " + args.File + ": " + std::strerror(result.Error));
        return 1;
    }
    std::fprintf(stderr, "pelmora-play: %llu frames sent%s",
                 static_cast<unsigned long long>(result.FramesSent),
                 result.Stopped ? ", stopped by a signal" : "");
    if (result.BadLines > 0)
        std::fprintf(stderr, ", %llu lines skipped",
                     static_cast<unsigned long long>(result.BadLines));
    std::fputc('\n', stderr);
    return result.BadLines > 0 ? 1 : 0;
}
