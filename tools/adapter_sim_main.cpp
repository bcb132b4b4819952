// pelmora-adapter-sim: a simulated serial CAN adapter on a pseudo-terminal, reachable by the
// monitor and by pelmora-dump as a COM port name.

#include "tools/adapter_sim.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace {

const char* const UsageText =
    "Usage: pelmora-adapter-sim [options]\n"
    "A simulated Pelmora CAN adapter on a pseudo-terminal, reachable as the port name\n"
    "ports/<NAME> beside the program (printed at start).\n"
    "\n"
    "  --port NAME          alias to take (default: the lowest free COMn from COM1)\n"
    "  --silent             answer nothing (the monitor's initialisation fails)\n"
    "  --no-rate-reply      answer the initialisation packet, not the bit-rate packet\n"
    "  --traffic KIND       bus traffic once the bit rate is set: none (default),\n"
    "                       scenario (mixed 11/29-bit frames, 10 ms .. 1 s, remote frames)\n"
    "                       or flood (frames back to back)\n"
    "  --unpaced            write as fast as the pseudo-terminal takes the bytes\n"
    "                       (default: paced like a 115200-baud line)\n"
    "  --extended           flood frames carry 29-bit identifiers\n"
    "  --max-frames N       stop the bus traffic after N frames\n"
    "  --no-remote-answer   do not answer remote frames from the monitor\n"
    "  --noise RATE         chance per traffic packet (0..1) of line noise: stray bytes,\n"
    "                       a broken checksum or a cut packet\n"
    "  --seed N             seed of the noise and of the scenario's data (default 1)\n"
    "  --echo               print every packet received, one line each (the default)\n"
    "  --quiet              print no received packets\n"
    "  --duration S         end after S seconds (default: run until SIGINT or SIGTERM)\n"
    "  --help               this text\n";

int UsageError(const std::string& message) {
    std::fprintf(stderr, "pelmora-adapter-sim: %s\n\n%s", message.c_str(), UsageText);
    return 2;
}

bool ParseDouble(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0';
}

bool ParseUnsigned(const char* text, unsigned long long& value) {
    if (*text == '-')
        return false;
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    return end != text && *end == '\0';
}

} // namespace

int main(int argc, char** argv) {
    TAdapterSimOptions options;
    bool echo = true;
    double duration = 0;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--help" || arg == "-h") {
            std::fputs(UsageText, stdout);
            return 0;
        } else if (arg == "--port") {
            const char* v = value();
            if (!v || !*v)
                return UsageError("--port needs a name");
            options.PortName = v;
        } else if (arg == "--silent") {
            options.Silent = true;
        } else if (arg == "--no-rate-reply") {
            options.NoRateReply = true;
        } else if (arg == "--traffic") {
            const char* v = value();
            std::string kind = v ? v : "";
            if (kind == "none")
                options.Traffic = TAdapterSimOptions::TTraffic::None;
            else if (kind == "scenario")
                options.Traffic = TAdapterSimOptions::TTraffic::Scenario;
            else if (kind == "flood")
                options.Traffic = TAdapterSimOptions::TTraffic::Flood;
            else
                return UsageError("--traffic takes none, scenario or flood");
        } else if (arg == "--unpaced") {
            options.Paced = false;
        } else if (arg == "--extended") {
            options.Extended = true;
        } else if (arg == "--max-frames") {
            const char* v = value();
            unsigned long long n = 0;
            if (!v || !ParseUnsigned(v, n))
                return UsageError("--max-frames needs a count");
            options.MaxFrames = n;
        } else if (arg == "--no-remote-answer") {
            options.AnswerRemote = false;
        } else if (arg == "--noise") {
            const char* v = value();
            double rate = 0;
            if (!v || !ParseDouble(v, rate) || rate < 0 || rate > 1)
                return UsageError("--noise needs a rate from 0 to 1");
            options.NoisePerPacket = rate;
        } else if (arg == "--seed") {
            const char* v = value();
            unsigned long long n = 0;
            if (!v || !ParseUnsigned(v, n) || n > 0xFFFFFFFFull)
                return UsageError("--seed needs a number");
            options.Seed = static_cast<uint32_t>(n);
        } else if (arg == "--echo") {
            echo = true;
        } else if (arg == "--quiet") {
            echo = false;
        } else if (arg == "--duration") {
            const char* v = value();
            if (!v || !ParseDouble(v, duration) || duration <= 0)
                return UsageError("--duration needs a number of seconds");
        } else {
            return UsageError("unknown option " + arg);
        }
    }
    // A long flood would keep every frame; the program only counts them.
    options.KeepSentFrames = false;
    options.KeepReceived = false;

    // The signals are taken by sigtimedwait below; block them before any thread starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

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

    timespec wait{};
    if (duration > 0) {
        wait.tv_sec = static_cast<time_t>(duration);
        wait.tv_nsec = static_cast<long>((duration - static_cast<double>(wait.tv_sec)) * 1e9);
    }
    for (;;) {
        int signal =
            duration > 0 ? sigtimedwait(&signals, nullptr, &wait) : sigwaitinfo(&signals, nullptr);
        if (signal >= 0 || errno != EINTR)
            break; // a signal came, or the duration ran out (EAGAIN)
    }

    simulator.Stop();
    std::lock_guard guard(outputLock);
    std::printf("pelmora-adapter-sim: sent %llu frames, received %zu packets, %llu lost to "
                "noise\n",
                static_cast<unsigned long long>(simulator.GetFramesSent()),
                simulator.GetReceivedCount(),
                static_cast<unsigned long long>(simulator.GetLostToNoise()));
    std::fflush(stdout);
    return 0;
}
