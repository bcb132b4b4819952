#include "tools/adapter_sim.h"

#include "core/can_frame.h"
#include "core/frame_text.h"
#include "link/packet_parser.h"
#include "link/wire_packets.h"
#include "platform/port_names.h"
#include "platform/tick.h"
#include "tools/sim_protocols.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t InitId = TPelmoraPacketInit::CommandId;
constexpr uint32_t RateId = TPelmoraPacketSetRate::CommandId;
constexpr double LineBitsPerSecond = 115200.0;
constexpr int BitsPerByte = 10; // start bit, 8 data bits, stop bit
constexpr size_t QueueLimit = 10000;
constexpr size_t BatchBytes = 16384; // the largest write of an unpaced writer (see WriteLoop)
constexpr size_t RawLimit = 4096;
constexpr int HangupPollMs = 5;
constexpr auto CatchUp = std::chrono::milliseconds(2);
constexpr int HighestComNumber = 256;

std::string ErrnoText(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

bool PointsIntoPts(const std::string& target) {
    return target.rfind("/dev/pts/", 0) == 0;
}

void PutFrame(TPelmoraPacketCustom& packet, const TCanFrame& frame, bool extended) {
    packet.Id = frame.Id;
    packet.Data = frame.Data;
    packet.Dlc = static_cast<uint8_t>(frame.Dlc);
    packet.IsRequest = frame.IsRequest;
    packet.IsService = false;
    packet.IsExtended = extended;
    packet.Encode();
}

int64_t MicrosecondsOf(std::chrono::steady_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
}

} // namespace

// One message of the built-in bus scenario.
struct TAdapterSimulator::TScenarioEntry {
    uint32_t Id;
    bool Extended;
    uint32_t PeriodMs;
    int32_t Dlc;
    bool Remote;
    uint32_t Counter = 0;
    Clock::time_point Due{};
};

std::string TSimPacket::FormatLine() const {
    std::string line = IsService ? "rx service " : "rx frame ";
    if (IsService) {
        line += frame_text::IdText(Frame.Id, false);
    } else {
        line += frame_text::IdText(Frame.Id, Frame.IsStandard);
        line += Frame.IsStandard ? " std" : " ext";
        line += Frame.IsRequest ? " remote" : " data";
    }
    line += " [" + std::to_string(Frame.Dlc) + "] ";
    // All eight bytes the packet carries, whatever its length says.
    char bytes[frame_text::MaxJoinedDataChars];
    line.append(bytes, frame_text::WriteJoinedData(bytes, Frame.Data.data(), 8));
    if (IsService && Frame.Id == InitId) {
        line += " init";
    } else if (IsService && Frame.Id == RateId) {
        uint32_t rate = Frame.Data[0] | Frame.Data[1] << 8 | Frame.Data[2] << 16 |
                        static_cast<uint32_t>(Frame.Data[3]) << 24;
        line += " bit rate " + std::to_string(rate);
    }
    return line;
}

TAdapterSimulator::TAdapterSimulator(TAdapterSimOptions options)
    : Options(std::move(options)), Traffic(Options.Traffic),
      RandomState(Options.Seed == 0 ? 1 : Options.Seed) {
    if (Options.Ecus)
        Ecus = std::make_unique<TSimEcus>();
    Scenario = {
        {0x0C0, false, 10, 8, false},      {0x1A0, false, 20, 6, false},
        {0x2F5, false, 50, 2, false},      {0x3E8, false, 100, 8, false},
        {0x555, false, 250, 4, false},     {0x7DF, false, 1000, 8, true},
        {0x18FEF100, true, 100, 8, false}, {0x0CF00400, true, 20, 8, false},
        {0x18DAF110, true, 500, 3, false}, {0x1FFFFFFF, true, 1000, 0, true},
    };
}

TAdapterSimulator::~TAdapterSimulator() {
    Stop();
}

bool TAdapterSimulator::Start(std::string* error) {
    std::lock_guard control(ControlLock);
    if (Running)
        return true;
    if (!OpenPty(error))
        return false;
    if (!MakeAlias(error)) {
        ClosePty();
        return false;
    }
    StartIo();
    Running = true;
    return true;
}

void TAdapterSimulator::Stop() {
    std::lock_guard control(ControlLock);
    if (!Running)
        return;
    StopIo();
    ClosePty();
    RemoveAlias();
    Running = false;
}

bool TAdapterSimulator::IsRunning() const {
    std::lock_guard control(ControlLock);
    return Running;
}

