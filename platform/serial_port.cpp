#include "platform/serial_port.h"

#include "platform/port_names.h"
#include "platform/terminal_device.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int WriteTimeoutMs = 100;

timespec Now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

timespec AddMs(timespec t, long ms) {
    t.tv_sec += ms / 1000;
    t.tv_nsec += (ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
    return t;
}

timespec AddUs(timespec t, long us) {
    t.tv_sec += us / 1000000;
    t.tv_nsec += (us % 1000000) * 1000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
    return t;
}

// Milliseconds left until `deadline`, rounded up, 0 when it has passed.
int MsLeft(const timespec& deadline) {
    timespec now = Now();
    long long ns = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000000000LL +
                   (deadline.tv_nsec - now.tv_nsec);
    if (ns <= 0)
        return 0;
    return static_cast<int>((ns + 999999) / 1000000);
}

void SleepUntil(const timespec& deadline) {
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

} // namespace

SerialPort::SerialPort() : WakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SerialPort::~SerialPort() {
    Close();
    if (WakeFd >= 0)
        ::close(WakeFd);
}

std::string SerialPort::ResolveName(const std::string& name) {
    return ResolvePortName(name);
}

namespace {

constexpr int ModemLines = TIOCM_DTR | TIOCM_RTS;

// The terminal interface's code of a line rate; B0 for a rate it does not name.
speed_t SpeedOf(uint32_t baudRate) {
    struct TRate {
        uint32_t Baud;
        speed_t Speed;
    };
    static constexpr TRate Rates[] = {
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const TRate& rate : Rates)
        if (rate.Baud == baudRate)
            return rate.Speed;
    return B0;
}
constexpr int CloseDrainMs = 100; // the longest Close waits for written bytes to leave

// The device a resolved name leads to, links followed: what is opened and what names the
// lock file. "" with errno set when it cannot be found.
std::string DeviceOf(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string device(resolved);
    std::free(resolved);
    return device;
}

} // namespace

int SerialPort::Open(const std::string& name) {
    Close();
    auto fail = [this](int error) {
        LastError = error;
        return error;
    };
    std::string path = ResolveName(name);
    if (path.empty())
        return fail(ENOENT);
    const std::string device = DeviceOf(path);
    if (device.empty())
        return fail(errno);
    // Anything but a terminal is refused before it is opened: opening some devices does
    // something by itself, and a file or /dev/null would take the initialisation bytes.
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0)
        return fail(errno);
    if (!S_ISCHR(st.st_mode) || !IsTerminalNumber(st.st_rdev))
        return fail(ENOTTY);
    // A port another program uses under its lock file is not even opened.
    if (Lock.Acquire(device) != 0)
        return fail(EBUSY);
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        Lock.Release();
        return fail(error);
    }
    auto refuse = [&](int error) {
        ::close(fd);
        Lock.Release();
        return fail(error);
    };
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != st.st_rdev)
        return refuse(ENOTTY); // the path was pointed elsewhere in between
    if (::tcgetattr(fd, &SavedSettings) != 0)
        return refuse(errno == EINVAL ? ENOTTY : errno);
    // The lock belongs to this open file description, so even a second open in this same
    // process is refused. TIOCEXCL also keeps other (unprivileged) programs out.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return refuse(errno == EWOULDBLOCK ? EBUSY : errno);
    int exclusive = 0;
    WasExclusive = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    ::ioctl(fd, TIOCEXCL);
    // A pseudo-terminal has no modem lines.
    HasModemLines = ::ioctl(fd, TIOCMGET, &SavedLines) == 0;
    Fd = fd;
    LastError = 0;
    return 0;
}

int SerialPort::Configure(uint32_t baudRate) {
    if (Fd < 0) {
        LastError = EBADF;
        return EBADF;
    }
    const speed_t speed = SpeedOf(baudRate);
    if (speed == B0) {
        LastError = EINVAL;
        return EINVAL;
    }
    auto fail = [this](int error) {
        RestoreSettings();
        LastError = error;
        return error;
    };
    termios tio = SavedSettings;
    const tcflag_t stopBits = tio.c_cflag & CSTOPB; // stop bits stay as they were
    ::cfmakeraw(&tio);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL | stopBits;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 ||
        ::tcsetattr(Fd, TCSANOW, &tio) != 0)
        return fail(errno);
    // tcsetattr succeeds when any part of the change took; make sure all of it did.
    termios check{};
    if (::tcgetattr(Fd, &check) != 0)
        return fail(errno);
    if (::cfgetospeed(&check) != speed || (check.c_cflag & (CSIZE | PARENB)) != CS8)
        return fail(EINVAL);
    // Hold DTR and RTS inactive, where the driver has them to set.
    int lines = ModemLines;
    if (HasModemLines && ::ioctl(Fd, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL)
        return fail(errno);
    Baud = baudRate;
    LastError = 0;
    return 0;
}

