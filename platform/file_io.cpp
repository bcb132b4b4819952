/*
 * Reads and replaces small files whole, touching only regular ones. OpenRegularFile guards the
 * opens of existing files for ReadWholeFile and WriteInPlace. WriteFileAtomically follows links
 * first, so that the temporary file lands beside the real target, then writes, syncs and renames
 * in that order; WriteInPlace is its fallback. RemoveLeftoverTempFiles relies on the same name
 * pattern to find what an interrupted save left. Errors travel as errno values, with
 * NotRegularFile as the one addition.
 */
#include "platform/file_io.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// O_NONBLOCK and O_NOCTTY matter when the name turns into a FIFO or a terminal between the check
// and the open.
constexpr int OpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
constexpr char TempSuffix[] = ".tmpXXXXXX";
// Must equal the number of X characters in TempSuffix, or IsTempOf no longer recognises the files
// mkstemp makes.
constexpr std::size_t TempRandomLength = 6;

int WriteAll(int fd, const std::string& content) {
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A write may take fewer bytes than asked; the loop goes on with the rest.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

// The slash is kept so that a name can be appended directly: "/a/b.ini" gives "/a/", and "b.ini"
// gives "./".
std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// The name is checked before the open and the opened file after it.
int OpenRegularFile(const std::string& path, int flags, int& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = errno;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        error = NotRegularFile;
        return -1;
    }
    int fd = ::open(path.c_str(), flags | OpenFlags);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) { // replaced in between
        ::close(fd);
        error = NotRegularFile;
        return -1;
    }
    error = 0;
    return fd;
}

namespace {

// The program's user may change the file: the permission check of the system, and for
// root (whom that check lets write anything) the file's own write bits.
int CheckWritable(const std::string& path, const struct stat& st) {
    // AT_EACCESS tests the effective user, under whom the writes run; without it the real user
    // would be tested.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        return errno;
    if ((st.st_mode & 0222) == 0)
        return EACCES;
    return 0;
}

// The last way to save where the folder takes no temporary file: over the old bytes.
int WriteInPlace(const std::string& path, const std::string& content) {
    int result = 0;
    int fd = OpenRegularFile(path, O_WRONLY, result);
    if (fd < 0)
        return result;
    result = WriteAll(fd, content);
    // Cuts off the old tail: 60 new bytes over 100 old ones would otherwise leave 40 behind.
    if (result == 0 && ::ftruncate(fd, static_cast<off_t>(content.size())) != 0)
        result = errno;
    if (result == 0 && ::fsync(fd) != 0)
        result = errno;
    // A close error is reported only when no earlier step failed, so the first cause is kept.
    if (::close(fd) != 0 && result == 0)
        result = errno;
    return result;
}

// For "a.ini", "a.ini.tmpAb3xY9" matches, while "a.ini.tmp" and "a.ini.tmp12345" have the wrong
// length.
bool IsTempOf(const std::string& entry, const std::string& name) {
    const std::string prefix = name + ".tmp";
    if (entry.size() != prefix.size() + TempRandomLength || entry.compare(0, prefix.size(), prefix))
        return false;
    for (std::size_t i = prefix.size(); i < entry.size(); ++i) {
        if (!std::isalnum(static_cast<unsigned char>(entry[i])))
            return false;
    }
    return true;
}

} // namespace

std::string FileErrorText(int error) {
    if (error == NotRegularFile)
        return "not a regular file";
    return std::strerror(error);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int CreateEmptyFile(const std::string& path) {
    // O_EXCL refuses a symbolic link even when it points nowhere, so the link is followed first.
    const std::string target = ResolveLinks(path);
    // O_EXCL makes check and creation one step, so an existing file is never opened here.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | OpenFlags, 0644);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    if (errno != EEXIST)
        return errno;
    return FileExists(target) ? 0 : NotRegularFile;
}

int ReadWholeFile(const std::string& path, std::string& content) {
    content.clear();
    int result = 0;
    int fd = OpenRegularFile(path, O_RDONLY, result);
    if (fd < 0)
        return result;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // After a read error `content` still holds the bytes read so far; callers must go by
            // the result.
            result = errno;
            break;
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return result;
}

std::string ResolveLinks(const std::string& path) {
    std::string current = path;
    // The limit ends a cycle of links, which would otherwise loop forever.
    for (int hops = 0; hops < 40; ++hops) {
        char buffer[4096];
        ssize_t n = ::readlink(current.c_str(), buffer, sizeof buffer - 1);
        if (n <= 0)
            return current; // no link (or unreadable): the name itself
        // readlink adds no terminating zero, so the length is passed along.
        std::string target(buffer, static_cast<std::size_t>(n));
        // A relative target counts from the link's folder: "/a/b" pointing to "c/d" becomes
        // "/a/c/d".
        current = target.front() == '/' ? target : FolderOf(current) + target;
    }
    return current;
}

int WriteFileAtomically(const std::string& path, const std::string& content) {
    const std::string target = ResolveLinks(path);
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    // Only ENOENT means a new file; after any other failure it is unknown what stands there.
    if (!exists && errno != ENOENT)
        return errno;
    if (exists && !S_ISREG(st.st_mode))
        return NotRegularFile;
    if (exists) {
        if (int error = CheckWritable(target, st); error != 0)
            return error;
    }

    // The same folder keeps both names on one file system, which rename needs.
    std::string temp = target + TempSuffix;
    // mkstemp fills in the X characters inside `temp`, so it then holds the real name for the
    // rename and the unlink.
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        const int error = errno;
        // Only a refusal to create files leads to writing in place. Others, such as a full disk,
        // are returned, because overwriting could then destroy the old content.
        if (exists && (error == EACCES || error == EPERM || error == EROFS))
            return WriteInPlace(target, content);
        return error;
    }
    // Keep the mode of the file we replace, or the usual 0644 for a new one.
    ::fchmod(fd, exists ? (st.st_mode & 07777) : 0644);
    int result = WriteAll(fd, content);
    // The bytes must be on disk before the rename, or a crash could leave the new name with
    // incomplete content.
    if (result == 0 && ::fsync(fd) != 0)
        result = errno;
    if (::close(fd) != 0 && result == 0)
        result = errno;
    if (result == 0 && ::rename(temp.c_str(), target.c_str()) != 0)
        result = errno;
    if (result != 0) {
        ::unlink(temp.c_str());
        return result;
    }
    // Make the rename itself durable.
    int dir = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure here is not reported, since the new content is already in place.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

// Must not run during a save of the same path, whose temporary file would match too.
int RemoveLeftoverTempFiles(const std::string& path) {
    const std::string target = ResolveLinks(path);
    const std::string folder = FolderOf(target);
    const std::string name = NameOf(target);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string entryName = entry->d_name;
        if (!IsTempOf(entryName, name))
            continue;
        struct stat st {};
        const std::string full = folder + entryName;
        // lstat does not follow links, so a symbolic link with a matching name is left alone.
        if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(full.c_str()) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

} // namespace platform
