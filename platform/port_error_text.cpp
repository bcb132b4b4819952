#include "platform/port_error_text.h"

#include "platform/device_access.h"
#include "platform/port_names.h"
#include "platform/uucp_lock.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace platform {
namespace {

struct TErrorWords {
    int Code;
    const char* System; // the system's own words, the same in every locale
    const char* Meaning;
};

// Every number the serial port, its lock file and the terminal checks report, and the few
// the system may give besides when a device is opened and set up.
constexpr std::array ErrorWords{
    TErrorWords{ENOENT, "No such file or directory", "no device has this name"},
    TErrorWords{EACCES, "Permission denied", "you may not open this device"},
    TErrorWords{EPERM, "Operation not permitted",
                "the system does not let this program use the device"},
    TErrorWords{EBUSY, "Device or resource busy", "another program uses this port"},
    TErrorWords{ENOTTY, "Inappropriate ioctl for device", "this device is not a serial port"},
    TErrorWords{EIO, "Input/output error",
                "the device does not answer; the adapter may have been unplugged"},
    TErrorWords{ENXIO, "No such device or address",
                "the device has gone; plug the adapter in again"},
    TErrorWords{ENODEV, "No such device", "the device has gone or has no driver"},
    TErrorWords{ENOTDIR, "Not a directory", "a part of the port's path is not a folder"},
    TErrorWords{ELOOP, "Too many levels of symbolic links",
                "the port's name leads round in a circle"},
    TErrorWords{ENAMETOOLONG, "File name too long", "the port's name is too long"},
    TErrorWords{EINVAL, "Invalid argument", "the device refused the line settings"},
    TErrorWords{EAGAIN, "Resource temporarily unavailable", "the device is not ready; try again"},
    TErrorWords{EINTR, "Interrupted system call", "the opening was interrupted; try again"},
    TErrorWords{ETIMEDOUT, "Connection timed out", "the device did not answer in time"},
    TErrorWords{EBADF, "Bad file descriptor", "the port is not open"},
    TErrorWords{EMFILE, "Too many open files", "this program has too many files open"},
    TErrorWords{ENFILE, "Too many open files in system", "the system has too many files open"},
    TErrorWords{ENOMEM, "Cannot allocate memory", "the system is out of memory"},
    TErrorWords{EROFS, "Read-only file system", "the device may only be read"},
};

// The name of the running process `pid` ("minicom"), or "" when it cannot be read.
std::string ProcessName(int pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// "minicom (process 4711) holds the lock file /var/lock/LCK..ttyUSB0", or "" when no running
// process holds the lock of the device `portName` leads to.
std::string LockHolder(const std::string& portName) {
    const std::string path = ResolvePortName(portName);
    char resolved[PATH_MAX];
    if (path.empty() || !::realpath(path.c_str(), resolved))
        return "";
    const int owner = UucpLock::RunningOwner(resolved);
    if (owner == 0)
        return "";
    const std::string file = LockFolder() + "/" + UucpLock::FileName(resolved);
    if (owner == static_cast<int>(::getpid()))
        return "this program holds the lock file " + file + " (another channel uses the port)";
    const std::string name = ProcessName(owner);
    const std::string who = name.empty() ? "process " + std::to_string(owner)
                                         : name + " (process " + std::to_string(owner) + ")";
    return who + " holds the lock file " + file;
}

} // namespace

std::string PortErrorMeaning(int errorCode, const std::string& portName) {
    for (const TErrorWords& words : ErrorWords) {
        if (words.Code != errorCode)
            continue;
        std::string meaning = words.System;
        std::string holder = errorCode == EBUSY ? LockHolder(portName) : "";
        meaning += ": " + (holder.empty() ? std::string(words.Meaning) : holder);
        return meaning + PortAccessAdvice(errorCode, portName);
    }
    return std::strerror(errorCode);
}

std::string PortOpenFailureText(int errorCode, const std::string& portName) {
    return "Opening port is failed!\nPort: " + portName +
           ", ErrorCode: " + std::to_string(errorCode) + "\n" +
           PortErrorMeaning(errorCode, portName);
}

std::string PortSetupFailureText(int errorCode, const std::string& portName) {
    return "Setting of port parameters is failed!\nErrorCode: " + std::to_string(errorCode) + "\n" +
           PortErrorMeaning(errorCode, portName);
}

} // namespace platform