void TAdapterSimulator::Disconnect() {
    std::lock_guard control(ControlLock);
    if (!Running || MasterFd < 0)
        return;
    const std::string device = GetDevicePath();
    StopIo();
    ClosePty();
    // The name stays, as an unplugged adapter's does, but leads nowhere: the number of the
    // pseudo-terminal just closed is free, another program's may take it at once, and the
    // name must not lead to that one.
    PointAliasAt(device + " (unplugged)");
}

bool TAdapterSimulator::Reconnect(std::string* error) {
    std::lock_guard control(ControlLock);
    if (!Running) {
        if (error)
            *error = "the simulator is not running";
        return false;
    }
    if (MasterFd >= 0)
        return true;
    if (!OpenPty(error))
        return false;
    if (!PointAlias(error)) {
        ClosePty();
        return false;
    }
    StartIo();
    return true;
}

std::string TAdapterSimulator::GetPortName() const {
    std::lock_guard state(StateLock);
    return PortName;
}

std::string TAdapterSimulator::GetDevicePath() const {
    std::lock_guard state(StateLock);
    return DevicePath;
}

bool TAdapterSimulator::OpenPty(std::string* error) {
    int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = ErrnoText("posix_openpt", errno);
        return false;
    }
    char name[128];
    if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0) {
        if (error)
            *error = ErrnoText("pseudo-terminal set-up", errno);
        close(fd);
        return false;
    }
    // The master's termios are the slave's: raw, so no byte is altered or echoed.
    termios tio{};
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        cfsetispeed(&tio, B115200);
        cfsetospeed(&tio, B115200);
        tcsetattr(fd, TCSANOW, &tio);
    }
    // Opened and closed once, the slave shows as hung up on the master until the monitor
    // opens it: that is how the simulator tells whether anybody listens.
    int slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave >= 0)
        close(slave);
    // Every open and close of the slave device from now on, in order (see ReadLoop).
    InotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (InotifyFd >= 0 && inotify_add_watch(InotifyFd, name, IN_OPEN | IN_CLOSE) < 0) {
        close(InotifyFd);
        InotifyFd = -1;
    }
    std::lock_guard state(StateLock);
    MasterFd = fd;
    DevicePath = name;
    return true;
}

void TAdapterSimulator::ClosePty() {
    std::lock_guard state(StateLock);
    if (MasterFd >= 0)
        close(MasterFd);
    MasterFd = -1;
    if (InotifyFd >= 0)
        close(InotifyFd);
    InotifyFd = -1;
    DevicePath.clear();
    Listening = false;
}

bool TAdapterSimulator::MakeAlias(std::string* error) {
    std::string dir = platform::PortsFolder();
    if (int made = platform::MakePortsFolder(); made != 0) {
        if (error)
            *error = ErrnoText("cannot create " + dir, made);
        return false;
    }
    std::string device = GetDevicePath();
    auto take = [&](const std::string& name) {
        std::lock_guard state(StateLock);
        PortName = name;
        AliasTarget = device;
    };

    if (!Options.PortName.empty()) {
        const std::string& name = Options.PortName;
        if (!platform::IsValidPortName(name)) {
            if (error)
                *error = "invalid port name \"" + name + "\"";
            return false;
        }
        std::string path = platform::PortPath(name);
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0) {
            std::string target = platform::PortLinkTarget(name);
            if (!S_ISLNK(st.st_mode) || !PointsIntoPts(target)) {
                if (error)
                    *error = path + " is taken" + (target.empty() ? "" : " (-> " + target + ")");
                return false;
            }
            if (int replaced = platform::PointPortName(name, device); replaced != 0) {
                if (error)
                    *error = ErrnoText("cannot replace " + path, replaced);
                return false;
            }
        } else if (int linked = platform::LinkPortName(name, device); linked != 0) {
            if (error)
                *error = ErrnoText("cannot create " + path, linked);
            return false;
        }
        take(name);
        return true;
    }

    platform::PortNameRules rules;
    // A link left by a simulator that is gone (its pseudo-terminal no longer exists) is free
    // again; a link to an unplugged real device keeps its number.
    rules.Replaceable = [](const std::string& name) {
        std::string target = platform::PortLinkTarget(name);
        struct stat st {};
        return PointsIntoPts(target) && stat(target.c_str(), &st) != 0 && errno == ENOENT;
    };
    rules.RunOnlyWhenUnwritable = false; // the monitor runs in another process
    rules.HighestNumber = HighestComNumber;
    platform::AssignedPortName assigned = platform::AssignPortName(device, rules);
    if (assigned.Ok) {
        take(assigned.Name);
        return true;
    }
    if (error) {
        *error =
            assigned.Error != 0
                ? ErrnoText("cannot create " + platform::PortPath(assigned.Name), assigned.Error)
                : "no free COM number in " + dir;
    }
    return false;
}

