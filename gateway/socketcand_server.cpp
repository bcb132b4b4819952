/*
 * Serves one CAN channel to several socketcand clients over TCP. A single server thread polls the
 * listening socket, an eventfd and the clients; it runs their commands, periodic sends and
 * statistics, and writes what is queued for them. Received frames enter through OnReceived, which
 * appends their text to each raw-mode client's Output and wakes the thread through the eventfd.
 * Output and the fields beside it are shared under OutputLock, while commands, modes and jobs
 * belong to the server thread. Connected is changed under the lock, so the server thread, its only
 * writer while it runs, reads it without.
 */
#include "gateway/socketcand_server.h"

#include "core/count_text.h"
#include "core/send_slot.h"
#include "session/channel_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>

namespace {

using TKind = socketcand::TCommand::TKind;

// A lost or reopened channel is noticed within about this time.
constexpr int64_t ChannelCheckUs = 50 * 1000;
constexpr int64_t IdleWaitUs = 250 * 1000;
// How soon a client whose send waits for the channel's queue tries again.
constexpr int64_t SendRetryUs = 1000;
// The most read from one client per pass; poll reports what is left again, so a busy client does
// not keep the others waiting.
constexpr std::size_t ReadChunk = 4096;

// A steady clock, so setting the system time moves no deadline. Its values must not be mixed with
// those of WallTimeNow.
int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string SystemError(int error) {
    return std::strerror(error);
}

} // namespace

// With 3 drops the line ends in "(3 frames dropped: it did not read them in time)"; with none the
// bracket is left out.
std::string SocketcandDisconnectText(const std::string& address, const std::string& why,
                                     uint64_t dropped) {
    std::string line = "socketcand: " + address + " disconnected: " + why;
    if (dropped > 0)
        line += " (" + std::to_string(dropped) + " " +
                count_text::Words(dropped, "frame dropped: it did not read it in time)",
                                  "frames dropped: it did not read them in time)");
    return line;
}

// Says in the log who can reach the bus and what they may do there. On a loopback address the
// allowed networks are left out, as no other machine gets that far.
std::string SocketcandReachText(const TSocketcandOptions& options, uint16_t port) {
    std::string text = "listening on " + net::EndpointText({options.Listen.Address, port});
    if (net::IsLoopback(options.Listen.Address))
        return text + ": programs on this machine only";
    text += ": every machine that reaches this address";
    if (!options.Allow.empty()) {
        text += " from";
        for (const net::TNetwork& network : options.Allow) {
            text += ' ';
            text += net::AddressText(network.Address);
            text += '/';
            text += std::to_string(network.PrefixBits);
        }
    }
    text += options.ReadOnly ? " may now read the bus (read-only)"
                             : " may now read the bus and send on it";
    return text + "; the connection is not encrypted";
}

// One connection. It is held by shared pointers, so that a client taken out of Connected in the
// middle of a pass stays valid for the pass that still refers to it.
struct TSocketcandClient {
    enum class TMode { NoBus, Bcm, Raw, Control };
    struct TJob {
        TCanFrame Frame;
        uint64_t IntervalUs = 0;
        // When the next frame is due, in NowUs time.
        int64_t NextUs = 0;
        std::shared_ptr<TSendSlot> Slot = std::make_shared<TSendSlot>();
    };

    // Server thread only.
    int Fd = -1;
    // The peer's address and port as text, for the log.
    std::string Address;
    socketcand::TCommandReader Reader;
    // Commands read but not yet run. The front one stays here while its send waits for room in the
    // channel's queue, and those behind it wait too, so their order holds.
    std::deque<socketcand::TCommand> Commands;
    TMode Mode = TMode::NoBus;
    std::vector<TJob> Jobs;
    uint32_t StatisticsMs = 0;
    int64_t NextStatisticsUs = 0;

    // Under the server's OutputLock.
    std::string Output;
    std::size_t OutputAt = 0; // written up to here
    // Set in raw mode only; kept apart from Mode because OnReceived reads it from outside the
    // server thread.
    bool TakesFrames = false;
    // Until this time Flush writes nothing, while frames go on collecting in Output.
    int64_t HoldUntilUs = 0;
    uint64_t Dropped = 0;

    // The bytes not yet written. The part before OutputAt is already sent and does not count
    // towards MaxQueuedBytes.
    std::size_t Queued() const { return Output.size() - OutputAt; }
};

