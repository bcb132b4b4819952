#include "gateway/slcan_pty.h"

#include "gateway/slcan_bridge.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The longest wait for room towards a host before the writer looks whether it is still
// there (its going flushes the pseudo-terminal, which makes room at once).
constexpr int PollMs = 100;
// The longest wait of the writer for output; Stop ends it at once.
constexpr uint32_t TakeWaitMs = 1000;

std::string ErrnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

} // namespace

TSlcanPty::TSlcanPty(TSlcanEndpoint& bridge) : Bridge(bridge) {}

TSlcanPty::~TSlcanPty() {
    Stop();
}

bool TSlcanPty::Start(const std::string& linkPath, std::string* error) {
    auto fail = [&](const std::string& text) {
        if (error)
            *error = text;
        Stop();
        return false;
    };
    MasterFd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (MasterFd < 0)
        return fail(ErrnoText("posix_openpt"));
    if (grantpt(MasterFd) != 0 || unlockpt(MasterFd) != 0)
        return fail(ErrnoText("unlockpt"));
    char name[128];
    if (ptsname_r(MasterFd, name, sizeof name) != 0)
        return fail(ErrnoText("ptsname"));
    Device = name;
    SlaveFd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (SlaveFd < 0)
        return fail(ErrnoText("open " + Device));
    termios tio{};
    if (tcgetattr(SlaveFd, &tio) != 0)
        return fail(ErrnoText("tcgetattr"));
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    tio.c_cflag |= CLOCAL | CREAD;
    if (tcsetattr(SlaveFd, TCSANOW, &tio) != 0)
        return fail(ErrnoText("tcsetattr"));
    int flags = fcntl(MasterFd, F_GETFL);
    if (flags < 0 || fcntl(MasterFd, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(ErrnoText("fcntl"));
    WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (WakeFd < 0)
        return fail(ErrnoText("eventfd"));
    // Watched after this object's own open, so that only the hosts' opens count. Without
    // inotify a host is taken to be there all the time.
    InotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (InotifyFd >= 0 && inotify_add_watch(InotifyFd, name, IN_OPEN | IN_CLOSE) < 0) {
        ::close(InotifyFd);
        InotifyFd = -1;
    }
    Hosts = InotifyFd < 0 ? 1 : 0;
    // Whatever the bridge holds from an earlier device is nobody's here.
    Epoch = Bridge.DropOutput();

    if (!linkPath.empty()) {
        struct stat st {};
        if (lstat(linkPath.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode))
                return fail(linkPath + " exists and is not a symbolic link");
            if (::unlink(linkPath.c_str()) != 0)
                return fail(ErrnoText("unlink " + linkPath));
        }
        if (::symlink(Device.c_str(), linkPath.c_str()) != 0)
            return fail(ErrnoText("symlink " + linkPath));
        LinkPath = linkPath;
    }

    StopRequested = false;
    Bridge.SetOutputListener(this);
    Listening = true;
    Reader = std::thread([this] { ReadLoop(); });
    Writer = std::thread([this] { WriteLoop(); });
    return true;
}

void TSlcanPty::Stop() {
    StopRequested = true;
    if (WakeFd >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(WakeFd, &one, sizeof one);
    }
    // No write on the endpoint's threads after this, nor after the descriptors close.
    if (Listening)
        Bridge.SetOutputListener(nullptr);
    Listening = false;
    Bridge.WakeOutput();
    if (Reader.joinable())
        Reader.join();
    if (Writer.joinable())
        Writer.join();
    // The rest of a take that the writer did not get to is dropped with the host's side.
    std::string rest;
    uint64_t restEpoch = 0;
    if (TakeRest(rest, restEpoch))
        Bridge.OutputWritten();
    if (!LinkPath.empty()) {
        char target[256];
        ssize_t n = ::readlink(LinkPath.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == Device)
            ::unlink(LinkPath.c_str());
        LinkPath.clear();
    }
    for (int* fd : {&MasterFd, &SlaveFd, &WakeFd, &InotifyFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void TSlcanPty::ReadLoop() {
    std::array<uint8_t, 4096> buffer{};
    while (!StopRequested.load()) {
        // Stop wakes it (WakeFd): no time-out.
        pollfd fds[3] = {{MasterFd, POLLIN, 0}, {WakeFd, POLLIN, 0}, {InotifyFd, POLLIN, 0}};
        int ready = ::poll(fds, InotifyFd >= 0 ? 3 : 2, -1);
        if (ready <= 0 || fds[1].revents != 0)
            continue;
        // A host's open is seen before the commands it wrote after it, so that their answers
        // find it there.
        if (fds[2].revents != 0)
            ReadOpenEvents();
        if (fds[0].revents == 0)
            continue;
        ssize_t n = ::read(MasterFd, buffer.data(), buffer.size());
        if (n > 0)
            Bridge.HostInput(buffer.data(), static_cast<size_t>(n));
    }
}

void TSlcanPty::ReadOpenEvents() {
    alignas(inotify_event) char buffer[4096];
    bool changed = false;
    for (;;) {
        ssize_t n = ::read(InotifyFd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (char* p = buffer; p < buffer + n;) {
            auto* event = reinterpret_cast<inotify_event*>(p);
            if (event->mask & IN_OPEN)
                ++Hosts;
            if ((event->mask & IN_CLOSE) && Hosts.load() > 0)
                --Hosts;
            changed = true;
            p += sizeof(inotify_event) + event->len;
        }
    }
    if (!changed)
        return;
    // A host came or went: what was written or queued for the one before is not this one's.
    std::lock_guard guard(WriteLock);
    Epoch = Bridge.DropOutput();
    tcflush(SlaveFd, TCIFLUSH);
}

// Writes `bytes`, taken in the output epoch `epoch`; false when the host they were for went
// (or Stop came) before all of them were taken.
bool TSlcanPty::WriteAll(const std::string& bytes, uint64_t epoch) {
    size_t done = 0;
    while (done < bytes.size()) {
        if (StopRequested.load())
            return false;
        ssize_t n = 0;
        {
            std::lock_guard guard(WriteLock);
            if (Epoch.load() != epoch)
                return false;
            n = ::write(MasterFd, bytes.data() + done, bytes.size() - done);
        }
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        // The host has not read what is there yet: wait for room (the flush when it goes
        // makes room too).
        pollfd fd{MasterFd, POLLOUT, 0};
        ::poll(&fd, 1, PollMs);
    }
    return true;
}

// Writes what it can of `bytes` (taken in the output epoch `epoch`) without waiting: how
// many were written, or all of them when they are dropped (the host they were for went, or
// the write failed).
std::size_t TSlcanPty::WriteNow(const std::string& bytes, uint64_t epoch) {
    std::lock_guard guard(WriteLock);
    if (Epoch.load() != epoch)
        return bytes.size();
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(MasterFd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && errno == EAGAIN)
            break;
        else
            return bytes.size();
    }
    return done;
}

void TSlcanPty::OutputQueued() {
    uint64_t epoch = 0;
    if (!Bridge.TryTakeOutput(Direct, &epoch))
        return; // the writer thread has a take under way: these follow it there
    // Nobody to take it: dropped, as the writer thread drops it.
    const std::size_t done = Hosts.load() > 0 ? WriteNow(Direct, epoch) : Direct.size();
    if (done == Direct.size()) {
        Bridge.OutputWritten();
        return;
    }
    // The host has not read what is there yet: the writer thread waits for room for the rest
    // of the take, which still counts against the endpoint's bounds until it is written.
    {
        std::lock_guard guard(RestLock);
        Rest.assign(Direct, done);
        RestEpoch = epoch;
    }
    Bridge.WakeOutput();
}

bool TSlcanPty::TakeRest(std::string& out, uint64_t& epoch) {
    std::lock_guard guard(RestLock);
    if (Rest.empty())
        return false;
    out.swap(Rest);
    Rest.clear();
    epoch = RestEpoch;
    return true;
}

void TSlcanPty::WriteLoop() {
    std::string out;
    while (!StopRequested.load()) {
        uint64_t epoch = 0;
        if (!TakeRest(out, epoch) && !Bridge.TakeOutput(out, TakeWaitMs, &epoch))
            continue;
        // Nobody to take it, or the host went before it took it whole: dropped.
        if (Hosts.load() > 0)
            WriteAll(out, epoch);
        Bridge.OutputWritten();
    }
}
