#pragma once

#include "logfiles/byte_stream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// What the binary trace formats (BLF, pcap) share: numbers put into and taken out of byte
// buffers in either byte order, and a source read in exact sizes through one buffer.
namespace binary_fields {

inline uint16_t GetLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t GetLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t GetLe64(const uint8_t* p) {
    return static_cast<uint64_t>(GetLe32(p)) | static_cast<uint64_t>(GetLe32(p + 4)) << 32;
}
inline uint16_t GetBe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t GetBe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

inline char* PutLe16(char* out, uint16_t value) {
    out[0] = static_cast<char>(value);
    out[1] = static_cast<char>(value >> 8);
    return out + 2;
}
inline char* PutLe32(char* out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(value >> (8 * i));
    return out + 4;
}
inline char* PutLe64(char* out, uint64_t value) {
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<char>(value >> (8 * i));
    return out + 8;
}
inline char* PutBe32(char* out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(value >> (8 * (3 - i)));
    return out + 4;
}
inline char* PutBytes(char* out, const void* data, std::size_t size) {
    std::memcpy(out, data, size);
    return out + size;
}
inline char* PutZeros(char* out, std::size_t size) {
    std::memset(out, 0, size);
    return out + size;
}

} // namespace binary_fields

// Reads a byte source in pieces of exact sizes through one buffer made once.
class TBinaryInput {
public:
    enum class TResult {
        Ok,    // all the bytes asked for
        End,   // the source ended before the first of them
        Short, // the source ended part way
        Error, // a read failed; Error() holds the errno value
    };

    explicit TBinaryInput(std::unique_ptr<TByteSource> source, std::size_t bufferBytes = 64 * 1024);

    // The next `size` bytes into `out`.
    TResult Read(void* out, std::size_t size);
    // Passes over the next `size` bytes.
    TResult Skip(uint64_t size);
    // Gives back the last `size` bytes read (at most MaxBack, taken whole from one Read), so
    // that a reader looking for a record's start can look again among them.
    void Unread(const void* data, std::size_t size);

    static constexpr std::size_t MaxBack = 32;

    uint64_t Offset() const { return Position; }  // bytes taken so far
    uint64_t BytesRead() const { return Loaded; } // bytes the source gave
    int Error() const { return ReadError; }

private:
    bool Fill(); // more bytes into the empty buffer; false at the end or on an error

    std::unique_ptr<TByteSource> Source;
    std::vector<char> Buffer;
    std::size_t Begin = 0; // held bytes are [Begin, End)
    std::size_t End = 0;
    uint64_t Position = 0;
    uint64_t Loaded = 0;
    std::array<char, MaxBack> Back{};
    std::size_t BackBegin = 0; // bytes given back are [BackBegin, BackEnd)
    std::size_t BackEnd = 0;
    bool AtEnd = false;
    int ReadError = 0;
};
