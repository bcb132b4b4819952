// pelmora-adapter-sim: a simulated serial CAN adapter on a pseudo-terminal, reachable by the
// monitor and by pelmora-dump as a COM port name.

#include "core/count_text.h"
#include "tools/adapter_sim.h"
#include "tools/cli_support.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>

namespace {

const char* const UsageText =
    "Usage: pelmora-adapter-sim [options]\n"
    "A simulated Pelmora CAN adapter on a pseudo-terminal, reachable as the port name\n"
    "ports/<NAME> in the files folder (below; the name is printed at start).\n"
    "\n"
    "  --port NAME          alias to take (default: the lowest free COMn from COM1)\n"
    "  --silent             answer nothing (the monitor's initialisation fails)\n"
    "  --no-rate-reply      answer the initialisation packet, not the bit-rate packet\n"
    "  --traffic KIND       bus traffic once the bit rate is set: none (default),\n"
    "                       scenario (mixed 11/29-bit frames, 10 ms .. 1 s, remote frames)\n"
    "                       flood (frames back to back), j1939 (address claims, engine,\n"
    "                       transmission and vehicle parameter groups, a BAM transport)\n"
    "                       or protocols (back to back: ISO-TP VIN reads and OBD-II\n"
    "                       requests on 7E0/7E8 and 7DF between j1939 frames)\n"
    "  --ecus               two diagnostic ECUs answer ISO-TP requests: 7E0 -> 7E8 (engine:\n"
    "                       UDS 10, 22 F190 VIN, 27, 2E, 3E, OBD-II 01 00/05/0C/0D, 09 02),\n"
    "                       7E1 -> 7E9 (transmission: OBD-II 01 00/0D), both on 7DF\n"
    "  --unpaced            write as fast as the pseudo-terminal takes the bytes\n"
    "                       (default: paced like a 115200-baud line)\n"
    "  --paced-input        read the monitor's bytes no faster than a 115200-baud line\n"
    "                       carries them (default: as they come)\n"
    "  --frames-per-second N  paced at N packets per second, one per write, whatever\n"
    "                       their size (default: the 115200-baud line, about 548)\n"
    "  --identifiers N      how many identifiers the flood cycles over, 1..2048\n"
    "                       (default 8: 100..107)\n"
    "  --extended           flood frames carry 29-bit identifiers\n"
    "  --max-frames N       stop the bus traffic after N frames\n"
    "  --no-remote-answer   do not answer remote frames from the monitor\n"
    "  --noise RATE         chance per traffic packet (0..1) of line noise: stray bytes,\n"
    "                       a broken checksum or a cut packet\n"
    "  --seed N             seed of the noise and of the scenario's data (default 1)\n"
    "  --echo               print every packet received, one line each (the default)\n"
    "  --quiet              print no received packets\n"
    "  --duration S         end after S seconds (default: run until SIGINT or SIGTERM)\n"
    "  --help               this text\n"
    "  --version            the program's version\n";

enum TSimOption : int {
    OptPort = 256,
    OptSilent,
    OptNoRateReply,
    OptTraffic,
    OptUnpaced,
    OptPacedInput,
    OptFramesPerSecond,
    OptIdentifiers,
    OptExtended,
    OptMaxFrames,
    OptNoRemoteAnswer,
    OptNoise,
    OptSeed,
    OptEcho,
    OptQuiet,
    OptDuration,
    OptEcus,
};

const ::option LongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"port", required_argument, nullptr, OptPort},
    {"silent", no_argument, nullptr, OptSilent},
    {"no-rate-reply", no_argument, nullptr, OptNoRateReply},
    {"traffic", required_argument, nullptr, OptTraffic},
    {"unpaced", no_argument, nullptr, OptUnpaced},
    {"paced-input", no_argument, nullptr, OptPacedInput},
    {"frames-per-second", required_argument, nullptr, OptFramesPerSecond},
    {"identifiers", required_argument, nullptr, OptIdentifiers},
    {"extended", no_argument, nullptr, OptExtended},
    {"max-frames", required_argument, nullptr, OptMaxFrames},
    {"no-remote-answer", no_argument, nullptr, OptNoRemoteAnswer},
    {"noise", required_argument, nullptr, OptNoise},
    {"seed", required_argument, nullptr, OptSeed},
    {"echo", no_argument, nullptr, OptEcho},
    {"quiet", no_argument, nullptr, OptQuiet},
    {"duration", required_argument, nullptr, OptDuration},
    {"ecus", no_argument, nullptr, OptEcus},
    cli::VersionOption,
    {nullptr, 0, nullptr, 0},
};

// What an option's value must be, said both when it is missing and when it is wrong.
const char* ValueProblem(int option) {
    switch (option) {
    case OptPort:
        return "--port needs a name";
    case OptTraffic:
        return "--traffic takes none, scenario, flood, j1939 or protocols";
    case OptMaxFrames:
        return "--max-frames needs a count";
    case OptFramesPerSecond:
        return "--frames-per-second needs a rate above 0 and at most 1000000";
    case OptIdentifiers:
        return "--identifiers needs a count from 1 to 2048";
    case OptNoise:
        return "--noise needs a rate from 0 to 1";
    case OptSeed:
        return "--seed needs a number";
    case OptDuration:
        return "--duration needs a number of seconds";
    default:
        return "an option needs a value";
    }
}

