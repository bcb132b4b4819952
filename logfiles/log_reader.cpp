#include "logfiles/log_reader.h"

#include "logfiles/log_formats.h"
#include "logfiles/text_fields.h"

TLogReader::TLogReader(std::unique_ptr<TLineParser> parser, std::unique_ptr<TByteSource> source,
                       std::size_t maxLineChars)
    : Parser(std::move(parser)), Lines(std::move(source), maxLineChars) {}

TReadStatus TLogReader::Next(TLogRecord& record) {
    for (;;) {
        std::string_view line;
        switch (Lines.Next(line)) {
        case TLineSource::TResult::Error:
            return TReadStatus::Error;
        case TLineSource::TResult::End:
            if (!Finished) {
                Finished = true;
                if (const char* reason = Parser->Finish()) {
                    BadLineNumber = 0;
                    BadReason = reason;
                    return TReadStatus::BadLine;
                }
            }
            return TReadStatus::End;
        case TLineSource::TResult::TooLong:
            ++Totals.BadLines;
            BadLineNumber = Lines.LineNumber();
            BadReason = "line too long (not a trace line); skipped to its end";
            return TReadStatus::BadLine;
        case TLineSource::TResult::Line:
            break;
        }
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
        case TLineKind::Bad:
            ++Totals.BadLines;
            BadLineNumber = Lines.LineNumber();
            BadReason = text_fields::HoldsBinary(line) ? "binary data, not text" : reason;
            return TReadStatus::BadLine;
        }
    }
}

std::unique_ptr<TLogReader> MakeLogReader(TLogFormat format, std::unique_ptr<TByteSource> source) {
    const TLogFormatInfo* info = FindLogFormat(format);
    if (!info || !info->MakeParser)
        return nullptr;
    return std::make_unique<TLogReader>(info->MakeParser(), std::move(source));
}
