// pelmora-socketcand: the channel of a Pelmora (or slcan) adapter as a socketcand server,
// for python-can's socketcand interface and the other socketcand clients on this or (with
// --listen) another machine.

#include "core/count_text.h"
#include "gateway/net_address.h"
#include "gateway/socketcand_server.h"
#include "tools/channel_options.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

const std::string UsageText =
    std::string(
        "Usage: pelmora-socketcand --port NAME [--listen ADDR:PORT] [--read-only]\n"
        "                          [--allow CIDR]... [--max-clients N] [--rate BITS]\n"
        "                          [--mode standard|extended] [--adapter pelmora|slcan]\n"
        "                          [--serial-rate BAUD] [--log]\n"
        "\n"
        "Opens the channel of a Pelmora (or slcan) CAN adapter on the COM port NAME and serves\n"
        "it as a socketcand server: clients open the bus can0, switch to raw mode and get every\n"
        "frame with this machine's time; they send frames, add periodic sends in bcm mode and\n"
        "get statistics in control mode. Prints the address listened on as the first line of\n"
        "stdout and serves until SIGINT or SIGTERM comes; connections, refusals and\n"
        "disconnections are logged on stderr with the client's address.\n"
        "\n") +
    cli::ChannelUsageLines +
    std::string(
        "                    --mode changes no traffic: a client's frame is 29-bit when its\n"
        "                    identifier has 8 digits, 11-bit otherwise\n"
        "  --listen A:P      the IPv4 address and TCP port to listen on (default\n"
        "                    127.0.0.1:29536: this machine only; 0.0.0.0 every interface;\n"
        "                    port 0 any free one)\n"
        "  --read-only       refuse every command that would send a frame\n"
        "  --allow CIDR      take clients only from this network (A.B.C.D/N or one address);\n"
        "                    repeatable; default: any address that reaches --listen\n"
        "  --max-clients N   refuse connections beyond N clients (default 8, 1 to 64)\n"
        "  --log             the channel's log lines on stderr\n"
        "  --help            this text\n"
        "  --version         the program's version\n"
        "\n"
        "The connection is not encrypted: across networks you do not trust, listen on\n"
        "127.0.0.1 and reach it through an SSH tunnel.\n"
        "\n"
        "Exit status: 0 after a signal, 1 when the port could not be opened or the address\n"
        "not listened on, 2 on bad usage.\n");

// The command line sorted by who uses it: Channel goes to cli::StartChannelTool, Server to the
// TSocketcandServer, and Log decides whether DrainLog prints lines or discards them.
struct TSocketcandToolOptions {
    cli::TChannelOptions Channel;
    TSocketcandOptions Server;
    bool Log = false;
};

// Parses the command line; on false `problem` names the fault. Every option is read before
// an argument that is no option is refused, wherever it stands.
bool ParseArguments(int argc, char** argv, TSocketcandToolOptions& options, std::string& problem) {
    // The values start at cli::OptFirstToolOption because the loop tries each result on
    // TakeChannelOption first and on this tool's own switch second; a value shared with a channel
    // option would be taken there and not get here.
    enum { OptListen = cli::OptFirstToolOption, OptReadOnly, OptAllow, OptMaxClients, OptLog };
    static const std::vector<::option> LongOptions = cli::LongOptionsWithChannel({
        {"listen", required_argument, nullptr, OptListen},
        {"read-only", no_argument, nullptr, OptReadOnly},
        {"allow", required_argument, nullptr, OptAllow},
        {"max-clients", required_argument, nullptr, OptMaxClients},
        {"log", no_argument, nullptr, OptLog},
    });
    // Kept until the loop is over, so a faulty option is reported before a stray word: with "foo
    // --max-clients 0" the message is about --max-clients, not foo.
    std::string unexpected; // the first argument that is no option
    cli::TOptionReader reader(argc, argv, "h", LongOptions.data(), cli::TOperands::Returned);
    for (int c; (c = reader.Next()) != cli::TOptionReader::End;) {
        // A std::string must not be built from a null pointer, so an option without a value reads
        // as empty text here.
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
        case OptListen:
            // In this case and the two like it, the break inside the if is the way out on success;
            // running past the if means the value was not understood.
            if (auto endpoint = net::ParseEndpoint(value)) {
                options.Server.Listen = *endpoint;
                break;
            }
            problem = "--listen needs an IPv4 address and port, for example 127.0.0.1:29536";
            return false;
        case OptReadOnly:
            options.Server.ReadOnly = true;
            break;
        case OptAllow:
            if (auto network = net::ParseNetwork(value)) {
                // Each --allow adds a network to the list, where a second --listen or
                // --max-clients replaces the first value.
                options.Server.Allow.push_back(*network);
                break;
            }
            problem = "--allow needs a network such as 192.168.1.0/24 or one address "
                      "(no bits set past the prefix)";
            return false;
        case OptMaxClients:
            if (auto count = cli::ParseWholeNumber(value.c_str(), 1, 64)) {
                options.Server.MaxClients = static_cast<std::size_t>(*count);
                break;
            }
            problem = "--max-clients needs a number from 1 to 64";
            return false;
        case OptLog:
            options.Log = true;
            break;
        case cli::TOptionReader::Operand:
            if (unexpected.empty())
                unexpected = "unexpected argument " + value;
            break;
        case cli::TOptionReader::Missing:
            problem = reader.OptionName() + " needs a value";
            return false;
        default:
            problem = "unknown argument " + reader.Argument();
            return false;
        }
    }
    // This stands before the test for --help, so a stray argument is refused even next to --help
    // or --version.
    if (!unexpected.empty()) {
        problem = unexpected;
        return false;
    }
    if (!options.Channel.Help && !options.Channel.Version && !options.Channel.HasPort) {
        problem = "--port is required";
        return false;
    }
    return true;
}

