// The trace readers fed any bytes: the first byte picks the format (candump log, ASC, CSV,
// or ASC frame lines after a header the target adds), the rest is the file. Every frame a
// reader gives must fit classic CAN, every bad line must name a line that was read, and every
// frame written back in the same format must read back to the same frame, time and (where the
// format keeps it) direction. In ASC, a line whose channel, identifier, direction and frame
// type all read is a frame or a bad line, and one with exactly one of them damaged is a bad
// line: never silently taken for an event.
#include "logfiles/byte_stream.h"
#include "logfiles/log_reader.h"
#include "logfiles/log_writer.h"
#include "logfiles/text_fields.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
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

bool SameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// How many of an ASC line's four frame fields read as such: -1 for a line that is no frame
// line at all (no time first, a CAN FD line, the request before a sent frame, too long).
int AscFrameFieldsRead(std::string_view line, int& base) {
    using namespace text_fields;
    if (line.size() > 4000)
        return -1;
    std::string_view rest = line;
    const std::string_view first = NextWord(rest);
    int64_t seconds = 0;
    int32_t micro = 0;
    if (!ScanTime(first, seconds, micro)) {
        if (SameNoCase(first, "base")) {
            const std::string_view word = NextWord(rest);
            base = SameNoCase(word, "hex") ? 16 : SameNoCase(word, "dec") ? 10 : base;
        }
        return -1;
    }
    const std::string_view channel = NextWord(rest);
    std::string_view id = NextWord(rest);
    const std::string_view direction = NextWord(rest);
    const std::string_view type = NextWord(rest);
    if (SameNoCase(channel, "CANFD") || direction == "TxRq")
        return -1;
    uint32_t value = 0;
    int read = ScanDecimal(channel, value) ? 1 : 0;
    if (!id.empty() && (id.back() == 'x' || id.back() == 'X'))
        id.remove_suffix(1);
    read += (base == 16 ? ScanHex(id, value) : ScanDecimal(id, value)) ? 1 : 0;
    read += direction == "Rx" || direction == "Tx" ? 1 : 0;
    read += type == "d" || type == "D" || type == "r" || type == "R" ? 1 : 0;
    return read;
}

// Checks the ASC frame-line rule over every line of `text`, given the line numbers of the
// frames and bad lines the reader gave.
void CheckAscFrameLines(const std::string& text, const std::set<uint64_t>& frameLines,
                        const std::set<uint64_t>& badLines) {
    int base = 16;
    uint64_t number = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const int read = AscFrameFieldsRead(line, base);
        if (read == 4)
            Check(frameLines.count(number) + badLines.count(number) == 1,
                  "an ASC frame line was neither a frame nor a bad line");
        if (read == 3)
            Check(badLines.count(number) == 1,
                  "an ASC frame line with one damaged field was not a bad line");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const TLogFormat formats[] = {TLogFormat::Candump, TLogFormat::Asc, TLogFormat::Csv,
                                  TLogFormat::Asc};
    const TLogFormat format = formats[data[0] % 4];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 4 == 3)
        text = "date Tue Nov 14 10:13:20.123 pm 2023\nbase hex  timestamps absolute\n" + text;

    auto reader = MakeLogReader(format, std::make_unique<TMemorySource>(text));
    std::vector<TLogRecord> frames;
    std::set<uint64_t> frameLines;
    std::set<uint64_t> badLines;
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
            badLines.insert(reader->ProblemLine());
            continue;
        }
        Check(FitsClassicCan(record), "a frame read does not fit classic CAN");
        frames.push_back(record);
        frameLines.insert(reader->LinesRead());
    }
    Check(reader->Counts().Frames == frames.size(), "frame count differs from the frames given");
    if (format == TLogFormat::Asc)
        CheckAscFrameLines(text, frameLines, badLines);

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
