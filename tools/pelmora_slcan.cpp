// pelmora-slcan: the channel of a Pelmora adapter as an slcan (LAWICEL) device on a
// pseudo-terminal, for python-can, slcand and the SocketCAN tools behind it.

#include "core/count_text.h"
#include "engine/pelmora_manager.h"
#include "gateway/slcan_bridge.h"
#include "gateway/slcan_pty.h"
#include "tools/cli_support.h"
#include "engine/port_failure_text.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

const char* const UsageText =
    "Usage: pelmora-slcan --port NAME [--link PATH] [--rate BITS] [--mode standard|extended]\n"
    "                     [--log]\n"
    "\n"
    "Makes the channel of a Pelmora CAN adapter on the COM port NAME look like an slcan\n"
    "(LAWICEL) serial adapter: opens a pseudo-terminal, prints its device path on the first\n"
    "line of stdout and speaks the slcan protocol on it until SIGINT or SIGTERM comes.\n"
    "The host's O (or L, listen-only) opens the channel, C closes it. When the adapter\n"
    "goes away the channel is closed (a line on stderr says so) and the host's next O\n"
    "opens it again once the adapter is back.\n"
    "\n"
    "  --port NAME   COM port name, resolved through ports/ in the files folder, then /dev\n"
    "  --link PATH   also make PATH a symbolic link to the pseudo-terminal (removed at exit)\n"
    "  --rate BITS   bit rate of the openings until the host sends an S command (default\n"
    "                250000); after S0..S8 the host's rate holds for every later opening\n"
    "  --mode MODE   standard (default) or extended: the channel's Mode setting. Frames\n"
    "                keep their own format both ways (t/r 11-bit, T/R 29-bit), so it\n"
    "                changes no traffic; it is taken for the same command line as\n"
    "                pelmora-dump\n"
    "  --log         the channel's log lines on stderr\n"
    "  --help        this text\n"
    "  --version     the program's version\n"
    "\n"
    "Exit status: 0 after a signal, 1 when the port or the pseudo-terminal could not be\n"
    "opened, 2 on bad usage.\n";

struct TSlcanToolOptions {
    std::string PortName;
    bool HasPort = false;
    std::string LinkPath;
    TSlcanBridgeOptions Bridge;
    bool Log = false;
    bool Help = false;
    bool Version = false; // --version
};

// Parses the command line; on false `problem` names the fault. Every option is read before
// an argument that is no option is refused, wherever it stands.
bool ParseArguments(int argc, char** argv, TSlcanToolOptions& options, std::string& problem) {
    enum { OptPort = 256, OptLink, OptRate, OptMode, OptLog, OptHelp };
    static const option LongOptions[] = {
        {"port", required_argument, nullptr, OptPort},
        {"link", required_argument, nullptr, OptLink},
        {"rate", required_argument, nullptr, OptRate},
        {"mode", required_argument, nullptr, OptMode},
        {"log", no_argument, nullptr, OptLog},
        {"help", no_argument, nullptr, OptHelp},
        cli::VersionOption,
        {nullptr, 0, nullptr, 0},
    };
    std::string unexpected; // the first argument that is no option
    cli::TOptionReader reader(argc, argv, "h", LongOptions, cli::TOperands::Returned);
    for (int c; (c = reader.Next()) != cli::TOptionReader::End;) {
        const std::string value = reader.Value() ? reader.Value() : "";
        switch (c) {
        case OptPort:
            options.PortName = value;
            options.HasPort = true;
            break;
        case OptLink:
            if (value.empty()) {
                problem = "--link needs a path";
                return false;
            }
            options.LinkPath = value;
            break;
        case OptRate:
            if (!cli::ReadRate(reader.Value(), options.Bridge.Rate, problem))
                return false;
            break;
        case OptMode:
            if (!cli::ReadMode(value, options.Bridge.Mode, problem))
                return false;
            break;
        case OptLog:
            options.Log = true;
            break;
        case OptHelp:
        case 'h':
            options.Help = true;
            break;
        case cli::VersionOptionValue:
            options.Version = true;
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
    if (!options.Help && !options.Version && !options.HasPort) {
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
void WaitForSignal(const cli::TEndSignals& endSignals, TPelmoraManager& manager,
                   TSlcanBridge& bridge, const TSlcanToolOptions& options) {
    do {
        DrainLog(manager.Logger(), options.Log);
        if (bridge.CloseIfLost()) {
            const int error = manager.LinkState().LostError; // kept until the next opening
            std::fprintf(stderr, "pelmora-slcan: %s\n",
                         AdapterGoneText(options.PortName, error).c_str());
            std::fflush(stderr);
        }
    } while (!endSignals.Wait(0.1));
}

} // namespace

int main(int argc, char** argv) {
    TSlcanToolOptions options;
    std::string problem;
    if (!ParseArguments(argc, argv, options, problem)) {
        return cli::UsageError("pelmora-slcan", problem, UsageText);
    }
    if (options.Help)
        return cli::PrintHelpWithFilesFolder(UsageText);
    if (options.Version)
        return cli::PrintVersion("pelmora-slcan");
    // The port name is checked as the window checks its COM port box.
    if (!cli::TakePortName(options.PortName))
        return 1;

    // Signals are taken by WaitForSignal; blocked before any thread exists, so that every
    // thread inherits the mask.
    const cli::TEndSignals endSignals;

    // The transmit list never touches a file.
    TPelmoraManager manager(false);
    // The host opens the channel later; a port that cannot be opened is told now.
    if (!manager.OpenPort(options.PortName)) {
        cli::PrintFailure(PortFailureText(manager.LastError(), options.PortName));
        return 1;
    }
    manager.ClosePort();

    TSlcanBridge bridge(manager, options.PortName, options.Bridge);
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
