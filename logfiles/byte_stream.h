#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

// Where a trace writer's bytes go and where a trace reader's bytes come from. Every call
// returns 0 or an errno value; the writers and readers hand those back to their callers.

class TByteSink {
public:
    virtual ~TByteSink() = default;
    // Writes all `size` bytes or fails. A file that took only part of them is cut back where
    // it can be to where the call began: a writer handing over whole lines leaves a file that
    // ends on a whole line when the disk fills up.
    virtual int Write(const char* data, std::size_t size) = 0;
    // Hands buffered bytes on to the operating system (FILE*, ostream); a no-op for a file
    // descriptor, whose writes go straight to it.
    virtual int Sync() { return 0; }
    // Ends the sink; an owned descriptor or FILE* is closed. Called once.
    virtual int Close() { return Sync(); }
    // Overwrites bytes already written at `offset` from the start, for a header whose
    // figures are known only at the end (BLF). ESPIPE where the sink cannot go back (a pipe,
    // a stream).
    virtual int WriteAt(uint64_t offset, const char* data, std::size_t size) {
        (void)offset;
        (void)data;
        (void)size;
        return ESPIPE;
    }
};

class TByteSource {
public:
    virtual ~TByteSource() = default;
    // Reads up to `size` bytes into `data`; `got` is 0 at the end. Returns 0 or errno.
    virtual int Read(char* data, std::size_t size, std::size_t& got) = 0;
};

// A file descriptor; closed by Close (and by the destructor) when owned. Write retries on
// EINTR and short writes; a write failing after part of the bytes went to a seekable file
// cuts the file back to where the call began. WriteAt only for an owned descriptor (a file
// made for the sink, which begins with its bytes).
class TFdSink : public TByteSink {
public:
    TFdSink(int fd, bool owned) : Fd(fd), Owned(owned) {}
    ~TFdSink() override;
    int Write(const char* data, std::size_t size) override;
    int Close() override;
    int WriteAt(uint64_t offset, const char* data, std::size_t size) override;

private:
    void DropPartialWrite(std::size_t written);

    int Fd;
    bool Owned;
};

class TFileSink : public TByteSink {
public:
    TFileSink(std::FILE* file, bool owned) : File(file), Owned(owned) {}
    ~TFileSink() override;
    int Write(const char* data, std::size_t size) override;
    int Sync() override;
    int Close() override;

private:
    std::FILE* File;
    bool Owned;
};

// A stream the caller keeps; a failed stream reads as EIO.
class TOstreamSink : public TByteSink {
public:
    explicit TOstreamSink(std::ostream& stream) : Stream(stream) {}
    int Write(const char* data, std::size_t size) override;
    int Sync() override;

private:
    std::ostream& Stream;
};

// Appends to a string the caller keeps (tests, in-memory conversions).
class TStringSink : public TByteSink {
public:
    explicit TStringSink(std::string& text) : Text(text) {}
    int Write(const char* data, std::size_t size) override {
        Text.append(data, size);
        return 0;
    }
    int WriteAt(uint64_t offset, const char* data, std::size_t size) override {
        if (offset > Text.size() || size > Text.size() - offset)
            return EINVAL;
        Text.replace(static_cast<std::size_t>(offset), size, data, size);
        return 0;
    }

private:
    std::string& Text;
};

class TFdSource : public TByteSource {
public:
    TFdSource(int fd, bool owned) : Fd(fd), Owned(owned) {}
    ~TFdSource() override;
    int Read(char* data, std::size_t size, std::size_t& got) override;

private:
    int Fd;
    bool Owned;
};

class TIstreamSource : public TByteSource {
public:
    explicit TIstreamSource(std::istream& stream) : Stream(stream) {}
    int Read(char* data, std::size_t size, std::size_t& got) override;

private:
    std::istream& Stream;
};

// Bytes the caller keeps alive while the source reads them.
class TMemorySource : public TByteSource {
public:
    explicit TMemorySource(std::string_view bytes) : Bytes(bytes) {}
    int Read(char* data, std::size_t size, std::size_t& got) override;

private:
    std::string_view Bytes;
};

// Counts the bytes another source gives (for the progress of a long read) and, once `stop`
// is set, fails every read with ECANCELED, so that the read of a file of any size or shape
// (one endless line, millions of lines that are no frames) ends at the next block.
class TCountingSource : public TByteSource {
public:
    TCountingSource(std::unique_ptr<TByteSource> inner, std::atomic<uint64_t>& count,
                    const std::atomic<bool>* stop = nullptr)
        : Inner(std::move(inner)), Count(count), Stop(stop) {}
    int Read(char* data, std::size_t size, std::size_t& got) override;

private:
    std::unique_ptr<TByteSource> Inner;
    std::atomic<uint64_t>& Count;
    const std::atomic<bool>* Stop;
};

// A new or truncated file for writing (mode 0644 before the umask). Null with `error` set
// when it cannot be made.
std::unique_ptr<TByteSink> CreateFileSink(const std::string& path, int& error);

// A file opened for reading. Null with `error` set when it cannot be opened.
std::unique_ptr<TByteSource> OpenFileSource(const std::string& path, int& error);

// As the two above, but only for a regular file (links followed): a FIFO, a device or a
// folder under the name is never opened (error platform::NotRegularFile), so that neither
// the open nor a read can wait for ever or never end. For the window, whose user picks a
// name in a dialog.
std::unique_ptr<TByteSink> CreateRegularFileSink(const std::string& path, int& error);
std::unique_ptr<TByteSource> OpenRegularFileSource(const std::string& path, int& error);
