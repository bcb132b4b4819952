// The trace readers fed any bytes: the first byte picks the format (candump log, ASC, CSV),
// the rest is the file. Every frame a reader gives must fit classic CAN, every bad line
// must name a line that was read, and every frame written back in the same format must read
// back to the same frame, time and (where the format keeps it) direction.
#include "logfiles/byte_stream.h"
#include "logfiles/log_reader.h"
#include "logfiles/log_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Check(bool ok, const char* what) {
    if (ok)
        return;
    std::fprintf(stderr, "logfiles reader: %s\n", what);
    std::abort();
}

bool SameFrame(const TLogRecord& a, const TLogRecord& b, bool direction) {
    if (a.Frame.Id != b.Frame.Id || a.Frame.IsStandard != b.Frame.IsStandard ||
        a.Frame.IsRequest != b.Frame.IsRequest || a.Frame.Dlc != b.Frame.Dlc ||
        a.Seconds != b.Seconds || a.Microseconds != b.Microseconds)
        return false;
    if (direction && a.Direction != b.Direction)
        return false;
    for (int i = 0; !a.Frame.IsRequest && i < a.Frame.Dlc; ++i) {
        if (a.Frame.Data[i] != b.Frame.Data[i])
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const TLogFormat formats[] = {TLogFormat::Candump, TLogFormat::Asc, TLogFormat::Csv};
    const TLogFormat format = formats[data[0] % 3];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    auto reader = MakeLogReader(format, std::make_unique<TMemorySource>(text));
    std::vector<TLogRecord> frames;
    TLogRecord record;
    for (;;) {
        const TReadStatus status = reader->Next(record);
        if (status == TReadStatus::End)
            break;
        Check(status != TReadStatus::Error, "a memory source cannot fail");
        if (status == TReadStatus::BadLine) {
            Check(reader->ProblemLine() <= reader->LinesRead(), "bad line after the last read");
            Check(reader->ProblemReason() != nullptr && *reader->ProblemReason() != '\0',
                  "bad line without a reason");
            continue;
        }
        Check(FitsClassicCan(record), "a frame read does not fit classic CAN");
        frames.push_back(record);
    }
    Check(reader->Counts().Frames == frames.size(), "frame count differs from the frames given");

    // ASC times before the file's date are clamped, so only frames in order are compared.
    std::string written;
    auto writer = MakeLogWriter(format, std::make_unique<TStringSink>(written));
    for (const auto& r : frames)
        Check(writer->Write(r) == 0, "writing to a string failed");
    Check(writer->Close() == 0, "closing a string writer failed");
    Check(writer->Counts().FramesSkipped == 0, "a frame read was not written");

    auto again = MakeLogReader(format, std::make_unique<TMemorySource>(written));
    std::size_t n = 0;
    bool ordered = true;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        if (frames[i].Seconds < frames[0].Seconds ||
            (frames[i].Seconds == frames[0].Seconds &&
             frames[i].Microseconds / 1000 < frames[0].Microseconds / 1000))
            ordered = false;
    }
    for (;;) {
        const TReadStatus status = again->Next(record);
        if (status == TReadStatus::End)
            break;
        Check(status == TReadStatus::Frame, "a line we wrote does not read back");
        Check(n < frames.size(), "more frames read back than written");
        if (format != TLogFormat::Asc || ordered)
            Check(SameFrame(frames[n], record, format != TLogFormat::Candump),
                  "a frame read back differs");
        ++n;
    }
    Check(n == frames.size(), "fewer frames read back than written");
    return 0;
}
