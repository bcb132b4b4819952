// The socketcand server: frames per second from the adapter to 1 and to 8 clients in raw
// mode with nothing lost for any of them, and the latency from the adapter's write to a
// client's read. In-process: the simulated adapter (unpaced, its flood as fast as the
// pseudo-terminal takes it), the engine, the server, and clients on the loopback address.
#include "bench_support.h"
#include "gateway/socketcand_server.h"
#include "session/channel_session.h"
#include "tools/adapter_sim.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// A client in raw mode: the handshake read whole, then a thread reads everything and counts
// messages (every one after the handshake is a frame), noting the time of the read that
// completed each.
class TClient {
public:
    explicit TClient(uint16_t port) {
        Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return;
        const std::string handshake = "< open can0 >< rawmode >";
        if (::send(Fd, handshake.data(), handshake.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(handshake.size()))
            return;
        // "< hi >", "< ok >", "< ok >"
        std::string answers;
        auto deadline = Clock::now() + std::chrono::seconds(5);
        while (std::count(answers.begin(), answers.end(), '>') < 3 && Clock::now() < deadline) {
            char c;
            if (::recv(Fd, &c, 1, 0) != 1)
                return;
            answers.push_back(c);
        }
        Ok = answers == "< hi >< ok >< ok >";
        Reader = std::thread([this] { ReadLoop(); });
    }
    ~TClient() {
        Ending = true;
        if (Reader.joinable())
            Reader.join();
        ::close(Fd);
    }

    bool Ok = false;
    uint64_t Frames() const { return Count.load(); }
    Clock::time_point LastAt() const { return Clock::time_point(Clock::duration(At.load())); }

    bool WaitFrames(uint64_t frames, double seconds) const {
        auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(seconds));
        while (Count.load() < frames) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return true;
    }

private:
    void ReadLoop() {
        char buffer[65536];
        while (!Ending.load()) {
            pollfd p{Fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::recv(Fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            const auto now = Clock::now();
            const auto ends = static_cast<uint64_t>(std::count(buffer, buffer + n, '>'));
            if (ends > 0) {
                At = now.time_since_epoch().count();
                Count += ends;
            }
        }
    }

    int Fd = -1;
    std::thread Reader;
    std::atomic<bool> Ending{false};
    std::atomic<uint64_t> Count{0};
    std::atomic<Clock::duration::rep> At{0};
};

// Simulator, engine and server with `clients` clients in raw mode.
struct TRig {
    TRig(TAdapterSimOptions simOptions, int clients) {
        Sim = std::make_unique<TAdapterSimulator>(simOptions);
        if (!Dir.Ok() || !Sim->Start())
            return;
        Session = std::make_unique<TChannelSession>(std::make_unique<TPelmoraManager>(false));
        Session->PortName = Sim->GetPortName();
        Session->Settings().Rate = 1000000;
        TSocketcandOptions options;
        options.Listen = {0x7F000001, 0};
        options.RawModeHoldMs = 0;
        options.MaxClients = static_cast<std::size_t>(clients);
        Server = std::make_unique<TSocketcandServer>(*Session, options, nullptr);
        Session->AddOnReceived([this](const TCanFrame& f) { Server->OnReceived(f); });
        std::string error;
        if (!Session->Open() || !Server->Start(error))
            return;
        for (int i = 0; i < clients; ++i) {
            Clients.push_back(std::make_unique<TClient>(Server->Port()));
            if (!Clients.back()->Ok)
                return;
        }
        Ok = true;
    }
    ~TRig() {
        Clients.clear();
        if (Session) // its threads call the server until it is closed
            Session->Close();
        Server.reset();
        Session.reset();
        Sim.reset();
    }

    bench::TTempProgramDir Dir; // first made, last removed
    std::unique_ptr<TAdapterSimulator> Sim;
    std::unique_ptr<TChannelSession> Session;
    std::unique_ptr<TSocketcandServer> Server;
    std::vector<std::unique_ptr<TClient>> Clients;
    bool Ok = false;
};

// Adapter to every client: the simulator's flood of 8-byte frames.
void BM_SocketcandToClients(benchmark::State& state) {
    constexpr uint64_t Frames = 200000;
    const int clients = static_cast<int>(state.range(0));
    for (auto _ : state) {
        TAdapterSimOptions options;
        options.Paced = false;
        options.KeepReceived = false;
        options.KeepSentFrames = false;
        options.MaxFrames = Frames;
        TRig rig(options, clients);
        if (!rig.Ok) {
            state.SkipWithError("the server did not take its clients");
            return;
        }
        const auto t0 = Clock::now();
        rig.Sim->SetTraffic(TAdapterSimOptions::TTraffic::Flood);
        Clock::time_point last = t0;
        uint64_t lost = 0;
        for (const auto& client : rig.Clients) {
            client->WaitFrames(Frames, 60);
            last = std::max(last, client->LastAt());
            lost += Frames - std::min(Frames, client->Frames());
        }
        const double seconds = Ms(last - t0) / 1000;
        state.SetIterationTime(seconds > 0 ? seconds : 1);
        state.counters["frames"] = static_cast<double>(Frames);
        state.counters["frames_per_s"] =
            seconds > 0 && lost == 0 ? static_cast<double>(Frames) / seconds : 0;
        state.counters["lost"] = static_cast<double>(lost);
        state.counters["dropped"] = static_cast<double>(rig.Server->DroppedFrames());
    }
}
BENCHMARK(BM_SocketcandToClients)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One frame at a time on a quiet bus: from the simulator's write to the client's read.
void BM_SocketcandLatency(benchmark::State& state) {
    constexpr int Rounds = 1000;
    for (auto _ : state) {
        TAdapterSimOptions options;
        options.Paced = false;
        options.KeepSentFrames = false;
        TRig rig(options, 1);
        if (!rig.Ok) {
            state.SkipWithError("the server did not take its client");
            return;
        }
        TCanFrame frame;
        frame.Id = 0x123;
        frame.IsStandard = true;
        frame.Dlc = 8;
        std::vector<double> latencies;
        int missed = 0;
        for (int round = 0; round < Rounds; ++round) {
            const uint64_t before = rig.Clients[0]->Frames();
            const auto t0 = Clock::now();
            rig.Sim->InjectFrame(frame, false);
            if (rig.Clients[0]->WaitFrames(before + 1, 1.0))
                latencies.push_back(Ms(rig.Clients[0]->LastAt() - t0));
            else
                ++missed;
            // Rounds apart, so that each finds every thread asleep.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        state.SetIterationTime(1);
        state.counters["rounds"] = static_cast<double>(latencies.size());
        state.counters["missed"] = missed;
        state.counters["median_ms"] = bench::Percentile(latencies, 0.5);
        state.counters["p99_ms"] = bench::Percentile(latencies, 0.99);
    }
}
BENCHMARK(BM_SocketcandLatency)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