int UsageError(const std::string& problem) {
    return cli::UsageError("pelmora-adapter-sim", problem, UsageText);
}

} // namespace

int main(int argc, char** argv) {
    TAdapterSimOptions options;
    bool echo = true;
    double duration = 0;

    cli::TOptionReader reader(argc, argv, "h", LongOptions);
    for (int c; (c = reader.Next()) != cli::TOptionReader::End;) {
        const std::string v = reader.Value() ? reader.Value() : "";
        switch (c) {
        case 'h':
            return cli::PrintHelpWithFilesFolder(UsageText);
        case cli::VersionOptionValue:
            return cli::PrintVersion("pelmora-adapter-sim");
        case OptPort:
            if (v.empty())
                return UsageError(ValueProblem(c));
            options.PortName = v;
            break;
        case OptSilent:
            options.Silent = true;
            break;
        case OptNoRateReply:
            options.NoRateReply = true;
            break;
        case OptTraffic:
            if (v == "none")
                options.Traffic = TAdapterSimOptions::TTraffic::None;
            else if (v == "scenario")
                options.Traffic = TAdapterSimOptions::TTraffic::Scenario;
            else if (v == "flood")
                options.Traffic = TAdapterSimOptions::TTraffic::Flood;
            else if (v == "j1939")
                options.Traffic = TAdapterSimOptions::TTraffic::J1939;
            else if (v == "protocols")
                options.Traffic = TAdapterSimOptions::TTraffic::Protocols;
            else
                return UsageError(ValueProblem(c));
            break;
        case OptEcus:
            options.Ecus = true;
            break;
        case OptUnpaced:
            options.Paced = false;
            break;
        case OptPacedInput:
            options.PacedInput = true;
            break;
        case OptFramesPerSecond:
            if (auto rate = cli::ParseDecimal(v.c_str(), 0, 1e6, cli::TLowBound::Exclusive))
                options.FramesPerSecond = *rate;
            else
                return UsageError(ValueProblem(c));
            break;
        case OptIdentifiers:
            if (auto n =
                    cli::ParseWholeNumber(v.c_str(), 1, TAdapterSimOptions::MaxFloodIdentifiers))
                options.FloodIdentifiers = static_cast<uint32_t>(*n);
            else
                return UsageError(ValueProblem(c));
            break;
        case OptExtended:
            options.Extended = true;
            break;
        case OptMaxFrames:
            if (auto n = cli::ParseWholeNumber(v.c_str(), 0, UINT64_MAX))
                options.MaxFrames = *n;
            else
                return UsageError(ValueProblem(c));
            break;
        case OptNoRemoteAnswer:
            options.AnswerRemote = false;
            break;
        case OptNoise:
            if (auto rate = cli::ParseDecimal(v.c_str(), 0, 1))
                options.NoisePerPacket = *rate;
            else
                return UsageError(ValueProblem(c));
            break;
        case OptSeed:
            if (auto n = cli::ParseWholeNumber(v.c_str(), 0, UINT32_MAX))
                options.Seed = static_cast<uint32_t>(*n);
            else
                return UsageError(ValueProblem(c));
            break;
        case OptEcho:
            echo = true;
            break;
        case OptQuiet:
            echo = false;
            break;
        case OptDuration:
            if (auto seconds = cli::ParseDecimal(v.c_str(), 0, std::numeric_limits<double>::max(),
                                                 cli::TLowBound::Exclusive))
                duration = *seconds;
            else
                return UsageError(ValueProblem(c));
            break;
        case cli::TOptionReader::Missing:
            return UsageError(ValueProblem(reader.MissingOption()));
        default:
            return UsageError("unknown option " + reader.Argument());
        }
    }
    // A long flood would keep every frame; the program only counts them.
    options.KeepSentFrames = false;
    options.KeepReceived = false;

    // SIGINT and SIGTERM end the program; blocked before any thread starts, so that only
    // the wait below takes them.
    const cli::TEndSignals endSignals;

    TAdapterSimulator simulator(options);
    std::mutex outputLock;
    if (echo) {
        simulator.SetOnReceived([&](const TSimPacket& packet) {
            std::lock_guard guard(outputLock);
            std::fputs((packet.FormatLine() + "\n").c_str(), stdout);
            std::fflush(stdout);
        });
    }
    std::string error;
    if (!simulator.Start(&error)) {
        std::fprintf(stderr, "pelmora-adapter-sim: %s\n", error.c_str());
        return 1;
    }
    {
        std::lock_guard guard(outputLock);
        std::printf("pelmora-adapter-sim: %s -> %s\n", simulator.GetPortName().c_str(),
                    simulator.GetDevicePath().c_str());
        std::fflush(stdout);
    }

    endSignals.Wait(duration);

    simulator.Stop();
    std::lock_guard guard(outputLock);
    const uint64_t sent = simulator.GetFramesSent();
    const std::size_t received = simulator.GetReceivedCount();
    std::printf("pelmora-adapter-sim: sent %llu %s, received %zu %s, %llu lost to noise\n",
                static_cast<unsigned long long>(sent), count_text::Words(sent, "frame", "frames"),
                received, count_text::Words(received, "packet", "packets"),
                static_cast<unsigned long long>(simulator.GetLostToNoise()));
    std::fflush(stdout);
    return 0;
}
