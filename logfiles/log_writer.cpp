/*
 * Turns records into one trace format's bytes and hands them to a sink in blocks. Write and Note
 * take room from Reserve, let the format write there and advance Used to the position it gives
 * back; WriteBuffer empties the buffer and Close adds the closing part. Begun makes the opening
 * part come once, before anything else, and a nonzero LastError stops further output.
 */
#include "logfiles/log_writer.h"

#include <algorithm>
#include <cerrno>

TLineLogWriter::TLineLogWriter(std::unique_ptr<TLineFormat> format, std::unique_ptr<TByteSink> sink,
                               std::size_t bufferBytes)
    : Format(std::move(format)), Sink(std::move(sink)) {
    // A piece is not split across two blocks, so an emptied buffer must hold the longest one; with
    // 64-character frames and bufferBytes of 10 the size becomes at least 128.
    const std::size_t longest =
        std::max({Format->MaxBeginChars(), Format->MaxFrameChars(), Format->MaxEndChars()});
    Buffer.resize(std::max(bufferBytes, 2 * longest));
}

TLineLogWriter::~TLineLogWriter() {
    Close();
}

char* TLineLogWriter::Reserve(std::size_t chars) {
    if (Buffer.size() - Used < chars && WriteBuffer() != 0)
        return nullptr;
    return Buffer.data() + Used;
}

int TLineLogWriter::WriteBuffer() {
    if (LastError == 0 && Used > 0) {
        LastError = Sink->Write(Buffer.data(), Used);
        if (LastError == 0)
            Totals.FramesWritten += FramesInBuffer;
    }
    // The buffer is dropped on failure too, so its frames stay uncounted and are not offered to
    // the sink again.
    FramesInBuffer = 0;
    Used = 0;
    return LastError;
}

int TLineLogWriter::Write(const TLogRecord& record) {
    if (LastError != 0)
        return LastError;
    if (Closed)
        return EBADF;
    if (!FitsClassicCan(record) || !Format->Holds(record)) {
        ++Totals.FramesSkipped;
        return 0;
    }
    if (!Begun) {
        Begun = true;
        char* out = Reserve(Format->MaxBeginChars());
        if (out == nullptr)
            return LastError;
        Used = static_cast<std::size_t>(Format->Begin(out, &record) - Buffer.data());
    }
    char* out = Reserve(Format->MaxFrameChars());
    if (out == nullptr)
        return LastError;
    Used = static_cast<std::size_t>(Format->Frame(out, record) - Buffer.data());
    ++FramesInBuffer;
    Totals.TimesClamped = Format->TimesClamped();
    return 0;
}

int TLineLogWriter::Note(const TLogRecord& at, std::string_view text) {
    if (LastError != 0)
        return LastError;
    if (Closed)
        return EBADF;
    const std::size_t chars = Format->MaxNoteChars(text.size());
    if (chars == 0)
        return 0;
    if (!Begun) {
        Begun = true;
        char* out = Reserve(Format->MaxBeginChars());
        if (out == nullptr)
            return LastError;
        Used = static_cast<std::size_t>(Format->Begin(out, &at) - Buffer.data());
    }
    // Reserve only empties the buffer and does not enlarge it, so a long note needs the resize
    // first; Used is an offset and survives the move.
    if (Buffer.size() < chars)
        Buffer.resize(chars);
    char* out = Reserve(chars);
    if (out == nullptr)
        return LastError;
    Used = static_cast<std::size_t>(Format->Note(out, at, text) - Buffer.data());
    return 0;
}

int TLineLogWriter::Flush() {
    if (WriteBuffer() != 0)
        return LastError;
    LastError = Sink->Sync();
    return LastError;
}

int TLineLogWriter::Close() {
    if (Closed)
        return LastError;
    Closed = true;
    if (LastError == 0) {
        if (!Begun) {
            Begun = true;
            if (char* out = Reserve(Format->MaxBeginChars()))
                Used = static_cast<std::size_t>(Format->Begin(out, nullptr) - Buffer.data());
        }
        if (char* out = Reserve(Format->MaxEndChars()))
            Used = static_cast<std::size_t>(Format->End(out) - Buffer.data());
        WriteBuffer();
    }
    // The sink is closed even after an earlier error, which stays the one returned.
    const int closed = Sink->Close();
    if (LastError == 0)
        LastError = closed;
    return LastError;
}