TSocketcandServer::TSocketcandServer(TChannelSession& session, TSocketcandOptions options,
                                     LogHandler log)
    : Session(session), Options(std::move(options)), OnLog(std::move(log)) {}

TSocketcandServer::~TSocketcandServer() {
    Stop();
}

// Each failure closes what was opened before it, so Start can be called again. The thread starts
// last, when both descriptors it polls exist.
bool TSocketcandServer::Start(std::string& error) {
    if (Running)
        return true;
    const std::string where = net::EndpointText(Options.Listen);
    ListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (ListenFd < 0) {
        error = "Cannot listen on " + where + ": " + SystemError(errno);
        return false;
    }
    // Lets the server bind its port again soon after a restart, while old connections are still in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(ListenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(Options.Listen.Port);
    address.sin_addr.s_addr = htonl(Options.Listen.Address);
    if (::bind(ListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(ListenFd, 16) != 0) {
        error = "Cannot listen on " + where + ": " + SystemError(errno);
        ::close(ListenFd);
        ListenFd = -1;
        return false;
    }
    // Asks for the port really bound: with port 0 in the options the kernel picks one.
    socklen_t length = sizeof address;
    ::getsockname(ListenFd, reinterpret_cast<sockaddr*>(&address), &length);
    BoundPort = ntohs(address.sin_port);
    // Non-blocking, so that neither a wake-up nor its reading can stall a thread.
    WakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (WakeFd < 0) {
        error = "Cannot listen on " + where + ": " + SystemError(errno);
        ::close(ListenFd);
        ListenFd = -1;
        return false;
    }
    StopRequested = false;
    Running = true;
    Session.SetFramesPassedOn(true); // the clients take the frames as they come
    Thread = std::thread([this] { Run(); });
    return true;
}

void TSocketcandServer::Stop() {
    if (!Running)
        return;
    // Set before the wake-up; the other way round the thread could wake, see no request and go
    // back to sleep.
    StopRequested = true;
    Wake();
    // Once the thread has ended, the client fields it owned can be used here.
    Thread.join();
    // Walks a copy, as Disconnect erases the client from Connected.
    for (const TClientPtr& client : std::vector<TClientPtr>(Connected))
        Disconnect(client, "the server stopped");
    ::close(ListenFd);
    ::close(WakeFd);
    ListenFd = WakeFd = -1;
    Running = false;
    Session.SetFramesPassedOn(false);
}

// The result needs no check: the write would block only with the counter at its limit, and then
// the eventfd is readable already. Wake-ups before the next read merge into one.
void TSocketcandServer::Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(WakeFd, &one, sizeof one);
}

void TSocketcandServer::Log(const std::string& line) {
    if (OnLog)
        OnLog(line);
}

