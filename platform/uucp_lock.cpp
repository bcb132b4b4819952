#include "platform/uucp_lock.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::mutex FolderMutex;
std::string Folder = "/var/lock";

// The process id a lock file names, 0 when it names none. Reads the ten-character text form
// and the four-byte binary form older programs wrote.
pid_t OwnerOf(const std::string& path, bool& readable) {
    readable = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buffer[64];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer - 1)) < 0 && errno == EINTR) {
    }
    ::close(fd);
    if (n < 0)
        return 0;
    readable = true;
    if (n == 4) {
        bool text = true;
        for (ssize_t i = 0; i < n; ++i)
            text = text && (buffer[i] == ' ' || buffer[i] == '\n' ||
                            (buffer[i] >= '0' && buffer[i] <= '9'));
        if (!text) {
            int32_t binary = 0;
            std::memcpy(&binary, buffer, sizeof binary);
            return binary > 0 ? static_cast<pid_t>(binary) : 0;
        }
    }
    buffer[n] = '\0';
    long pid = 0;
    char rest = '\0';
    int fields = std::sscanf(buffer, " %ld%c", &pid, &rest);
    if (fields < 1 || (fields == 2 && rest != '\n' && rest != ' ') || pid <= 0 || pid > 0x3fffffff)
        return 0;
    return static_cast<pid_t>(pid);
}

// Alive, also when it belongs to another user (EPERM) or is this very process (another
// port object of it holds the device).
bool IsRunning(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// Writes the lock text of this process to a new file at `path`. 0 or errno.
int WriteLockFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    char text[16];
    int length = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
    ssize_t n = ::write(fd, text, static_cast<std::size_t>(length));
    int error = n == length ? 0 : (n < 0 ? errno : EIO);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        ::unlink(path.c_str());
    return error;
}

} // namespace

std::string LockFolder() {
    std::lock_guard guard(FolderMutex);
    return Folder;
}

void SetLockFolder(const std::string& folder) {
    std::lock_guard guard(FolderMutex);
    Folder = folder;
}

std::string UucpLock::FileName(const std::string& devicePath) {
    auto slash = devicePath.rfind('/');
    return "LCK.." + (slash == std::string::npos ? devicePath : devicePath.substr(slash + 1));
}

int UucpLock::Acquire(const std::string& devicePath, const std::string& folder) {
    Release();
    const std::string path = folder + "/" + FileName(devicePath);
    // The file is written in full under a name of its own and then linked in one step, so
    // that another program never reads a lock file that is half written.
    const std::string temp =
        folder + "/LTMP." + std::to_string(::getpid()) + "." + FileName(devicePath).substr(5);
    ::unlink(temp.c_str());
    const bool writable = WriteLockFile(temp) == 0;
    int result = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (writable && ::link(temp.c_str(), path.c_str()) == 0) {
            Held = path;
            break;
        }
        bool readable = false;
        pid_t owner = OwnerOf(path, readable);
        if (!readable && writable && errno == ENOENT)
            continue; // removed in between: try again
        if (IsRunning(owner)) {
            result = EBUSY;
            break;
        }
        if (!readable || !writable || ::unlink(path.c_str()) != 0)
            break; // no lock to honour, or none this user can take: go on without
    }
    if (writable)
        ::unlink(temp.c_str());
    return result;
}

int UucpLock::RunningOwner(const std::string& devicePath, const std::string& folder) {
    bool readable = false;
    const pid_t owner = OwnerOf(folder + "/" + FileName(devicePath), readable);
    return IsRunning(owner) ? static_cast<int>(owner) : 0;
}

void UucpLock::Release() {
    if (Held.empty())
        return;
    bool readable = false;
    if (OwnerOf(Held, readable) == ::getpid())
        ::unlink(Held.c_str());
    Held.clear();
}

} // namespace platform
