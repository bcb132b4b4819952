/*
 * Cuts a byte source into lines inside one fixed buffer. Next searches the held bytes for a
 * newline and calls Fill for more only when there is none; Fill moves the unread rest to the
 * front, which is why a returned line lasts only until the next call. The end of the source and a
 * read error are both final.
 */
#include "logfiles/line_source.h"

#include <cstring>

// Twice the cap leaves room to read: Next calls Fill with at most maxLineChars + 1 bytes held, so
// the read size never becomes 0, which would look like the end.
TLineSource::TLineSource(std::unique_ptr<TByteSource> source, std::size_t maxLineChars)
    : Source(std::move(source)), MaxLine(maxLineChars),
      Buffer(std::max<std::size_t>(64 * 1024, 2 * (maxLineChars + 2))) {}

bool TLineSource::Fill() {
    if (AtEnd)
        return false;
    if (Begin > 0) {
        std::memmove(Buffer.data(), Buffer.data() + Begin, End - Begin);
        End -= Begin;
        Begin = 0;
    }
    std::size_t got = 0;
    ReadError = Source->Read(Buffer.data() + End, Buffer.size() - End, got);
    if (ReadError != 0 || got == 0) {
        AtEnd = true;
        return false;
    }
    End += got;
    Bytes += got;
    return true;
}

TLineSource::TResult TLineSource::Next(std::string_view& line) {
    // Counted from Begin, so it stays right when Fill moves the bytes.
    std::size_t searched = 0; // bytes after Begin known to hold no newline
    for (;;) {
        const char* start = Buffer.data() + Begin;
        const std::size_t held = End - Begin;
        const void* newline =
            held > searched ? std::memchr(start + searched, '\n', held - searched) : nullptr;
        if (newline != nullptr) {
            const auto length = static_cast<std::size_t>(static_cast<const char*>(newline) - start);
            Begin += length + 1;
            ++Number;
            // With a cap of 4096, 4097 bytes pass here and are accepted below only if the last one
            // is "\r".
            if (length > MaxLine + 1) // the "\r" of a "\r\n" does not count
                return TResult::TooLong;
            line = std::string_view(start, length);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            if (line.size() > MaxLine)
                return TResult::TooLong;
            return TResult::Line;
        }
        searched = held;
        if (held > MaxLine + 1) {
            // Too long to hold: drop what is held and everything up to the next newline.
            ++Number;
            Begin = End = 0;
            for (;;) {
                if (!Fill())
                    return ReadError != 0 ? TResult::Error : TResult::TooLong;
                // Begin and End were reset before Fill, so the new bytes start at offset 0; those
                // after the newline stay held for the next call.
                const void* end = std::memchr(Buffer.data(), '\n', End);
                if (end != nullptr) {
                    Begin =
                        static_cast<std::size_t>(static_cast<const char*>(end) - Buffer.data()) + 1;
                    return TResult::TooLong;
                }
                Begin = End = 0;
            }
        }
        if (!Fill()) {
            if (ReadError != 0)
                return TResult::Error;
            // Text that ends in a newline gives no extra empty line.
            if (End == Begin)
                return TResult::End;
            // The last line, without a newline.
            ++Number;
            line = std::string_view(Buffer.data() + Begin, End - Begin);
            Begin = End;
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            return line.size() > MaxLine ? TResult::TooLong : TResult::Line;
        }
    }
}