// Formats the frame once, before taking the lock, and gives all clients the same text. ReceiveText
// is a member that keeps its memory between frames and is not locked, so calls must not overlap.
void TSocketcandServer::OnReceived(const TCanFrame& frame) {
    ReceivedFrames.fetch_add(1, std::memory_order_relaxed);
    // A remote frame carries no data, so its length code adds nothing to the bytes.
    if (!frame.IsRequest)
        ReceivedBytes.fetch_add(static_cast<uint64_t>(std::clamp(frame.Dlc, 0, 8)),
                                std::memory_order_relaxed);
    ReceiveText.clear();
    socketcand::AppendFrame(frame, socketcand::WallTimeNow(), ReceiveText);
    bool wake = false;
    {
        std::lock_guard guard(OutputLock);
        for (const TClientPtr& client : Connected) {
            if (!client->TakesFrames)
                continue;
            // The new frame is dropped whole, so the client never sees part of a message. With a
            // limit of 1000 bytes and 980 queued, a 40-byte text is dropped, while a later one of
            // 20 bytes still fits.
            if (client->Queued() + ReceiveText.size() > Options.MaxQueuedBytes) {
                ++client->Dropped;
                Dropped.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            // Only an output that was empty needs a wake-up: with bytes queued, the thread already
            // waits for room in the socket or for the end of the hold.
            wake = wake || client->Queued() == 0;
            client->Output.append(ReceiveText);
        }
    }
    if (wake)
        Wake();
}

// Counts a frame sent on the bus for the statistics; clients are told nothing here.
void TSocketcandServer::OnSent(const TCanFrame& frame) {
    SentFrames.fetch_add(1, std::memory_order_relaxed);
    if (!frame.IsRequest)
        SentBytes.fetch_add(static_cast<uint64_t>(std::clamp(frame.Dlc, 0, 8)),
                            std::memory_order_relaxed);
}

// Each pass does the work that is due, works out in `nextUs` when the next is due, sleeps in poll
// until then or until a descriptor is ready, and then reads and writes.
void TSocketcandServer::Run() {
    std::vector<pollfd> polled;
    std::vector<TClientPtr> clients;
    while (!StopRequested) {
        int64_t now = NowUs();
        if (now >= NextChannelCheckUs) {
            CheckChannel();
            NextChannelCheckUs = now + ChannelCheckUs;
        }
        int64_t nextUs = std::min(now + IdleWaitUs, NextChannelCheckUs);
        // A snapshot, so that polled[i + 2] belongs to clients[i] throughout the pass, although
        // Accept and Disconnect change Connected.
        clients = Connected;
        polled.clear();
        polled.push_back({ListenFd, POLLIN, 0});
        polled.push_back({WakeFd, POLLIN, 0});
        for (const TClientPtr& client : clients) {
            // Tries a waiting send again; a command that was just read has been run by ReadFrom
            // already.
            RunCommands(*client);
            RunJobs(*client, now, nextUs);
            RunStatistics(*client, now, nextUs);
            short events = 0;
            std::size_t queued = 0;
            int64_t holdUntil = 0;
            {
                std::lock_guard guard(OutputLock);
                queued = client->Queued();
                holdUntil = client->HoldUntilUs;
            }
            // A client with waiting commands, or with too much unread output, is not read. Its
            // data then stays in the socket buffers until TCP slows the sender, which bounds the
            // memory it can take here.
            if (!client->Commands.empty())
                nextUs = std::min(nextUs, now + SendRetryUs);
            else if (queued <= Options.MaxQueuedBytes)
                events |= POLLIN;
            // During a hold the socket is usually writable, so asking for POLLOUT would make poll
            // return at once over and over; the end of the hold becomes a deadline instead.
            if (queued > 0) {
                if (holdUntil > now)
                    nextUs = std::min(nextUs, holdUntil);
                else
                    events |= POLLOUT;
            }
            polled.push_back({client->Fd, events, 0});
        }
        // Rounded up to whole milliseconds: 1500 us gives 2 ms. Rounded down, the last part of a
        // millisecond would be spent in passes with a timeout of 0.
        const int timeoutMs = static_cast<int>(std::max<int64_t>(0, (nextUs - now + 999) / 1000));
        if (::poll(polled.data(), polled.size(), timeoutMs) < 0 && errno != EINTR)
            break;
        // Reading sets the counter back to 0; otherwise poll would return at once from then on.
        if (polled[1].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] ssize_t got = ::read(WakeFd, &count, sizeof count);
        }
        if (polled[0].revents & POLLIN)
            Accept();
        // Taken anew, as poll may have slept past the end of a hold.
        now = NowUs();
        for (std::size_t i = 0; i < clients.size(); ++i) {
            const TClientPtr& client = clients[i];
            const short revents = polled[i + 2].revents;
            // POLLHUP and POLLERR are reported even when no event was asked for, so a lost
            // connection is noticed while reading is paused. Reading then finds out why.
            if (revents & (POLLIN | POLLHUP | POLLERR)) {
                ReadFrom(client);
                if (client->Fd < 0)
                    continue;
            }
            // Tried without looking at POLLOUT, so that answers and frames queued during this pass
            // go out now.
            if (!Flush(*client, now))
                Disconnect(client, "the connection failed");
        }
    }
}

// An empty list allows every address. `address` is in host byte order.
bool TSocketcandServer::Allowed(uint32_t address) const {
    if (Options.Allow.empty())
        return true;
    return std::any_of(
        Options.Allow.begin(), Options.Allow.end(),
        [address](const net::TNetwork& network) { return network.Contains(address); });
}

