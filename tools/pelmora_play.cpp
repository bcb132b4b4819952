// pelmora-play: plays a trace file back onto the bus through one channel of a Pelmora or
// slcan adapter, with the file's own spacing, and prints every traced frame as pelmora-dump does.

#include "core/count_text.h"
#include "link/wire_packets.h"
#include "logfiles/byte_stream.h"
#include "logfiles/log_formats.h"
#include "logfiles/trace_player.h"
#include "tools/channel_options.h"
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

const std::string UsageText =
    std::string(
        "Usage: pelmora-play --port NAME FILE [--speed X] [--loop N] [--rate BITS]\n"
        "                    [--mode standard|extended] [--adapter pelmora|slcan]\n"
        "                    [--serial-rate BAUD] [--all]\n"
        "\n"
        "Opens the channel of a Pelmora or slcan CAN adapter on the COM port NAME and sends the\n"
        "frames that FILE (a trace file: .log candump, .asc Vector ASC, .csv, .blf Vector BLF,\n"
        ".trc PEAK TRC, .pcap, .pcapng, .db python-can's SQLite) holds as received, with their\n"
        "original spacing, each with its own identifier format. Every frame traced on the\n"
        "channel (those sent and those the bus brings) is printed on stdout as the monitor's\n"
        "trace lines.\n"
        "Ends when the file is played or SIGINT or SIGTERM comes.\n"
        "\n") +
    cli::ChannelUsageLines +
    std::string(
        "  --speed X         1 the file's spacing (default), 2 twice as fast, 0 as fast as the\n"
        "                    line takes the frames\n"
        "  --loop N          play the file N times (default 1)\n"
        "  --all             also the frames the file holds as sent (ASC, CSV, BLF, TRC and\n"
        "                    pcapng keep the direction; a candump log, pcap and SQLite hold\n"
        "                    every frame as received)\n"
        "  --help            this text\n"
        "  --version         the program's version\n"
        "\n"
        "A line of FILE that cannot be read is reported with its number and skipped.\n"
        "Exit status: 0 when the file was played (or a signal ended it), 1 when the file or the\n"
        "channel could not be opened or a line was skipped, 2 on bad usage.\n");

struct TPlayArguments {
    cli::TChannelOptions Channel;
    std::string File;
    TPlayOptions Play;
};

enum TPlayOption : int {
    OptSpeed = cli::OptFirstToolOption,
    OptLoop,
    OptAll,
};

const std::vector<::option> LongOptions = cli::LongOptionsWithChannel({
    {"speed", required_argument, nullptr, OptSpeed},
    {"loop", required_argument, nullptr, OptLoop},
    {"all", no_argument, nullptr, OptAll},
});

bool ParseArguments(int argc, char** argv, TPlayArguments& args, std::string& problem) {
    cli::TOptionReader reader(argc, argv, "h", LongOptions.data());
    for (int c; (c = reader.Next()) != cli::TOptionReader::End;) {
        const std::string v = reader.Value() ? reader.Value() : "";
        switch (cli::TakeChannelOption(c, reader.Value(), args.Channel, problem)) {
        case cli::TTaken::Yes:
            continue;
        case cli::TTaken::Refused:
            return false;
        case cli::TTaken::No:
            break;
        }
        switch (c) {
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
    if (args.Channel.Help || args.Channel.Version)
        return true;
    if (!args.Channel.HasPort) {
        problem = "--port is required";
        return false;
    }
    if (args.File.empty()) {
        problem = "FILE is required";
        return false;
    }
    if (!IsReadableLogFormat(LogFormatFromPath(args.File))) {
        problem = "FILE must end in " + LogExtensionsText(false) + ": " + args.File;
        return false;
    }
    return true;
}

// Waits until the send thread has written what was queued, at most `boundMs`.
void WaitForSendQueue(const TChannelSession& manager, int boundMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (manager.GetSendQueueCount() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

int main(int argc, char** argv) {
    TPlayArguments args;
    std::string problem;
    const bool parsed = ParseArguments(argc, argv, args, problem);
    // The port name is checked as the window checks its COM port box.
    std::unique_ptr<TChannelSession> session;
    if (auto exit = cli::StartChannelTool("pelmora-play", parsed, problem, UsageText, args.Channel,
                                          session))
        return *exit;
    TChannelSession& manager = *session;
    {
        int error = 0;
        if (!OpenFileSource(args.File, error)) {
            cli::PrintFailure("Cannot read " + args.File + ": " + std::strerror(error));
            return 1;
        }
    }

    // Blocked before any thread exists, so only the wait below takes them.
    const cli::TEndSignals endSignals;

    manager.TraceList().SetLimit(TDumpPrinter::TraceLimit);
    TTraceOutput output(TOutputFormat{}, std::make_unique<TFdSink>(STDOUT_FILENO, false),
                        args.Channel.PortName);
    TDumpPrinter printer(manager, output, false);
    printer.Begin();

    if (!manager.Open()) {
        printer.Finish();
        cli::PrintFailure(manager.LastError());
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
    manager.Close();
    printer.Finish();
    output.Close();

    if (result.Error != 0) {
        cli::PrintFailure("Cannot read " + args.File + ": " + std::strerror(result.Error));
        return 1;
    }
    std::fprintf(stderr, "pelmora-play: %llu %s sent%s",
                 static_cast<unsigned long long>(result.FramesSent),
                 count_text::Words(result.FramesSent, "frame", "frames"),
                 result.Stopped ? ", stopped by a signal" : "");
    if (result.BadLines > 0)
        std::fprintf(stderr, ", %llu %s skipped", static_cast<unsigned long long>(result.BadLines),
                     count_text::Words(result.BadLines, "line", "lines"));
    std::fputc('\n', stderr);
    return result.BadLines > 0 ? 1 : 0;
}
