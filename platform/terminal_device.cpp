#include "platform/terminal_device.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace platform {
namespace {

// Unix98 pseudo-terminal slaves (/dev/pts/N) have majors 136 to 143 and no sysfs entry.
constexpr unsigned FirstPtySlaveMajor = 136;
constexpr unsigned LastPtySlaveMajor = 143;

bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

} // namespace

bool IsTerminalNumber(dev_t device) {
    const unsigned majorNumber = major(device);
    if (majorNumber >= FirstPtySlaveMajor && majorNumber <= LastPtySlaveMajor)
        return true;
    const std::string entry = "/sys/dev/char/" + std::to_string(majorNumber) + ":" +
                              std::to_string(minor(device)) + "/subsystem";
    char buffer[4096];
    ssize_t n = ::readlink(entry.c_str(), buffer, sizeof buffer);
    if (n > 0 && n < static_cast<ssize_t>(sizeof buffer))
        return EndsWith(std::string(buffer, static_cast<std::size_t>(n)), "/tty");
    // No entry: the device is no tty, unless there is no sysfs to ask at all.
    struct stat st {};
    return ::stat("/sys/dev/char", &st) != 0;
}

bool IsTerminalDevice(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || !IsTerminalNumber(st.st_rdev))
        return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY; // a terminal another program holds exclusively (TIOCEXCL)
    termios tio{};
    struct stat opened {};
    bool terminal = ::fstat(fd, &opened) == 0 && S_ISCHR(opened.st_mode) &&
                    opened.st_rdev == st.st_rdev && ::tcgetattr(fd, &tio) == 0;
    ::close(fd);
    return terminal;
}

} // namespace platform
