/*
 * Moves bytes between the log writers or readers and descriptors, FILE*s, iostreams or memory, and
 * turns failures into errno values. The functions that open a path return a sink or source owning
 * its new descriptor, or null with the error set. Sinks take any number of Write calls and then
 * Close; an owned handle not closed by then is closed by the destructor. A counting source wraps
 * another source and passes its reads on.
 */
#include "logfiles/byte_stream.h"

#include "platform/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <istream>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

TFdSink::~TFdSink() {
    if (Owned && Fd >= 0)
        ::close(Fd);
}

int TFdSink::Write(const char* data, std::size_t size) {
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(Fd, data + written, size - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Saved first, since the lseek and ftruncate in DropPartialWrite may overwrite errno.
            const int error = errno;
            DropPartialWrite(written);
            return error;
        }
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

// Finds the call's start by going back from the current position: with 300 bytes written and the
// position at 1300, the file is cut to 1000 and the position set there, so the next write leaves
// no gap. On a pipe lseek gives -1 and nothing is cut.
void TFdSink::DropPartialWrite(std::size_t written) {
    if (written == 0)
        return;
    const off_t end = ::lseek(Fd, 0, SEEK_CUR);
    const off_t begin = end - static_cast<off_t>(written);
    if (end >= 0 && begin >= 0 && ::ftruncate(Fd, begin) == 0)
        ::lseek(Fd, begin, SEEK_SET);
}

int TFdSink::WriteAt(uint64_t offset, const char* data, std::size_t size) {
    // A descriptor the sink did not open (standard output) may hold other bytes before ours
    // (a file appended to): only a file made for this sink is written at an offset.
    if (!Owned)
        return ESPIPE;
    // pwrite leaves the file position alone, so a later Write still goes on after the last bytes
    // written.
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n =
            ::pwrite(Fd, data + written, size - written, static_cast<off_t>(offset + written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

int TFdSink::Close() {
    if (!Owned || Fd < 0)
        return 0;
    // Fd is cleared before the close, even one that fails, so the destructor cannot close the same
    // number again after the system has given it to another file.
    const int fd = Fd;
    Fd = -1;
    return ::close(fd) == 0 ? 0 : errno;
}

TFileSink::~TFileSink() {
    if (Owned && File != nullptr)
        std::fclose(File);
}

int TFileSink::Write(const char* data, std::size_t size) {
    if (std::fwrite(data, 1, size, File) != size)
        return errno != 0 ? errno : EIO;
    return 0;
}

int TFileSink::Sync() {
    return std::fflush(File) == 0 ? 0 : (errno != 0 ? errno : EIO);
}

// A FILE* that is not owned is flushed and stays open for its owner.
int TFileSink::Close() {
    if (!Owned || File == nullptr)
        return Sync();
    std::FILE* file = File;
    File = nullptr;
    return std::fclose(file) == 0 ? 0 : (errno != 0 ? errno : EIO);
}

int TOstreamSink::Write(const char* data, std::size_t size) {
    Stream.write(data, static_cast<std::streamsize>(size));
    return Stream ? 0 : EIO;
}

int TOstreamSink::Sync() {
    Stream.flush();
    return Stream ? 0 : EIO;
}

TFdSource::~TFdSource() {
    if (Owned && Fd >= 0)
        ::close(Fd);
}

int TFdSource::Read(char* data, std::size_t size, std::size_t& got) {
    for (;;) {
        const ssize_t n = ::read(Fd, data, size);
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return 0;
        }
        if (errno != EINTR) {
            got = 0;
            return errno;
        }
    }
}

int TIstreamSource::Read(char* data, std::size_t size, std::size_t& got) {
    got = 0;
    if (Stream.bad())
        return EIO;
    Stream.read(data, static_cast<std::streamsize>(size));
    got = static_cast<std::size_t>(Stream.gcount());
    // Reaching the end sets eofbit and failbit but not badbit, so a short last block is returned
    // as a success with its count.
    return Stream.bad() ? EIO : 0;
}

int TMemorySource::Read(char* data, std::size_t size, std::size_t& got) {
    got = std::min(size, Bytes.size());
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (got > 0)
        std::memcpy(data, Bytes.data(), got);
    Bytes.remove_prefix(got);
    return 0;
}

std::unique_ptr<TByteSink> CreateFileSink(const std::string& path, int& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    error = 0;
    return std::make_unique<TFdSink>(fd, true);
}

std::unique_ptr<TByteSource> OpenFileSource(const std::string& path, int& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    error = 0;
    return std::make_unique<TFdSource>(fd, true);
}

std::unique_ptr<TByteSink> CreateRegularFileSink(const std::string& path, int& error) {
    struct stat st {};
    // A failing stat is let through, since the file may simply not exist yet; the open below
    // reports any other trouble.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error = platform::NotRegularFile;
        return nullptr;
    }
    // Should a FIFO take the name after the stat, O_NONBLOCK makes the open return instead of
    // waiting for a reader; O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) { // replaced in between
        ::close(fd);
        error = platform::NotRegularFile;
        return nullptr;
    }
    error = 0;
    return std::make_unique<TFdSink>(fd, true);
}

std::unique_ptr<TByteSource> OpenRegularFileSource(const std::string& path, int& error) {
    const int fd = platform::OpenRegularFile(path, O_RDONLY, error);
    if (fd < 0)
        return nullptr;
    return std::make_unique<TFdSource>(fd, true);
}

// Stop is looked at before each read, so a read already under way finishes first. The count grows
// by what was really got, not by the size asked for.
int TCountingSource::Read(char* data, std::size_t size, std::size_t& got) {
    if (Stop != nullptr && Stop->load()) {
        got = 0;
        return ECANCELED;
    }
    const int error = Inner->Read(data, size, got);
    Count += got;
    return error;
}