bool TAdapterSimulator::PointAlias(std::string* error) {
    return PointAliasAt(GetDevicePath(), error);
}

bool TAdapterSimulator::PointAliasAt(const std::string& device, std::string* error) {
    std::string name;
    {
        std::lock_guard state(StateLock);
        name = PortName;
    }
    if (int replaced = platform::PointPortName(name, device); replaced != 0) {
        if (error)
            *error = ErrnoText("cannot replace " + platform::PortPath(name), replaced);
        return false;
    }
    std::lock_guard state(StateLock);
    AliasTarget = device;
    return true;
}

void TAdapterSimulator::RemoveAlias() {
    std::string name, target;
    {
        std::lock_guard state(StateLock);
        name = PortName;
        target = AliasTarget;
    }
    // Only our own link: another simulator may have taken the name over since.
    if (!name.empty())
        platform::ReleasePortName(name, target);
}

void TAdapterSimulator::StartIo() {
    if (pipe2(WakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        WakePipe[0] = WakePipe[1] = -1;
    StopIoRequested = false;
    Parser = std::make_unique<TPelmoraPacketParser>();
    Parser->SetOnFrame([this](const TCanFrame& frame) { OnPacket(frame, false); });
    Parser->SetOnServiceFrame([this](const TCanFrame& frame) { OnPacket(frame, true); });
    RawSincePacket.clear();
    {
        std::lock_guard state(StateLock);
        Queue.clear();
        Listening = false;
        RateSeen = false;
        WriterBusy = false;
    }
    LineFreeAt = Clock::now();
    Reader = std::thread([this] { ReadLoop(); });
    Writer = std::thread([this] { WriteLoop(); });
}

void TAdapterSimulator::StopIo() {
    StopIoRequested = true;
    if (WakePipe[1] >= 0) {
        uint8_t b = 1;
        [[maybe_unused]] ssize_t n = write(WakePipe[1], &b, 1);
    }
    {
        std::lock_guard state(StateLock);
        StateChanged.notify_all();
    }
    if (Reader.joinable())
        Reader.join();
    if (Writer.joinable())
        Writer.join();
    for (int& fd : WakePipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    Parser.reset();
}

// ---- receiving ----------------------------------------------------------------------

// The reader learns of the monitor opening and closing the port from inotify events on
// the slave device, so that a close followed at once by the next open still parts the two
// sessions; the slave's hang-up state (POLLHUP on the master while nobody has it open) is
// the check behind the events, and the only source when inotify is not available.
void TAdapterSimulator::ReadLoop() {
    bool listening = false;
    while (!StopIoRequested) {
        pollfd fds[3] = {{WakePipe[0], POLLIN, 0}, {InotifyFd, POLLIN, 0}, {MasterFd, POLLIN, 0}};
        int timeout = listening ? -1 : (InotifyFd >= 0 ? 100 : HangupPollMs);
        if (poll(fds, listening ? 3 : 2, timeout) < 0) {
            if (errno != EINTR)
                break;
            continue;
        }
        if (fds[0].revents != 0 || StopIoRequested)
            break;
        // A read-write descriptor closed (the monitor's; the simulator's own are read-only)
        // and, after that, an open: the monitor closed the port and opened it again.
        bool closed = false;
        bool reopened = false;
        if (fds[1].revents != 0) {
            for (TOpenEvent event : ReadOpenEvents()) {
                if (event == TOpenEvent::CloseWrite)
                    closed = true;
                else if (event == TOpenEvent::Open && closed)
                    reopened = true;
            }
        }
        if (listening) {
            if (closed || (fds[2].revents & (POLLHUP | POLLERR))) {
                // What the monitor wrote before it closed belongs to it. When it has opened
                // the port again already, an initialisation packet among these bytes is the
                // new session's first one (see OnPacket).
                WatchForNextSessionInit = reopened;
                ReadInput(true);
            } else if (fds[2].revents & POLLIN) {
                ReadInput(false);
                continue;
            }
        }
        bool hungUp = !CheckListening();
        if (listening && (hungUp || reopened)) {
            listening = EndSession();
            hungUp = !CheckListening();
        }
        if (!listening && !hungUp) {
            listening = BeginSession();
            if (NextSessionInit) {
                std::lock_guard state(StateLock);
                QueueService(*NextSessionInit);
                StateChanged.notify_all();
            }
        }
        WatchForNextSessionInit = false;
        NextSessionInit.reset();
    }
}

// Reads what the monitor wrote: once, or with `all` until nothing is left. false when the
// line reported the monitor gone.
bool TAdapterSimulator::ReadInput(bool all) {
    uint8_t buffer[4096];
    for (int round = 0; round < 64; ++round) {
        const size_t room =
            Options.PacedInput && !all ? WaitInputLine(sizeof buffer) : sizeof buffer;
        if (room == 0)
            return true; // Stop came
        ssize_t n = read(MasterFd, buffer, room);
        if (Options.PacedInput) {
            const size_t got = n > 0 ? static_cast<size_t>(n) : 0;
            const double seconds = BitsPerByte * static_cast<double>(got) / LineBitsPerSecond;
            InputFreeAt += std::chrono::nanoseconds(static_cast<int64_t>(1e9 * seconds));
            InputDrained = got < room;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 && errno == EAGAIN;
        for (ssize_t i = 0; i < n; ++i) {
            if (RawSincePacket.size() >= RawLimit)
                RawSincePacket.erase(RawSincePacket.begin(), RawSincePacket.end() - 64);
            RawSincePacket.push_back(buffer[i]);
            if (Parser->PushByte(buffer[i]))
                RawSincePacket.clear();
        }
        if (!all)
            return true;
    }
    return true;
}

// With PacedInput: waits until the line has carried the bytes read before and one more, and
// returns how many it has carried since (at most `room`); 0 when Stop came. Bytes that come
// after the input was read empty start afresh, so that no burst makes up for a pause; a
// reader that was late makes up for it with a larger read, so the line's rate holds.
std::size_t TAdapterSimulator::WaitInputLine(std::size_t room) {
    constexpr auto ByteTime =
        std::chrono::nanoseconds(static_cast<int64_t>(1e9 * BitsPerByte / LineBitsPerSecond));
    auto now = Clock::now();
    if (InputDrained && InputFreeAt < now)
        InputFreeAt = now;
    while (InputFreeAt + ByteTime > now) {
        auto wait =
            std::chrono::duration_cast<std::chrono::nanoseconds>(InputFreeAt + ByteTime - now);
        timespec ts{static_cast<time_t>(wait.count() / 1000000000),
                    static_cast<long>(wait.count() % 1000000000)};
        pollfd wake{WakePipe[0], POLLIN, 0};
        if (ppoll(&wake, 1, &ts, nullptr) > 0 || StopIoRequested)
            return 0;
        now = Clock::now();
    }
    return std::min<std::size_t>(room, static_cast<std::size_t>((now - InputFreeAt) / ByteTime));
}

// The opens and closes of the slave device since the last call, in order.
std::vector<TAdapterSimulator::TOpenEvent> TAdapterSimulator::ReadOpenEvents() {
    std::vector<TOpenEvent> events;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t n = read(InotifyFd, buffer, sizeof buffer);
        if (n <= 0)
            return events;
        for (char* p = buffer; p < buffer + n;) {
            auto* event = reinterpret_cast<inotify_event*>(p);
            if (event->mask & IN_OPEN)
                events.push_back(TOpenEvent::Open);
            if (event->mask & IN_CLOSE_WRITE)
                events.push_back(TOpenEvent::CloseWrite);
            if (event->mask & IN_CLOSE_NOWRITE)
                events.push_back(TOpenEvent::CloseNoWrite);
            p += sizeof(inotify_event) + event->len;
        }
    }
}

// false while nobody has the slave device open.
bool TAdapterSimulator::CheckListening() {
    pollfd master{MasterFd, POLLOUT, 0};
    if (poll(&master, 1, 0) < 0)
        return false;
    return (master.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

// The monitor opened the port. Returns true (now listening).
bool TAdapterSimulator::BeginSession() {
    Parser->Reset();
    RawSincePacket.clear();
    std::lock_guard state(StateLock);
    Listening = true;
    StateChanged.notify_all();
    return true;
}

// The monitor closed the port: once a write under way is done nothing more is written, and
// what it did not read and what was still queued for it are dropped, so its next session
// starts clean. Returns false (no longer listening).
bool TAdapterSimulator::EndSession() {
    std::unique_lock state(StateLock);
    Listening = false;
    EndingSession = true;
    RateSeen = false;
    Queue.clear();
    StateChanged.notify_all();
    StateChanged.wait(state, [&] { return !WriterBusy || StopIoRequested.load(); });
    state.unlock();
    DropUnread();
    state.lock();
    EndingSession = false;
    StateChanged.notify_all();
    return false;
}

// Empties the slave's input: bytes the monitor did not read. Flushing from the master side
// reaches only what the line discipline has not taken in yet, so the simulator opens the
// slave itself for a moment (read-only, which its own events tell apart).
void TAdapterSimulator::DropUnread() {
    tcflush(MasterFd, TCOFLUSH);
    std::string device = GetDevicePath();
    int slave = open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0)
        return; // the monitor holds it for exclusive use again: nothing to be done
    tcflush(slave, TCIFLUSH);
    close(slave);
}

void TAdapterSimulator::OnPacket(const TCanFrame& frame, bool isService) {
    TSimPacket packet;
    packet.Frame = frame;
    packet.Frame.TimeStamp = platform::GetTickCount(); // when the simulator took it in
    packet.IsService = isService;
    packet.Bytes = RawSincePacket;
    {
        std::lock_guard state(StateLock);
        if (isService && frame.Id == RateId) {
            Rate = static_cast<int32_t>(frame.Data[0] | frame.Data[1] << 8 | frame.Data[2] << 16 |
                                        static_cast<uint32_t>(frame.Data[3]) << 24);
            RateSeen = true;
        }
        if (isService) {
            bool answer = frame.Id == InitId || (frame.Id == RateId && !Options.NoRateReply);
            if (answer && !Options.Silent) {
                if (frame.Id == InitId && WatchForNextSessionInit)
                    NextSessionInit = frame; // answered once that session has begun
                else
                    QueueService(frame);
            }
        } else if (Ecus && !frame.IsRequest) {
            for (const TCanFrame& answer : Ecus->OnFrame(frame))
                QueueFrame(answer, false);
        }
        if (!isService && frame.IsRequest && Options.AnswerRemote) {
            TCanFrame reply;
            reply.Id = frame.Id;
            reply.Dlc = frame.Dlc >= 1 && frame.Dlc <= 8 ? frame.Dlc : 8;
            for (size_t i = 0; i < reply.Data.size(); ++i)
                reply.Data[i] = static_cast<uint8_t>((frame.Id & 0xFF) + i);
            QueueFrame(reply, !frame.IsStandard);
        }
        ++ReceivedCount;
        if (Options.KeepReceived)
            Received.push_back(packet);
        StateChanged.notify_all();
    }
    // Held during the call, so that a handler withdrawn by SetOnReceived is never called
    // again and replacing it waits for a call under way.
    std::lock_guard slot(OnReceivedLock);
    if (OnReceived)
        OnReceived(packet);
}

// ---- sending ------------------------------------------------------------------------

void TAdapterSimulator::QueueService(const TCanFrame& request) {
    TPelmoraPacketCustom packet;
    packet.Id = request.Id;
    packet.Data = request.Data;
    packet.Dlc = static_cast<uint8_t>(request.Dlc);
    packet.IsService = true;
    packet.Encode();
    TOutPacket out;
    out.Bytes = packet.Bytes;
    out.Size = packet.GetSize();
    if (Queue.size() >= QueueLimit)
        Queue.pop_front();
    Queue.push_back(out);
}

void TAdapterSimulator::QueueFrame(const TCanFrame& frame, bool extended) {
    TPelmoraPacketCustom packet;
    PutFrame(packet, frame, extended);
    TOutPacket out;
    out.Bytes = packet.Bytes;
    out.Size = packet.GetSize();
    out.IsFrame = true;
    out.Frame = frame;
    out.Frame.Dlc = packet.Dlc;
    out.Frame.IsStandard = !extended;
    if (Queue.size() >= QueueLimit)
        Queue.pop_front();
    Queue.push_back(out);
}

void TAdapterSimulator::InjectFrame(const TCanFrame& frame, bool extended) {
    std::lock_guard state(StateLock);
    QueueFrame(frame, extended);
    StateChanged.notify_all();
}

void TAdapterSimulator::SetTraffic(TAdapterSimOptions::TTraffic traffic) {
    std::lock_guard state(StateLock);
    Traffic = traffic;
    StateChanged.notify_all();
}

uint32_t TAdapterSimulator::NextRandom() {
    // xorshift32: small, fast, and the same sequence for the same seed.
    uint32_t x = RandomState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return RandomState = x;
}

// Builds the next bus-traffic packet when one is due; otherwise sets `wakeAt`. Called with
// StateLock held.
bool TAdapterSimulator::NextTraffic(TOutPacket& out, Clock::time_point& wakeAt) {
    TCanFrame frame;
    bool extended = false;
    if (Traffic == TAdapterSimOptions::TTraffic::J1939) {
        const auto now = Clock::now();
        if (!J1939Traffic) {
            J1939Traffic = std::make_unique<TSimJ1939Traffic>();
            J1939Start = now;
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - J1939Start);
        uint64_t wakeMs = 0;
        if (!J1939Traffic->Next(static_cast<uint64_t>(elapsed.count()), frame, wakeMs)) {
            wakeAt = J1939Start + std::chrono::milliseconds(wakeMs);
            return false;
        }
        extended = true;
    } else if (Traffic == TAdapterSimOptions::TTraffic::Protocols) {
        if (!ProtocolFlood)
            ProtocolFlood = std::make_unique<TSimProtocolFlood>();
        frame = ProtocolFlood->Next();
        extended = !frame.IsStandard;
    } else if (Traffic == TAdapterSimOptions::TTraffic::Flood) {
        uint64_t n = FloodCounter++;
        extended = Options.Extended;
        const uint32_t count =
            std::clamp(Options.FloodIdentifiers, 1u, TAdapterSimOptions::MaxFloodIdentifiers);
        const auto offset = static_cast<uint32_t>(n % count);
        frame.Id = extended ? 0x18FF0000u + offset : (0x100u + offset) & MaxStandardId;
        frame.Dlc = 8;
        for (size_t i = 0; i < 8; ++i)
            frame.Data[i] = static_cast<uint8_t>(n >> (8 * i));
    } else {
        auto now = Clock::now();
        TScenarioEntry* next = nullptr;
        for (auto& entry : Scenario) {
            if (entry.Due == Clock::time_point{})
                entry.Due = now + std::chrono::milliseconds(&entry - Scenario.data());
            if (!next || entry.Due < next->Due)
                next = &entry;
        }
        if (next->Due > now) {
            wakeAt = next->Due;
            return false;
        }
        auto period = std::chrono::milliseconds(next->PeriodMs);
        next->Due += period;
        if (next->Due < now)
            next->Due = now + period; // fell behind (nobody listened): no burst to catch up
        uint32_t c = next->Counter++;
        extended = next->Extended;
        frame.Id = next->Id;
        frame.Dlc = next->Dlc;
        frame.IsRequest = next->Remote;
        if (!next->Remote) {
            if (next->Id == 0x555) {
                // bytes that need stuffing on the wire
                frame.Data = {0xAA, 0x55, 0xA5, static_cast<uint8_t>(c), 0, 0, 0, 0};
            } else {
                for (int i = 0; i < next->Dlc; ++i)
                    frame.Data[i] = static_cast<uint8_t>(
                        i == 0 ? c : (c >> 8) * 7 + i * 31 + (NextRandom() & 3));
            }
        }
    }
    ++TrafficGenerated;
    TPelmoraPacketCustom packet;
    PutFrame(packet, frame, extended);
    out.Bytes = packet.Bytes;
    out.Size = packet.GetSize();
    out.IsFrame = true;
    out.Frame = frame;
    out.Frame.IsStandard = !extended;
    return true;
}

// Replaces `packet` by line noise now and then. `lost`: the frame will not arrive.
void TAdapterSimulator::ApplyNoise(TOutPacket& packet, bool& lost, std::vector<uint8_t>& prefix) {
    lost = false;
    prefix.clear();
    if (Options.NoisePerPacket <= 0 ||
        NextRandom() >= static_cast<double>(UINT32_MAX) * Options.NoisePerPacket)
        return;
    // An escape byte and the byte it guards must stay together.
    std::vector<bool> escapeAt(static_cast<size_t>(packet.Size), false);
    std::vector<bool> guarded(static_cast<size_t>(packet.Size), false);
    for (int32_t i = 2; i < packet.Size - 2; ++i) {
        if (packet.Bytes[i] == TPelmoraPacketCustom::EscapeByte) {
            escapeAt[i] = true;
            guarded[i] = guarded[i + 1] = true;
            ++i;
        }
    }
    switch (NextRandom() % 3) {
    case 0: { // stray bytes; none of them can escape or start a packet, so the packet arrives
        int count = 1 + static_cast<int>(NextRandom() % 4);
        for (int i = 0; i < count; ++i) {
            uint8_t b = static_cast<uint8_t>(NextRandom());
            if (TPelmoraPacketCustom::NeedsEscape(b))
                b = 0x00;
            prefix.push_back(b);
        }
        break;
    }
    case 1: { // a payload byte changed, the checksum left as it was
        for (int32_t i = 2; i < packet.Size - 3; ++i) {
            if (!guarded[i]) {
                uint8_t changed = static_cast<uint8_t>(packet.Bytes[i] ^ 0x01);
                if (TPelmoraPacketCustom::NeedsEscape(changed))
                    changed = static_cast<uint8_t>(packet.Bytes[i] ^ 0x02);
                packet.Bytes[i] = changed;
                break;
            }
        }
        lost = true;
        break;
    }
    default: { // cut short, never right after an escape byte
        auto cut = 3 + static_cast<int32_t>(NextRandom() % static_cast<uint32_t>(packet.Size - 4));
        if (escapeAt[static_cast<size_t>(cut - 1)])
            --cut;
        packet.Size = cut;
        lost = true;
        break;
    }
    }
}

// Paced, every packet waits for the line on its own. Unpaced, the writer gathers what is
// ready (queued packets first, then traffic) into one write of about this many bytes, as a
// USB adapter hands its host large transfers: one system call per packet would make the
// simulator, not the monitor, the limit of a flood.
void TAdapterSimulator::WriteLoop() {
    std::vector<uint8_t> batch;
    batch.reserve(BatchBytes + 2 * sizeof(TOutPacket::Bytes));
    std::vector<TBatchEntry> entries;
    std::vector<uint8_t> prefix;
    while (!StopIoRequested) {
        batch.clear();
        entries.clear();
        {
            std::unique_lock state(StateLock);
            if (!Listening) {
                LineIdle = true;
                StateChanged.wait(state, [&] { return StopIoRequested || Listening; });
                continue;
            }
            bool trafficOn = false;
            Clock::time_point wakeAt{};
            while (entries.empty() || (!Options.Paced && batch.size() < BatchBytes)) {
                TOutPacket packet;
                bool isTraffic = false;
                trafficOn = Traffic != TAdapterSimOptions::TTraffic::None &&
                            (RateSeen || !Options.TrafficWaitsForRate) &&
                            (Options.MaxFrames == 0 || TrafficGenerated < Options.MaxFrames);
                if (!Queue.empty()) {
                    packet = Queue.front();
                    Queue.pop_front();
                } else if (trafficOn && NextTraffic(packet, wakeAt)) {
                    isTraffic = true;
                } else {
                    break;
                }
                bool lost = false;
                prefix.clear();
                if (isTraffic)
                    ApplyNoise(packet, lost, prefix);
                batch.insert(batch.end(), prefix.begin(), prefix.end());
                batch.insert(batch.end(), packet.Bytes.begin(), packet.Bytes.begin() + packet.Size);
                entries.push_back({batch.size(), packet.IsFrame && !lost, lost, packet.Frame});
            }
            if (entries.empty()) {
                LineIdle = true;
                auto changed = [&] { return StopIoRequested || !Queue.empty() || !Listening; };
                if (trafficOn)
                    StateChanged.wait_until(state, wakeAt, changed);
                else
                    StateChanged.wait_for(state, std::chrono::milliseconds(100), changed);
                continue;
            }
            WriterBusy = true;
        }
        const Clock::time_point lineEnd = WaitLine(batch.size());
        if (StopIoRequested)
            break;
        // Frames count as sent as soon as their last byte is written: a monitor that reads
        // slowly sees the count grow while a write waits for room.
        size_t counted = 0;
        auto count = [&](size_t written) {
            const uint32_t tick = platform::GetTickCount();
            std::lock_guard state(StateLock);
            for (; counted < entries.size() && entries[counted].End <= written; ++counted) {
                TBatchEntry& entry = entries[counted];
                if (entry.Lost)
                    ++LostToNoise;
                if (entry.IsFrame) {
                    ++FramesSent;
                    if (Options.KeepSentFrames) {
                        entry.Frame.TimeStamp = tick;
                        SentFrames.push_back(entry.Frame);
                        const Clock::time_point written = Clock::now();
                        const Clock::time_point end = Options.Paced ? lineEnd : written;
                        SentLineEndsUs.push_back(MicrosecondsOf(end));
                        SentWrittenUs.push_back(MicrosecondsOf(written));
                    }
                }
            }
            StateChanged.notify_all();
        };
        WriteAll(batch.data(), batch.size(), count);
        std::lock_guard state(StateLock);
        WriterBusy = false;
        // Noise that was not written is still noise the simulator made.
        for (; counted < entries.size(); ++counted)
            if (entries[counted].Lost)
                ++LostToNoise;
        StateChanged.notify_all();
    }
}

// Waits until the line would be free for `bytes` more bytes (paced by packets, for one more
// packet) and books them.
Clock::time_point TAdapterSimulator::WaitLine(size_t bytes) {
    auto now = Clock::now();
    if (!Options.Paced)
        return now;
    // While packets follow each other, a wake-up that came late is made up for by the next
    // ones (a burst of at most CatchUp), so that a fast rate is kept over time, and never
    // beyond it: each packet starts at least one packet's time after the one before. After
    // a pause (nothing to send) the line starts afresh.
    auto start = !LineIdle && LineFreeAt + CatchUp > now ? LineFreeAt : std::max(LineFreeAt, now);
    LineIdle = false;
    if (start > now) {
        auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(start - now);
        timespec ts{static_cast<time_t>(wait.count() / 1000000000),
                    static_cast<long>(wait.count() % 1000000000)};
        pollfd wake{WakePipe[0], POLLIN, 0};
        ppoll(&wake, 1, &ts, nullptr);
    }
    const double seconds = Options.FramesPerSecond > 0
                               ? 1.0 / Options.FramesPerSecond
                               : BitsPerByte * static_cast<double>(bytes) / LineBitsPerSecond;
    LineFreeAt = start + std::chrono::nanoseconds(static_cast<int64_t>(1e9 * seconds));
    return start + std::chrono::nanoseconds(static_cast<int64_t>(
                       1e9 * BitsPerByte * static_cast<double>(bytes) / LineBitsPerSecond));
}

// Writes `size` bytes and calls `progress` with the bytes written so far after each write
// call that took some. Ends early when the monitor closed the port, the pseudo-terminal
// failed, or Stop came.
void TAdapterSimulator::WriteAll(const uint8_t* data, size_t size,
                                 const std::function<void(size_t)>& progress) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(MasterFd, data + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            progress(done);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return;
        if (!WaitWritable())
            return;
    }
}

bool TAdapterSimulator::WaitWritable() {
    pollfd fds[2] = {{MasterFd, POLLOUT, 0}, {WakePipe[0], POLLIN, 0}};
    while (!StopIoRequested) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (fds[1].revents != 0 || (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)))
            return false;
        if (fds[0].revents & POLLOUT)
            return true;
    }
    return false;
}

// ---- records ------------------------------------------------------------------------

uint64_t TAdapterSimulator::GetFramesSent() const {
    std::lock_guard state(StateLock);
    return FramesSent;
}

std::vector<TCanFrame> TAdapterSimulator::GetSentFrames() const {
    std::lock_guard state(StateLock);
    return SentFrames;
}

std::vector<int64_t> TAdapterSimulator::GetSentLineEndsUs() const {
    std::lock_guard state(StateLock);
    return SentLineEndsUs;
}

std::vector<int64_t> TAdapterSimulator::GetSentWrittenUs() const {
    std::lock_guard state(StateLock);
    return SentWrittenUs;
}

uint64_t TAdapterSimulator::GetLostToNoise() const {
    std::lock_guard state(StateLock);
    return LostToNoise;
}

bool TAdapterSimulator::WaitForSent(uint64_t count, uint32_t timeoutMs) {
    std::unique_lock state(StateLock);
    return StateChanged.wait_for(state, std::chrono::milliseconds(timeoutMs),
                                 [&] { return FramesSent >= count; });
}

std::vector<TSimPacket> TAdapterSimulator::GetReceivedPackets() const {
    std::lock_guard state(StateLock);
    return Received;
}

std::vector<TCanFrame> TAdapterSimulator::GetReceivedFrames() const {
    std::lock_guard state(StateLock);
    std::vector<TCanFrame> frames;
    for (const auto& p : Received)
        if (!p.IsService)
            frames.push_back(p.Frame);
    return frames;
}

size_t TAdapterSimulator::GetReceivedCount() const {
    std::lock_guard state(StateLock);
    return ReceivedCount;
}

void TAdapterSimulator::ClearReceived() {
    std::lock_guard state(StateLock);
    Received.clear();
    ReceivedCount = 0;
}

bool TAdapterSimulator::WaitForReceived(size_t count, uint32_t timeoutMs) {
    std::unique_lock state(StateLock);
    return StateChanged.wait_for(state, std::chrono::milliseconds(timeoutMs),
                                 [&] { return ReceivedCount >= count; });
}

void TAdapterSimulator::SetOnReceived(PacketHandler handler) {
    std::lock_guard slot(OnReceivedLock);
    OnReceived = std::move(handler);
}

int32_t TAdapterSimulator::GetRate() const {
    std::lock_guard state(StateLock);
    return Rate;
}

bool TAdapterSimulator::IsListening() const {
    std::lock_guard state(StateLock);
    return Listening || EndingSession;
}

bool TAdapterSimulator::IsChannelOpen() const {
    std::lock_guard state(StateLock);
    return Listening && RateSeen;
}

bool TAdapterSimulator::WaitForListening(bool listening, uint32_t timeoutMs) {
    std::unique_lock state(StateLock);
    return StateChanged.wait_for(state, std::chrono::milliseconds(timeoutMs),
                                 [&] { return (Listening || EndingSession) == listening; });
}

double TAdapterSimulator::GetThreadCpuSeconds() const {
    std::lock_guard control(ControlLock);
    double seconds = 0;
    for (const std::thread* t : {&Reader, &Writer}) {
        clockid_t clock{};
        timespec ts{};
        if (t->joinable() &&
            pthread_getcpuclockid(const_cast<std::thread*>(t)->native_handle(), &clock) == 0 &&
            clock_gettime(clock, &ts) == 0)
            seconds += static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    }
    return seconds;
}
