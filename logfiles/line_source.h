#pragma once

#include "logfiles/byte_stream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// Splits a byte stream into lines, streaming through one buffer made once. A line ends at
// "\n" ("\r\n" too, the "\r" dropped); the last line may end without one. A line longer than
// the cap is not held: Next says TooLong and skips the rest of it, so a file of one endless
// line (or binary data without newlines) never takes more memory than the buffer.
class TLineSource {
public:
    static constexpr std::size_t DefaultMaxLineChars = 4096;

    enum class TResult { Line, TooLong, End, Error };

    explicit TLineSource(std::unique_ptr<TByteSource> source,
                         std::size_t maxLineChars = DefaultMaxLineChars);

    // The next line in `line` (valid until the next call). After Error, Error() holds the
    // errno value of the failed read.
    TResult Next(std::string_view& line);

    uint64_t LineNumber() const { return Number; } // of the line Next gave last, from 1
    uint64_t BytesRead() const { return Bytes; }
    int Error() const { return ReadError; }
    std::size_t MaxLineChars() const { return MaxLine; }

private:
    bool Fill(); // more bytes after the held ones; false at the end or on an error

    std::unique_ptr<TByteSource> Source;
    std::size_t MaxLine;
    std::vector<char> Buffer;
    std::size_t Begin = 0; // held bytes are [Begin, End)
    std::size_t End = 0;
    uint64_t Number = 0;
    uint64_t Bytes = 0;
    bool AtEnd = false;
    int ReadError = 0;
};
