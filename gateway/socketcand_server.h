#pragma once

#include "core/can_frame.h"
#include "gateway/net_address.h"
#include "gateway/socketcand_protocol.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TChannelSession;
struct TSocketcandClient;

struct TSocketcandOptions {
    // Where the server listens; port 0: any free one (Port() says which).
    net::TEndpoint Listen{0x7F000001, net::DefaultSocketcandPort};
    // Every command that would put a frame on the bus is refused.
    bool ReadOnly = false;
    // Connections beyond this are refused.
    std::size_t MaxClients = 8;
    // The networks clients may come from; empty: any address.
    std::vector<net::TNetwork> Allow;
    // The one bus "< open NAME >" takes.
    std::string BusName = "can0";
    // Text waiting for one client beyond this: further frames for it are dropped (and
    // counted), and its commands are not read until it has read its answers.
    std::size_t MaxQueuedBytes = 256 * 1024;
    // The kernel's send buffer of each connection, fixed so that a client that does not
    // read holds at most this and MaxQueuedBytes (about 10,000 frames in all).
    int SocketSendBuffer = 128 * 1024;
    // After the "< ok >" of rawmode, frames wait this long, so that a client reading that
    // answer alone (python-can compares it whole) gets it alone.
    uint32_t RawModeHoldMs = 100;
    // While the channel's send queue holds this many frames, a client's further sends wait
    // (its commands are not read meanwhile): nothing it sends is lost.
    std::size_t MaxPendingSends = 256;
};

// Who may reach the bus through a server listening as `options` say on `port`, for the
// line said when it starts:
//   "listening on 127.0.0.1:29536: programs on this machine only"
//   "listening on 0.0.0.0:29536: every machine that reaches this address from 10.0.0.0/8
//    may now read the bus and send on it; the connection is not encrypted"
std::string SocketcandReachText(const TSocketcandOptions& options, uint16_t port);

// The log line of a client's disconnection, with the frames dropped for it when there were:
//   "socketcand: 10.0.0.7:50412 disconnected: it closed the connection (1 frame dropped: it
//    did not read it in time)"
std::string SocketcandDisconnectText(const std::string& address, const std::string& why,
                                     uint64_t dropped);

// A socketcand server for one adapter channel: clients connect over TCP, open the bus,
// switch to raw mode and get every frame the channel receives, with the host's time; they
// send frames, and in bcm mode add periodic sends to the channel's periodic lane; in control
// mode they get statistics.
//
// The channel is opened and closed by the owner. The owner passes the channel's frames to
// OnReceived (and the frames written to OnSent, for statistics), from the engine's threads.
// While the adapter is lost, every client is told once ("< error ... >"), sends are refused,
// and the server goes on.
//
// Threads: one server thread runs every socket (poll); OnReceived only formats the frame and
// queues it for each client, never waiting for a client.
class TSocketcandServer {
public:
    using LogHandler = std::function<void(const std::string&)>;

    // `log` takes one line per connection, refusal and disconnection (and the adapter's loss),
    // on the server thread.
    TSocketcandServer(TChannelSession& session, TSocketcandOptions options, LogHandler log);
    ~TSocketcandServer(); // Stop
    TSocketcandServer(const TSocketcandServer&) = delete;
    TSocketcandServer& operator=(const TSocketcandServer&) = delete;

    // Binds, listens and starts the server thread. false: `error` says why.
    bool Start(std::string& error);
    // Closes every connection and ends the thread. Idempotent.
    void Stop();
    bool IsRunning() const { return Running.load(); }
    // The port listened on (the one chosen for port 0).
    uint16_t Port() const { return BoundPort.load(); }

    // A frame the channel received; the engine's reader thread.
    void OnReceived(const TCanFrame& frame);
    // A frame written to the adapter; the engine's send thread.
    void OnSent(const TCanFrame& frame);

    // Connected clients, any thread.
    std::size_t ClientCount() const { return Clients.load(); }
    // Frames dropped for clients that did not read in time, over every client so far.
    uint64_t DroppedFrames() const { return Dropped.load(); }
    // Whether the clients have been told that the adapter is lost (until the channel is
    // started again); the owner closes the lost channel after that.
    bool HasToldLoss() const { return ToldLoss.load(); }
    // Frames clients sent that were queued for the adapter.
    uint64_t FramesFromClients() const { return FromClients.load(); }

private:
    using TClientPtr = std::shared_ptr<TSocketcandClient>;

    void Run();
    void Accept();
    bool Allowed(uint32_t address) const;
    void ReadFrom(const TClientPtr& client);
    // Runs the client's parsed commands until one has to wait for the send queue.
    void RunCommands(TSocketcandClient& client);
    // false: the command waits (the send queue is full).
    bool RunCommand(TSocketcandClient& client, const socketcand::TCommand& command);
    bool SendFromClient(TSocketcandClient& client, TCanFrame frame);
    void AddJob(TSocketcandClient& client, const TCanFrame& frame, uint64_t intervalUs);
    void RunJobs(TSocketcandClient& client, int64_t nowUs, int64_t& nextUs);
    void RunStatistics(TSocketcandClient& client, int64_t nowUs, int64_t& nextUs);
    void CheckChannel();
    void Answer(TSocketcandClient& client, std::string_view text);
    void AnswerError(TSocketcandClient& client, std::string_view text);
    // Writes what is queued for the client; false when the connection failed.
    bool Flush(TSocketcandClient& client, int64_t nowUs);
    void Disconnect(const TClientPtr& client, const std::string& why);
    void Wake();
    void Log(const std::string& line);

    TChannelSession& Session;
    TSocketcandOptions Options;
    LogHandler OnLog;

    int ListenFd = -1;
    int WakeFd = -1;
    std::thread Thread;
    std::atomic<bool> Running{false};
    std::atomic<bool> StopRequested{false};
    std::atomic<uint16_t> BoundPort{0};
    std::atomic<std::size_t> Clients{0};
    std::atomic<uint64_t> Dropped{0};
    std::atomic<uint64_t> FromClients{0};
    std::atomic<uint64_t> ReceivedFrames{0};
    std::atomic<uint64_t> ReceivedBytes{0};
    std::atomic<uint64_t> SentFrames{0};
    std::atomic<uint64_t> SentBytes{0};
    bool AdapterLost = false; // server thread
    std::atomic<bool> ToldLoss{false};
    int64_t NextChannelCheckUs = 0; // server thread
    std::string ReceiveText;        // the engine's reader thread

    // The clients, and what is queued for each (their output fields).
    mutable std::mutex OutputLock;
    std::vector<TClientPtr> Connected;
};
