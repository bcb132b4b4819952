#pragma once

#include "logfiles/line_source.h"
#include "logfiles/log_record.h"

#include <cstdint>
#include <memory>
#include <string_view>

// What one line of a trace file is to its format's parser.
enum class TLineKind {
    Frame,   // a classic CAN frame, in the record
    Ignored, // header, comment, blank line, an event that is not a frame (error frame, ...)
    CanFd,   // a CAN FD frame: skipped, it does not fit the classic frame the program holds
    Bad,     // not readable; the reason says why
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
    uint64_t Ignored = 0;
};

enum class TReadStatus {
    Frame,   // `record` holds the next frame
    BadLine, // a line was skipped; ProblemLine() and ProblemReason() say which and why
    End,     // no more lines; Empty() says whether the file had no byte at all
    Error,   // reading failed; Error() holds the errno value
};

// A streaming trace reader: one line at a time through a buffer made once, so a file of any
// size is read in bounded memory. A line that cannot be read is reported and skipped; the
// lines after it are read on.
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
    TLogReader(std::unique_ptr<TLineParser> parser, std::unique_ptr<TByteSource> source,
               std::size_t maxLineChars = TLineSource::DefaultMaxLineChars);

    TReadStatus Next(TLogRecord& record);

    uint64_t ProblemLine() const { return BadLineNumber; } // 0 for a problem of the whole file
    const char* ProblemReason() const { return BadReason; }
    int Error() const { return Lines.Error(); }
    bool Empty() const { return Lines.BytesRead() == 0; }
    uint64_t LinesRead() const { return Lines.LineNumber(); }
    const TReaderCounts& Counts() const { return Totals; }

private:
    std::unique_ptr<TLineParser> Parser;
    TLineSource Lines;
    uint64_t BadLineNumber = 0;
    const char* BadReason = "";
    bool Finished = false;
    TReaderCounts Totals;
};

// A reader of the given format: candump log, Vector ASC or CSV; null for the others (JSON
// lines are written only).
std::unique_ptr<TLogReader> MakeLogReader(TLogFormat format, std::unique_ptr<TByteSource> source);