// Takes all waiting connections, until accept4 fails because none is left.
void TSocketcandServer::Accept() {
    for (;;) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        const int fd = ::accept4(ListenFd, reinterpret_cast<sockaddr*>(&address), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        const std::string who =
            net::EndpointText({ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)});
        std::string refusal;
        if (!Allowed(ntohl(address.sin_addr.s_addr)))
            refusal = "its address is not allowed";
        else if (Connected.size() >= Options.MaxClients)
            refusal = std::to_string(Options.MaxClients) +
                      count_text::Words(Options.MaxClients, " client is", " clients are") +
                      " connected, the most allowed";
        // A refused client gets one attempt at an error message in place of the greeting. It never
        // enters Connected, so it takes no place among the clients.
        if (!refusal.empty()) {
            std::string text;
            socketcand::AppendError("refused: " + refusal, text);
            [[maybe_unused]] ssize_t written =
                ::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            ::close(fd);
            Log("socketcand: refused " + who + ": " + refusal);
            continue;
        }
        // Without TCP_NODELAY a small message could be held back until the one before it is
        // acknowledged.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &Options.SocketSendBuffer,
                     sizeof Options.SocketSendBuffer);
        auto client = std::make_shared<TSocketcandClient>();
        client->Fd = fd;
        client->Address = who;
        // Queued before the client joins Connected, so the greeting comes ahead of everything
        // else.
        client->Output = socketcand::Greeting;
        {
            std::lock_guard guard(OutputLock);
            Connected.push_back(client);
        }
        Clients = Connected.size();
        Log("socketcand: " + who + " connected (" + std::to_string(Connected.size()) +
            (Connected.size() == 1 ? " client)" : " clients)"));
        // The new client is not in this pass's snapshot; without this the greeting would wait for
        // the next pass.
        Flush(*client, NowUs());
    }
}

// Reads once, appends the completed commands behind those still waiting and runs what can run. The
// client may be disconnected afterwards, which the caller sees by Fd < 0.
void TSocketcandServer::ReadFrom(const TClientPtr& client) {
    char buffer[ReadChunk];
    const ssize_t got = ::recv(client->Fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0) {
        Disconnect(client, "it closed the connection");
        return;
    }
    if (got < 0) {
        // These errors mean only that there is nothing to read at the moment; others end the
        // connection.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            Disconnect(client, SystemError(errno));
        return;
    }
    std::vector<socketcand::TCommand> commands;
    client->Reader.Push(buffer, static_cast<std::size_t>(got), commands);
    for (auto& command : commands)
        client->Commands.push_back(std::move(command));
    RunCommands(*client);
}

// Stops at the first command that has to wait, so that a later one does not overtake it.
void TSocketcandServer::RunCommands(TSocketcandClient& client) {
    while (!client.Commands.empty()) {
        if (!RunCommand(client, client.Commands.front()))
            return; // waits for the channel's send queue
        client.Commands.pop_front();
    }
}

