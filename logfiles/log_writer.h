#pragma once

#include "logfiles/byte_stream.h"
#include "logfiles/log_record.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// How one trace format lays out its lines. The writer calls Begin once, before the first
// frame (or at Close when no frame came), Frame for every record that fits the format, and
// End at Close. Each call writes at most the number of characters it declares into `out`
// and returns the position after the last one.
class TLineFormat {
public:
    virtual ~TLineFormat() = default;
    virtual std::size_t MaxBeginChars() const { return 0; }
    virtual std::size_t MaxFrameChars() const = 0;
    virtual std::size_t MaxEndChars() const { return 0; }
    // `first` is the first record to be written, or null when the file ends without one.
    virtual char* Begin(char* out, const TLogRecord* first) {
        (void)first;
        return out;
    }
    virtual char* Frame(char* out, const TLogRecord& record) = 0;
    // Whether the format can hold the record (beyond FitsClassicCan); one it cannot is
    // counted as skipped and not written.
    virtual bool Holds(const TLogRecord& record) const {
        (void)record;
        return true;
    }
    virtual char* End(char* out) { return out; }
    // A note at a record's time (a trigger's marker), in the formats that carry one: at most
    // MaxNoteChars(text.size()) characters. The others write nothing.
    virtual std::size_t MaxNoteChars(std::size_t textChars) const {
        (void)textChars;
        return 0;
    }
    virtual char* Note(char* out, const TLogRecord& at, std::string_view text) {
        (void)at;
        (void)text;
        return out;
    }
    // Frames written with an earlier time than the format can show (ASC: before the file's
    // start), written at the earliest time it can show.
    virtual uint64_t TimesClamped() const { return 0; }
};

struct TWriterCounts {
    // Frames handed to the sink whole; a frame still in the writer's buffer, or in a block
    // the sink failed to take, is not counted.
    uint64_t FramesWritten = 0;
    // Frames not written because they do not fit classic CAN (FitsClassicCan): an 11-bit
    // identifier above 7FF, a 29-bit one above 1FFFFFFF, a length above 8, a negative time.
    // Writing them would give lines that other tools reject.
    uint64_t FramesSkipped = 0;
    uint64_t TimesClamped = 0; // see TLineFormat::TimesClamped
};

// A streaming trace writer: records are formatted into buffers made once and handed to the
// sink in blocks; writing a frame allocates nothing. Errors are sticky: after the sink fails
// every call returns the same errno value, and nothing more is written. Text formats (and
// pcap, whose records are as simple) go through TLineLogWriter; BLF and SQLite have writers
// of their own.
//
//   auto writer = MakeLogWriter(TLogFormat::Candump, CreateFileSink(path, error));
//   writer->Write(record);   // per frame, from one thread
//   writer->Flush();         // at least every second while recording
//   writer->Close();         // closing lines, the last block, the file closed
class TLogWriter {
public:
    virtual ~TLogWriter() = default;

    // Adds one frame; a frame that does not fit the format is counted and not written.
    // Returns 0 or the errno value of a failed write of the buffer.
    virtual int Write(const TLogRecord& record) = 0;
    // A note at a record's time before the next frame (a trigger's marker), in the formats
    // that carry one (TLineFormat::Note); the others write nothing. Returns 0 or the errno
    // value of a failed write.
    virtual int Note(const TLogRecord& at, std::string_view text) {
        (void)at;
        (void)text;
        return LastError;
    }
    // Hands everything written so far to the sink.
    virtual int Flush() = 0;
    // Writes the closing records, flushes and closes the sink. Later calls return its result.
    virtual int Close() = 0;

    const TWriterCounts& Counts() const { return Totals; }
    int Error() const { return LastError; }

protected:
    int LastError = 0;
    TWriterCounts Totals;
};

class TLineLogWriter : public TLogWriter {
public:
    TLineLogWriter(std::unique_ptr<TLineFormat> format, std::unique_ptr<TByteSink> sink,
                   std::size_t bufferBytes = 64 * 1024);
    // Closes the writer when Close was not called; its error is lost then.
    ~TLineLogWriter() override;
    TLineLogWriter(const TLineLogWriter&) = delete;
    TLineLogWriter& operator=(const TLineLogWriter&) = delete;

    int Write(const TLogRecord& record) override;
    int Note(const TLogRecord& at, std::string_view text) override;
    int Flush() override;
    int Close() override;

private:
    char* Reserve(std::size_t chars); // room for `chars` characters, flushing when needed
    int WriteBuffer();

    std::unique_ptr<TLineFormat> Format;
    std::unique_ptr<TByteSink> Sink;
    std::vector<char> Buffer;
    std::size_t Used = 0;
    uint64_t FramesInBuffer = 0; // of Used, counted as written once the sink took them
    bool Begun = false;
    bool Closed = false;
};

class TJsonSignalHook;

// A writer of the given format (see log_formats.h); null for one that is not written to a
// stream of bytes (SQLite: CreateLogWriter). `signalHook` fills the JSON lines' "name" and
// "signals" fields; without it they are null and {}. Other formats ignore it.
std::unique_ptr<TLogWriter> MakeLogWriter(TLogFormat format, std::unique_ptr<TByteSink> sink,
                                          std::shared_ptr<TJsonSignalHook> signalHook = nullptr);
