/*
 * Turns lines into records for the text formats. Next takes lines from the line source, gives each
 * to the parser, and loops over those that hold no classic frame, only counting them, until there
 * is a frame, a problem or the end.
 */
#include "logfiles/log_reader.h"

#include "logfiles/text_fields.h"

TLineLogReader::TLineLogReader(std::unique_ptr<TLineParser> parser,
                               std::unique_ptr<TByteSource> source, std::size_t maxLineChars)
    : Parser(std::move(parser)), Lines(std::move(source), maxLineChars) {}

TReadStatus TLineLogReader::Next(TLogRecord& record) {
    for (;;) {
        std::string_view line;
        switch (Lines.Next(line)) {
        case TLineSource::TResult::Error:
            return TReadStatus::Error;
        case TLineSource::TResult::End:
            // Finish runs once: its problem is reported first, and the following call returns End.
            if (!Finished) {
                Finished = true;
                if (const char* reason = Parser->Finish()) {
                    // Position 0 stands for the whole file. Bad() is not used, so BadLines does
                    // not count this problem.
                    BadLineNumber = 0;
                    BadReason = reason;
                    return TReadStatus::BadLine;
                }
            }
            return TReadStatus::End;
        case TLineSource::TResult::TooLong:
            return Bad(Lines.LineNumber(), "line too long (not a trace line); skipped to its end");
        case TLineSource::TResult::Line:
            break;
        }
        // Used when the parser returns Bad without setting a reason.
        const char* reason = "not readable";
        switch (Parser->Parse(line, record, reason)) {
        case TLineKind::Frame:
            ++Totals.Frames;
            return TReadStatus::Frame;
        case TLineKind::Ignored:
            ++Totals.Ignored;
            continue;
        case TLineKind::CanFd:
            ++Totals.CanFdSkipped;
            continue;
        case TLineKind::ErrorFrame:
            ++Totals.ErrorFrames;
            continue;
        case TLineKind::Bad:
            return Bad(Lines.LineNumber(),
                       text_fields::HoldsBinary(line) ? "binary data, not text" : reason);
        }
    }
}