// True when the command is finished, whether carried out or refused; false when it must be run
// again later. A path that returns false must not have answered or changed anything, since it is
// repeated from the start. `command` is the front of client.Commands, so nothing here may alter
// that queue.
bool TSocketcandServer::RunCommand(TSocketcandClient& client, const socketcand::TCommand& command) {
    using TMode = TSocketcandClient::TMode;
    const bool busOpen = client.Mode != TMode::NoBus;
    switch (command.Kind) {
    case TKind::Invalid:
        AnswerError(client, command.Problem);
        return true;
    case TKind::Unsupported:
        AnswerError(client, command.Word + " is not served here");
        return true;
    case TKind::Echo: {
        std::string text;
        socketcand::AppendEcho(text);
        Answer(client, text);
        return true;
    }
    case TKind::Open:
        if (busOpen)
            AnswerError(client, "the bus is open already");
        else if (command.Bus != Options.BusName)
            AnswerError(client,
                        "no bus " + command.Bus + " here; this server has " + Options.BusName);
        else {
            // An opened bus starts in bcm mode: sending works at once, but received frames come
            // only after rawmode.
            client.Mode = TMode::Bcm;
            Answer(client, socketcand::Ok);
        }
        return true;
    case TKind::RawMode:
    case TKind::BcmMode:
    case TKind::ControlMode: {
        if (!busOpen) {
            AnswerError(client, "open the bus first");
            return true;
        }
        const TMode mode = command.Kind == TKind::RawMode   ? TMode::Raw
                           : command.Kind == TKind::BcmMode ? TMode::Bcm
                                                            : TMode::Control;
        const int64_t now = NowUs();
        // The answer is queued before TakesFrames is set, so "ok" precedes the first frame of raw
        // mode, and flushed before the hold begins, which would delay it. Both calls take
        // OutputLock themselves and so must stay ahead of the guard below.
        Answer(client, socketcand::Ok);
        Flush(client, now);
        client.Mode = mode;
        // Leaving control mode ends the statistics; asking for control mode again keeps their
        // interval.
        client.StatisticsMs = mode == TMode::Control ? client.StatisticsMs : 0;
        std::lock_guard guard(OutputLock);
        client.TakesFrames = mode == TMode::Raw;
        if (mode == TMode::Raw)
            client.HoldUntilUs = now + static_cast<int64_t>(Options.RawModeHoldMs) * 1000;
        return true;
    }
    case TKind::Send:
        if (client.Mode != TMode::Raw && client.Mode != TMode::Bcm) {
            AnswerError(client, "send works in raw and bcm mode");
            return true;
        }
        return SendFromClient(client, command.Frame);
    case TKind::Add:
    case TKind::Update:
    case TKind::Delete: {
        if (client.Mode != TMode::Bcm) {
            AnswerError(client, command.Word + " works in bcm mode");
            return true;
        }
        // Delete still passes in a read-only server, as it puts nothing on the bus.
        if (Options.ReadOnly && command.Kind != TKind::Delete) {
            AnswerError(client, "this server is read-only: nothing goes to the bus");
            return true;
        }
        if (command.Kind == TKind::Add) {
            AddJob(client, command.Frame, command.IntervalUs);
            return true;
        }
        // The format is compared too: 7F as an 11-bit and as a 29-bit identifier are two different
        // sends.
        auto job = std::find_if(client.Jobs.begin(), client.Jobs.end(), [&](const auto& j) {
            return j.Frame.Id == command.Frame.Id && j.Frame.IsStandard == command.Frame.IsStandard;
        });
        if (job == client.Jobs.end()) {
            AnswerError(client, "no periodic send of this identifier");
            return true;
        }
        // An update changes the frame alone; the interval, the next due time and the slot stay as
        // they were.
        if (command.Kind == TKind::Delete)
            client.Jobs.erase(job);
        else
            job->Frame = command.Frame;
        return true;
    }
    case TKind::Statistics:
        if (client.Mode != TMode::Control) {
            AnswerError(client, "statistics works in control mode");
            return true;
        }
        client.StatisticsMs = command.IntervalMs;
        client.NextStatisticsUs = NowUs() + static_cast<int64_t>(command.IntervalMs) * 1000;
        return true;
    }
    return true;
}

