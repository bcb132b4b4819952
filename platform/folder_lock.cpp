/*
 * Takes a non-blocking flock on construction and keeps the descriptor open for the object's life,
 * since closing it releases the lock.
 */
#include "platform/folder_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

FolderLock::FolderLock(const std::string& lockFile) {
    constexpr int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    Fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | flags, 0644);
    if (Fd < 0)
        Fd = ::open(lockFile.c_str(), O_RDONLY | flags); // flock needs no write right
    struct stat st {};
    if (Fd >= 0 && (::fstat(Fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(Fd);
        Fd = -1;
    }
    // Owner keeps its initial true here.
    if (Fd < 0)
        return;
    int result;
    do
        result = ::flock(Fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    // Only EWOULDBLOCK means another holder; other failures count as owning.
    Owner = result == 0 || errno != EWOULDBLOCK;
}

FolderLock::~FolderLock() {
    if (Fd >= 0)
        ::close(Fd);
}

} // namespace platform
