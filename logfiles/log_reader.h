#pragma once

#include "logfiles/line_source.h"
#include "logfiles/log_record.h"

#include <cstdint>
#include <memory>
#include <string_view>

// What one line of a trace file is to its format's parser.
enum class TLineKind {
    Frame,      // a classic CAN frame, in the record
    Ignored,    // header, comment, blank line, an event that is not a frame (error frame, ...)
    CanFd,      // a CAN FD frame: skipped, it does not fit the classic frame the program holds
    ErrorFrame, // an error frame: skipped and counted, the program holds no such entry
    Bad,        // not readable; the reason says why
};

// Reads the lines of one trace format. Parse fills `record` for a frame and sets `reason`
// (a fixed text) for a bad line.
class TLineParser {
public:
    virtual ~TLineParser() = default;
    virtual TLineKind Parse(std::string_view line, TLogRecord& record, const char*& reason) = 0;
    // Called at the end of the file: a reason when the file as a whole was wrong (for
    // example an ASC file without its header), else null.
    virtual const char* Finish() { return nullptr; }
};

struct TReaderCounts {
    uint64_t Frames = 0;
    uint64_t BadLines = 0;
    uint64_t CanFdSkipped = 0;
    uint64_t Ignored = 0;     // headers, comments, events, records of other kinds
    uint64_t ErrorFrames = 0; // error frames the file holds, skipped
};

enum class TReadStatus {
    Frame,   // `record` holds the next frame
    BadLine, // a line was skipped; ProblemLine() and ProblemReason() say which and why
    End,     // no more lines; Empty() says whether the file had no byte at all
    Error,   // reading failed; Error() holds the errno value
};

// A streaming trace reader: one frame at a time through buffers made once, so a file of any
// size is read in bounded memory. A record that cannot be read is reported with its position
// and skipped; the records after it are read on. Text formats read line by line
// (TLineLogReader); binary formats read their own records and say where a problem is as a
// byte offset (PositionUnit).
//
//   auto reader = MakeLogReader(TLogFormat::Asc, OpenFileSource(path, error));
//   TLogRecord record;
//   for (;;) {
//       auto status = reader->Next(record);
//       if (status == TReadStatus::Frame) ...;
//       else if (status == TReadStatus::BadLine) report(reader->ProblemLine(), ...);
//       else break;
//   }
class TLogReader {
public:
    virtual ~TLogReader() = default;

    virtual TReadStatus Next(TLogRecord& record) = 0;

    // Where the last problem is: its line, or its byte offset in a binary file (from 0); 0
    // for a problem of the whole text file.
    uint64_t ProblemLine() const { return BadLineNumber; }
    const char* ProblemReason() const { return BadReason; }
    virtual int Error() const = 0;
    virtual bool Empty() const = 0;
    // How far the read has come: lines, or bytes of a binary file, or rows of a database.
    virtual uint64_t LinesRead() const = 0;
    // What ProblemLine and LinesRead count: "line", "byte" or "row".
    virtual const char* PositionUnit() const { return "line"; }
    const TReaderCounts& Counts() const { return Totals; }

protected:
    // Counts a bad record at `position` and says why; for Next to return BadLine.
    TReadStatus Bad(uint64_t position, const char* reason) {
        ++Totals.BadLines;
        BadLineNumber = position;
        BadReason = reason;
        return TReadStatus::BadLine;
    }

    uint64_t BadLineNumber = 0;
    const char* BadReason = "";
    TReaderCounts Totals;
};

// The reader of a text format: lines from the source, each one given to the format's parser.
class TLineLogReader : public TLogReader {
public:
    TLineLogReader(std::unique_ptr<TLineParser> parser, std::unique_ptr<TByteSource> source,
                   std::size_t maxLineChars = TLineSource::DefaultMaxLineChars);

    TReadStatus Next(TLogRecord& record) override;
    int Error() const override { return Lines.Error(); }
    bool Empty() const override { return Lines.BytesRead() == 0; }
    uint64_t LinesRead() const override { return Lines.LineNumber(); }

private:
    std::unique_ptr<TLineParser> Parser;
    TLineSource Lines;
    bool Finished = false;
};

// A reader of the given format (see log_formats.h); null for a format that is not read or
// not read from a stream of bytes (SQLite: OpenLogReader).
std::unique_ptr<TLogReader> MakeLogReader(TLogFormat format, std::unique_ptr<TByteSource> source);