// Returns false only when the channel's queue is full, which makes RunCommands keep the command
// and try again. A frame that is accepted gets no answer.
bool TSocketcandServer::SendFromClient(TSocketcandClient& client, TCanFrame frame) {
    if (Options.ReadOnly) {
        AnswerError(client, "this server is read-only: nothing goes to the bus");
        return true;
    }
    // Checked before the queue's length, so that a send waiting for room is refused once the
    // channel is gone instead of waiting on.
    if (AdapterLost || !Session.IsStarted()) {
        AnswerError(client, "the channel is closed");
        return true;
    }
    if (Session.GetSendQueueCount() >= Options.MaxPendingSends)
        return false; // the client's commands wait until the line has taken some
    if (!Session.SendFrame(frame, TFrameFormat::FromFrame)) {
        AnswerError(client, "the channel refused the frame");
        return true;
    }
    FromClients.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void TSocketcandServer::AddJob(TSocketcandClient& client, const TCanFrame& frame,
                               uint64_t intervalUs) {
    // A second add of an identifier replaces its send, as the broadcast manager does.
    std::erase_if(client.Jobs, [&](const auto& j) {
        return j.Frame.Id == frame.Id && j.Frame.IsStandard == frame.IsStandard;
    });
    TSocketcandClient::TJob job;
    job.Frame = frame;
    job.IntervalUs = intervalUs;
    // Can lie a little after the time the current pass began with; the job is then due in the next
    // pass, about 1 ms later.
    job.NextUs = NowUs(); // the first frame at once
    client.Jobs.push_back(std::move(job));
}

// Sends what is due by `nowUs` and lowers `nextUs` to the earliest next job. While the channel is
// closed the schedule runs on without sending, so no backlog builds up.
void TSocketcandServer::RunJobs(TSocketcandClient& client, int64_t nowUs, int64_t& nextUs) {
    for (auto& job : client.Jobs) {
        if (nowUs >= job.NextUs) {
            if (!AdapterLost && Session.IsStarted()) {
                TCanFrame frame = job.Frame;
                // false while its previous frame still waits: this one is skipped.
                if (Session.SendPeriodicFrame(frame, job.Slot, TFrameFormat::FromFrame))
                    FromClients.fetch_add(1, std::memory_order_relaxed);
            }
            // Counted from the due time, not from now, so small delays do not add up. With a 10000
            // us interval, a job due at 100000 and run at 100700 is next due at 110000; run at
            // 125000, it starts afresh at 135000.
            job.NextUs += static_cast<int64_t>(job.IntervalUs);
            if (job.NextUs <= nowUs) // far behind (the server was held up): start again
                job.NextUs = nowUs + static_cast<int64_t>(job.IntervalUs);
        }
        nextUs = std::min(nextUs, job.NextUs);
    }
}

// Reports the totals of the whole server, the same for each client, and lowers `nextUs` to the
// next report.
void TSocketcandServer::RunStatistics(TSocketcandClient& client, int64_t nowUs, int64_t& nextUs) {
    if (client.StatisticsMs == 0)
        return;
    if (nowUs >= client.NextStatisticsUs) {
        std::string text;
        socketcand::AppendStatistics(ReceivedBytes.load(), ReceivedFrames.load(), SentBytes.load(),
                                     SentFrames.load(), text);
        Answer(client, text);
        // Counted from now, so after a delay one report is sent and missed ones are not made up.
        client.NextStatisticsUs = nowUs + static_cast<int64_t>(client.StatisticsMs) * 1000;
    }
    nextUs = std::min(nextUs, client.NextStatisticsUs);
}

// Follows the session's state and acts only when it changes, so a loss is logged and told once
// although this runs every few passes.
void TSocketcandServer::CheckChannel() {
    std::string message;
    if (Session.IsLost(message)) {
        if (AdapterLost)
            return;
        AdapterLost = true;
        Log("socketcand: " + message + " The clients stay connected; their sends are refused.");
        // Clients that have not opened the bus are not told. OutputLock must not be held here, as
        // AnswerError takes it for each client.
        for (const TClientPtr& client : Connected)
            if (client->Mode != TSocketcandClient::TMode::NoBus)
                AnswerError(*client, message);
        ToldLoss = true;
        return;
    }
    // Clients get no message about the reopening; their sends are simply accepted again.
    if (AdapterLost && Session.IsStarted()) {
        AdapterLost = false;
        ToldLoss = false;
        Log("socketcand: the channel is open again");
    }
}

// Answers are not dropped at MaxQueuedBytes as frames are; the limit instead makes Run stop
// reading the client's commands.
void TSocketcandServer::Answer(TSocketcandClient& client, std::string_view text) {
    std::lock_guard guard(OutputLock);
    client.Output.append(text);
}

void TSocketcandServer::AnswerError(TSocketcandClient& client, std::string_view text) {
    std::string message;
    socketcand::AppendError(text, message);
    Answer(client, message);
}

// Writes what the socket takes without waiting and keeps the rest for a later call. False means
// that the connection is broken; a full socket or a hold counts as success.
bool TSocketcandServer::Flush(TSocketcandClient& client, int64_t nowUs) {
    std::lock_guard guard(OutputLock);
    if (client.Queued() == 0 || client.HoldUntilUs > nowUs)
        return true;
    const ssize_t written = ::send(client.Fd, client.Output.data() + client.OutputAt,
                                   client.Queued(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (written < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    client.OutputAt += static_cast<std::size_t>(written);
    // The sent part is cut off when all is written or when it exceeds 64 KiB. With 70000 of 100000
    // bytes sent, the last 30000 move to the front; after smaller writes only OutputAt advances,
    // which saves moving the rest each time.
    if (client.OutputAt == client.Output.size()) {
        client.Output.clear();
        client.OutputAt = 0;
    } else if (client.OutputAt > 64 * 1024) {
        client.Output.erase(0, client.OutputAt);
        client.OutputAt = 0;
    }
    return true;
}

void TSocketcandServer::Disconnect(const TClientPtr& client, const std::string& why) {
    // Makes a second call for the same client harmless: the descriptor is closed once and one line
    // is logged.
    if (client->Fd < 0)
        return;
    ::close(client->Fd);
    client->Fd = -1;
    uint64_t dropped = 0;
    {
        std::lock_guard guard(OutputLock);
        // Once it is out of Connected under the lock, OnReceived no longer touches the client, so
        // the drop count read next is final.
        std::erase(Connected, client);
        dropped = client->Dropped;
    }
    Clients = Connected.size();
    Log(SocketcandDisconnectText(client->Address, why, dropped));
}