void SerialPort::RestoreSettings() {
    if (Fd < 0)
        return;
    // Bytes still queued would leave at the old settings' speed; give them a moment first.
    const timespec deadline = AddMs(Now(), CloseDrainMs);
    int queued = 0;
    while (::ioctl(Fd, TIOCOUTQ, &queued) == 0 && queued > 0 && MsLeft(deadline) > 0)
        SleepUntil(AddMs(Now(), 1));
    ::tcsetattr(Fd, TCSANOW, &SavedSettings);
    if (HasModemLines) {
        int raise = SavedLines & ModemLines;
        int lower = ~SavedLines & ModemLines;
        ::ioctl(Fd, TIOCMBIS, &raise);
        ::ioctl(Fd, TIOCMBIC, &lower);
    }
}

void SerialPort::Close() {
    if (Fd < 0)
        return;
    RestoreSettings();
    if (!WasExclusive)
        ::ioctl(Fd, TIOCNXCL);
    ::close(Fd); // releases the flock as well
    Fd = -1;
    Baud = 0;
    Lock.Release();
}

int SerialPort::ReadByte(uint8_t& byte) {
    return Read(&byte, 1, ReadTimeoutMs);
}

void SerialPort::InterruptRead() {
    if (WakeFd < 0)
        return;
    uint64_t one = 1;
    while (::write(WakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool SerialPort::TakeInterruption() {
    uint64_t count = 0;
    return WakeFd >= 0 && ::read(WakeFd, &count, sizeof count) == sizeof count;
}

bool SerialPort::WaitInterruptible(const timespec& deadline) {
    if (WakeFd < 0) {
        SleepUntil(deadline);
        return false;
    }
    for (;;) {
        pollfd p{WakeFd, POLLIN, 0};
        int ready = ::poll(&p, 1, MsLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready > 0)
            return TakeInterruption();
        if (ready < 0)
            SleepUntil(deadline);
        return false;
    }
}

int SerialPort::Read(uint8_t* buffer, std::size_t size, uint32_t timeoutMs) {
    const timespec deadline = AddMs(Now(), static_cast<long>(timeoutMs));
    int error = Fd < 0 ? EBADF : (size == 0 ? EINVAL : 0);
    while (error == 0) {
        pollfd p[2] = {{Fd, POLLIN, 0}, {WakeFd, POLLIN, 0}};
        int ready = ::poll(p, WakeFd >= 0 ? 2 : 1, MsLeft(deadline));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (ready == 0)
            return 0; // the whole time passed without data
        if (p[1].revents & POLLIN) {
            TakeInterruption();
            return 0;
        }
        ssize_t n = ::read(Fd, buffer, std::min<std::size_t>(size, INT_MAX));
        if (n > 0)
            return static_cast<int>(n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            // Readable a moment ago, empty now: no data, but do not return early.
            WaitInterruptible(deadline);
            return 0;
        }
        error = n == 0 ? EIO : errno; // 0 bytes: the other end hung up
    }
    // A failing device fails at once and for ever; take the time a read would have taken.
    LastError = error;
    WaitInterruptible(deadline);
    return -1;
}

std::size_t SerialPort::OutputQueued() const {
    int queued = 0;
    if (Fd < 0 || ::ioctl(Fd, TIOCOUTQ, &queued) != 0 || queued < 0)
        return 0;
    return static_cast<std::size_t>(queued);
}

int SerialPort::ReadAfter(uint8_t* buffer, std::size_t size, uint32_t waitUs) {
    int error = Fd < 0 ? EBADF : (size == 0 ? EINVAL : 0);
    // Without a wait, straight to the read.
    if (error == 0 && waitUs > 0 && WakeFd >= 0) {
        // The wait is on the interruption alone: bytes that come meanwhile gather.
        const timespec wait{static_cast<time_t>(waitUs / 1000000),
                            static_cast<long>(waitUs % 1000000) * 1000L};
        pollfd p{WakeFd, POLLIN, 0};
        int ready = ::ppoll(&p, 1, &wait, nullptr);
        if (ready > 0) {
            TakeInterruption();
            return 0;
        }
    } else if (error == 0 && waitUs > 0) {
        SleepUntil(AddUs(Now(), waitUs));
    }
    while (error == 0) {
        ssize_t n = ::read(Fd, buffer, std::min<std::size_t>(size, INT_MAX));
        if (n > 0)
            return static_cast<int>(n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno == EAGAIN) {
            // Nothing to read (a terminal in raw mode also answers 0), or the other end hung
            // up: the port's own look at the device tells which.
            return Read(buffer, size, 0);
        }
        error = errno;
    }
    LastError = error;
    return -1;
}

int SerialPort::Write(const uint8_t* data, std::size_t size) {
    if (Fd < 0)
        return EBADF;
    const timespec deadline = AddMs(Now(), WriteTimeoutMs);
    while (size > 0) {
        ssize_t n = ::write(Fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return errno;
        int left = MsLeft(deadline);
        if (left == 0)
            return ETIMEDOUT;
        pollfd p{Fd, POLLOUT, 0};
        int ready = ::poll(&p, 1, left);
        if (ready < 0 && errno != EINTR)
            return errno;
        if (ready == 0)
            return ETIMEDOUT;
        if (ready > 0 && !(p.revents & POLLOUT))
            return (p.revents & POLLNVAL) ? EBADF : EIO;
    }
    return 0;
}

bool IsDeviceGone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}

} // namespace platform