void PrintLine(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// Lines are popped whether or not they are printed: without --log the queue would otherwise keep
// growing for as long as the tool runs.
void DrainLog(TLogger& logger, bool print) {
    while (!logger.IsEmpty()) {
        std::string line = logger.PopFirst();
        if (print)
            PrintLine(line);
    }
}

// Serves until SIGINT or SIGTERM. A lost adapter's channel is closed once the server has
// told its clients (the port's lock goes with it); it is opened again every second until
// the adapter is back.
void Serve(const cli::TEndSignals& endSignals, TChannelSession& session,
           const TSocketcandServer& server, bool log) {
    // Open goes to Lost, Lost to Closed, and Closed back to Open when an attempt succeeds.
    // waitedMs is back at zero at each change, so it measures the time in the state or, in Closed,
    // since the last attempt.
    enum class TState { Open, Lost, Closed } state = TState::Open;
    uint32_t waitedMs = 0;
    std::string message;
    // Each round waits up to 50 ms for a signal and adds 50 to waitedMs, so times are counted in
    // rounds, not read from a clock. Change the two figures together.
    while (!endSignals.Wait(0.05)) {
        DrainLog(session.Logger(), log);
        waitedMs += 50;
        switch (state) {
        case TState::Open:
            if (session.IsLost(message)) {
                PrintLine("pelmora-socketcand: " + message);
                state = TState::Lost;
                waitedMs = 0;
            }
            break;
        case TState::Lost:
            // The 500 ms are a limit for a server that has not reported telling the loss: after
            // ten rounds the channel is closed all the same, and reopening can begin.
            if (server.HasToldLoss() || waitedMs >= 500) {
                session.Close();
                state = TState::Closed;
                waitedMs = 0;
            }
            break;
        case TState::Closed:
            if (waitedMs < 1000)
                break;
            // Cleared before the attempt, so a failed Open is followed by another full second, 20
            // rounds. The state then stays Closed, and the failure is not printed here.
            waitedMs = 0;
            if (session.Open()) {
                state = TState::Open;
                PrintLine("pelmora-socketcand: the channel is open again");
            }
            break;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    TSocketcandToolOptions options;
    std::string problem;
    const bool parsed = ParseArguments(argc, argv, options, problem);
    std::unique_ptr<TChannelSession> session;
    // An exit status from StartChannelTool ends the run here; without one, session is set, and the
    // code below dereferences it with no further test.
    if (auto exit = cli::StartChannelTool("pelmora-socketcand", parsed, problem, UsageText,
                                          options.Channel, session))
        return *exit;

    // Signals are taken by Serve; blocked before any thread exists, so that every thread
    // inherits the mask.
    const cli::TEndSignals endSignals;

    TSocketcandServer server(*session, options.Server, PrintLine);
    // The server's takers go on before the channel starts, and stay for every opening.
    session->AddOnReceived([&server](const TCanFrame& frame) { server.OnReceived(frame); });
    session->AddOnSent([&server](const TCanFrame& frame) { server.OnSent(frame); });
    // The result is kept so that the log is drained first on both outcomes; with --log the
    // channel's own lines then stand before the failure message.
    const bool opened = session->Open();
    DrainLog(session->Logger(), options.Log);
    if (!opened) {
        cli::PrintFailure(session->LastError());
        return 1;
    }
    std::string error;
    if (!server.Start(error)) {
        cli::PrintFailure(error);
        return 1;
    }
    // The port comes from the server because --listen with port 0 lets the system choose one.
    // Without the flush, stdout into a pipe is buffered, and a script waiting for this line would
    // not see it.
    std::printf("%s\n", net::EndpointText({options.Server.Listen.Address, server.Port()}).c_str());
    std::fflush(stdout);
    PrintLine("pelmora-socketcand: " + SocketcandReachText(options.Server, server.Port()));

    Serve(endSignals, *session, server, options.Log);

    // The server stops before the channel under it is closed. The last DrainLog comes after Close
    // to pick up lines logged while closing, and the dropped frames are counted after Stop.
    server.Stop();
    session->Close();
    DrainLog(session->Logger(), options.Log);
    if (server.DroppedFrames() != 0)
        PrintLine("pelmora-socketcand: " + std::to_string(server.DroppedFrames()) +
                  count_text::Words(server.DroppedFrames(), " frame", " frames") +
                  " dropped for clients that did not read in time");
    return 0;
}
