// What the fuzz targets of the BLF, TRC and pcap readers share: the reader of a format fed
// any bytes must give only frames that fit classic CAN, report every problem with a position
// it has read up to and a reason, count what it gives, and every frame written back (in
// `writeBack`) must read back to the same frame, time and, where both formats keep it,
// direction. Times are compared when no frame is earlier than the first (the formats that
// count times from their first frame clamp earlier ones).
#pragma once

#include "logfiles/blf_format.h"
#include "logfiles/byte_stream.h"
#include "logfiles/log_formats.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace trace_format_fuzz {

inline void Check(bool ok, const char* what) {
    if (ok)
        return;
    std::fprintf(stderr, "trace format reader: %s\n", what);
    std::abort();
}

inline int64_t Micros(const TLogRecord& r) {
    return r.Seconds * 1000000 + r.Microseconds;
}

inline void Run(TLogFormat format, TLogFormat writeBack, const uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    auto reader = MakeLogReader(format, std::make_unique<TMemorySource>(bytes));
    std::vector<TLogRecord> frames;
    TLogRecord record;
    for (;;) {
        const TReadStatus status = reader->Next(record);
        if (status == TReadStatus::End)
            break;
        Check(status != TReadStatus::Error, "a memory source cannot fail");
        if (status == TReadStatus::BadLine) {
            Check(reader->ProblemLine() <= reader->LinesRead(), "a problem past the read");
            Check(reader->ProblemReason() != nullptr && *reader->ProblemReason() != '\0',
                  "a problem without a reason");
            continue;
        }
        Check(FitsClassicCan(record), "a frame read does not fit classic CAN");
        frames.push_back(record);
    }
    Check(reader->Counts().Frames == frames.size(), "frame count differs from the frames given");

    // BLF counts nanoseconds from its first frame's millisecond in 64 bits (584 years) and
    // its header's years end in 9999: a frame later than either is not written. Every other
    // frame must be.
    std::vector<TLogRecord> held;
    for (const auto& r : frames) {
        const int64_t sinceStartUs = Micros(r) - Micros(frames[0]) / 1000 * 1000;
        if (writeBack != TLogFormat::Blf ||
            (r.Seconds <= TBlfWriter::LastSeconds &&
             sinceStartUs <= static_cast<int64_t>(UINT64_MAX / 1000)))
            held.push_back(r);
    }
    std::string written;
    auto writer = MakeLogWriter(writeBack, std::make_unique<TStringSink>(written));
    for (const auto& r : frames)
        Check(writer->Write(r) == 0, "writing to a string failed");
    Check(writer->Close() == 0, "closing a string writer failed");
    Check(writer->Counts().FramesSkipped == frames.size() - held.size(),
          "a frame read was not written");
    frames = held;

    bool ordered = true;
    for (const auto& r : frames)
        ordered = ordered && Micros(r) / 1000 >= Micros(frames[0]) / 1000;
    const bool direction =
        FindLogFormat(format)->CarriesDirection && FindLogFormat(writeBack)->CarriesDirection;
    auto again = MakeLogReader(writeBack, std::make_unique<TMemorySource>(written));
    std::size_t n = 0;
    for (;;) {
        const TReadStatus status = again->Next(record);
        if (status == TReadStatus::End)
            break;
        Check(status == TReadStatus::Frame, "a record we wrote does not read back");
        Check(n < frames.size(), "more frames read back than written");
        const TLogRecord& w = frames[n];
        Check(record.Frame.Id == w.Frame.Id && record.Frame.IsStandard == w.Frame.IsStandard &&
                  record.Frame.IsRequest == w.Frame.IsRequest && record.Frame.Dlc == w.Frame.Dlc,
              "a frame read back differs");
        for (int b = 0; !w.Frame.IsRequest && b < w.Frame.Dlc; ++b)
            Check(record.Frame.Data[b] == w.Frame.Data[b], "data read back differs");
        if (ordered)
            Check(Micros(record) == Micros(w), "a time read back differs");
        if (direction)
            Check(record.Direction == w.Direction, "a direction read back differs");
        ++n;
    }
    Check(n == frames.size(), "fewer frames read back than written");
}

} // namespace trace_format_fuzz
