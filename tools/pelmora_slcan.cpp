// pelmora-slcan: the channel of a Pelmora (or slcan) adapter as an slcan (LAWICEL) device
// on a pseudo-terminal, for python-can, slcand and the SocketCAN tools behind it.

#include "core/count_text.h"
#include "gateway/slcan_bridge.h"
#include "gateway/slcan_pty.h"
#include "tools/channel_options.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

const std::string UsageText =
    std::string(
        "Usage: pelmora-slcan --port NAME [--link PATH] [--rate BITS] [--mode standard|extended]\n"
        "                     [--adapter pelmora|slcan] [--serial-rate BAUD] [--log]\n"
        "\n"
        "Makes the channel of a Pelmora (or slcan) CAN adapter on the COM port NAME look like an\n"
        "slcan (LAWICEL) serial adapter: opens a pseudo-terminal, prints its device path on the\n"
        "first line of stdout and speaks the slcan protocol on it until SIGINT or SIGTERM comes.\n"
        "The host's O (or L, listen-only) opens the channel, C closes it. When the adapter\n"
        "goes away the channel is closed (a line on stderr says so) and the host's next O\n"
        "opens it again once the adapter is back.\n"
        "\n") +
    cli::ChannelUsageLines +
    std::string(
        "                    --rate is the bit rate of the openings until the host sends an S\n"
        "                    command; after S0..S8 the host's rate holds for every later\n"
        "                    opening. --mode is the channel's Mode setting: frames keep their\n"
        "                    own format both ways (t/r 11-bit, T/R 29-bit), so it changes no\n"
        "                    traffic\n"
        "  --link PATH       also make PATH a symbolic link to the pseudo-terminal (removed at\n"
        "                    exit)\n"
        "  --log             the channel's log lines on stderr\n"
        "  --help            this text\n"
        "  --version         the program's version\n"
        "\n"
        "Exit status: 0 after a signal, 1 when the port or the pseudo-terminal could not be\n"
        "opened, 2 on bad usage.\n");

struct TSlcanToolOptions {
    cli::TChannelOptions Channel;
    std::string LinkPath;
    TSlcanBridgeOptions Bridge;
    bool Log = false;
};

// Parses the command line; on false `problem` names the fault. Every option is read before
// an argument that is no option is refused, wherever it stands.
bool ParseArguments(int argc, char** argv, TSlcanToolOptions& options, std::string& problem) {
    enum { OptLink = cli::OptFirstToolOption, OptLog };
    static const std::vector<::option> LongOptions = cli::LongOptionsWithChannel({
        {"link", required_argument, nullptr, OptLink},
        {"log", no_argument, nullptr, OptLog},
    });
    std::string unexpected; // the first argument that is no option
    cli::TOptionReader reader(argc, argv, "h", LongOptions.data(), cli::TOperands::Returned);
    for (int c; (c = reader.Next()) != cli::TOptionReader::End;) {
        const std::string value = reader.Value() ? reader.Value() : "";
        switch (cli::TakeChannelOption(c, reader.Value(), options.Channel, problem)) {
        case cli::TTaken::Yes:
            continue;
        case cli::TTaken::Refused:
            return false;
        case cli::TTaken::No:
            break;
        }
        switch (c) {
        case OptLink:
            if (value.empty()) {
                problem = "--link needs a path";
                return false;
            }
            options.LinkPath = value;
            break;
        case OptLog:
            options.Log = true;
            break;
        case cli::TOptionReader::Operand:
            if (unexpected.empty())
                unexpected = "unexpected argument " + value;
            break;
        case cli::TOptionReader::Missing:
            problem = reader.Argument() + " needs a value";
            return false;
        default:
            problem = "unknown argument " + reader.Argument();
            return false;
        }
    }
    if (!unexpected.empty()) {
        problem = unexpected;
        return false;
    }
    options.Bridge.Rate = options.Channel.Rate;
    options.Bridge.Mode = options.Channel.Mode;
    if (!options.Channel.Help && !options.Channel.Version && !options.Channel.HasPort) {
        problem = "--port is required";
        return false;
    }
    return true;
}

void DrainLog(TLogger& logger, bool print) {
    while (!logger.IsEmpty()) {
        std::string line = logger.PopFirst();
        if (print)
            std::fprintf(stderr, "%s\n", line.c_str());
    }
    if (print)
        std::fflush(stderr);
}

// Waits for SIGINT or SIGTERM, passing the channel's log on every 100 ms meanwhile, and
// closing the channel with a line on stderr when its adapter went away.
void WaitForSignal(const cli::TEndSignals& endSignals, TChannelSession& manager,
                   TSlcanBridge& bridge, const TSlcanToolOptions& options) {
    do {
        DrainLog(manager.Logger(), options.Log);
        if (bridge.CloseIfLost()) {
            const int error = manager.LinkState().LostError; // kept until the next opening
            std::fprintf(stderr, "pelmora-slcan: %s\n",
                         AdapterGoneText(options.Channel.PortName, error).c_str());
            std::fflush(stderr);
        }
    } while (!endSignals.Wait(0.1));
}

} // namespace

int main(int argc, char** argv) {
    TSlcanToolOptions options;
    std::string problem;
    const bool parsed = ParseArguments(argc, argv, options, problem);
    // The port name is checked as the window checks its COM port box.
    std::unique_ptr<TChannelSession> session;
    if (auto exit = cli::StartChannelTool("pelmora-slcan", parsed, problem, UsageText,
                                          options.Channel, session))
        return *exit;
    TChannelSession& manager = *session;

    // Signals are taken by WaitForSignal; blocked before any thread exists, so that every
    // thread inherits the mask.
    const cli::TEndSignals endSignals;

    // The host opens the channel later; a port that cannot be opened is told now.
    if (!manager.CheckPort()) {
        cli::PrintFailure(manager.LastError());
        return 1;
    }

    TSlcanBridge bridge(manager, options.Bridge);
    TSlcanPty pty(bridge);
    std::string error;
    if (!pty.Start(options.LinkPath, &error)) {
        cli::PrintFailure("Cannot open the pseudo-terminal: " + error);
        return 1;
    }
    std::printf("%s\n", pty.DevicePath().c_str());
    std::fflush(stdout);

    WaitForSignal(endSignals, manager, bridge, options);

    pty.Stop();
    bridge.CloseChannel();
    DrainLog(manager.Logger(), options.Log);
    if (bridge.DroppedFrames() != 0)
        std::fprintf(stderr, "pelmora-slcan: %llu received %s dropped (host too slow)\n",
                     static_cast<unsigned long long>(bridge.DroppedFrames()),
                     count_text::Words(bridge.DroppedFrames(), "frame", "frames"));
    return 0;
}
