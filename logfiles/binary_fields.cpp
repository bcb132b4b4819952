/*
 * Turns a source that hands out chunks of varying size into reads and skips of exact sizes. Fill
 * moves bytes from Source into Buffer, and Read and Skip take them from there, after first using
 * up the bytes that Unread put in Back. Position follows what the caller has taken and Loaded what
 * the source delivered, so the two differ by what is still held.
 */
#include "logfiles/binary_fields.h"

#include <algorithm>
#include <cstring>

TBinaryInput::TBinaryInput(std::unique_ptr<TByteSource> source, std::size_t bufferBytes)
    : Source(std::move(source)), Buffer(bufferBytes) {}

bool TBinaryInput::Fill() {
    Begin = 0;
    End = 0;
    // AtEnd and ReadError stay set, so a source that has ended or failed is not asked again.
    while (!AtEnd && ReadError == 0 && End == 0) {
        std::size_t got = 0;
        ReadError = Source->Read(Buffer.data(), Buffer.size(), got);
        if (ReadError == 0 && got == 0)
            AtEnd = true;
        End = got;
        Loaded += got;
    }
    return End > 0;
}

void TBinaryInput::Unread(const void* data, std::size_t size) {
    size = std::min(size, MaxBack - (BackEnd - BackBegin));
    const auto* from = static_cast<const char*>(data);
    // Bytes still given back from before come after these.
    std::memmove(Back.data() + size, Back.data() + BackBegin, BackEnd - BackBegin);
    BackEnd = BackEnd - BackBegin + size;
    BackBegin = 0;
    std::copy(from, from + size, Back.data());
    // Offset() names the first of the returned bytes again.
    Position -= size;
}

TBinaryInput::TResult TBinaryInput::Read(void* out, std::size_t size) {
    auto* to = static_cast<char*>(out);
    std::size_t done = 0;
    while (done < size && BackBegin < BackEnd) {
        to[done++] = Back[BackBegin++];
        ++Position;
    }
    while (done < size) {
        // Bytes copied before the end or an error stay consumed; Short means `out` is partly
        // filled.
        if (Begin == End && !Fill())
            return ReadError != 0 ? TResult::Error : done == 0 ? TResult::End : TResult::Short;
        const std::size_t n = std::min(size - done, End - Begin);
        std::copy(Buffer.data() + Begin, Buffer.data() + Begin + n, to + done);
        Begin += n;
        done += n;
        Position += n;
    }
    return TResult::Ok;
}

TBinaryInput::TResult TBinaryInput::Skip(uint64_t size) {
    uint64_t done = 0;
    while (done < size && BackBegin < BackEnd) {
        ++BackBegin;
        ++done;
        ++Position;
    }
    while (done < size) {
        if (Begin == End && !Fill())
            return ReadError != 0 ? TResult::Error : done == 0 ? TResult::End : TResult::Short;
        const auto n = static_cast<std::size_t>(std::min<uint64_t>(size - done, End - Begin));
        Begin += n;
        done += n;
        Position += n;
    }
    return TResult::Ok;
}
