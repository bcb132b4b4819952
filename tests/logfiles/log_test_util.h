#pragma once

#include "logfiles/byte_stream.h"
#include "logfiles/log_reader.h"
#include "logfiles/log_writer.h"

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Records covering what the formats must keep: 11- and 29-bit identifiers at their limits,
// remote frames with and without a length, every length 0..8, both directions, times with
// every microsecond digit used. The same seed gives the same records.
inline std::vector<TLogRecord> MakeRecords(int count, uint32_t seed = 1) {
    std::mt19937 rng(seed);
    std::vector<TLogRecord> records;
    int64_t micros = 1700000000LL * 1000000 + 123456;
    const uint32_t edgeIds[] = {0x000, 0x7FF, 0x1FFFFFFF, 0x00000001};
    for (int i = 0; i < count; ++i) {
        TLogRecord r;
        r.Frame.IsStandard = rng() % 2 == 0;
        r.Frame.Id = i < 4 ? edgeIds[i] : rng() & (r.Frame.IsStandard ? 0x7FFu : 0x1FFFFFFFu);
        if (i < 4)
            r.Frame.IsStandard = edgeIds[i] <= 0x7FF && i != 3;
        r.Frame.IsRequest = rng() % 5 == 0;
        r.Frame.Dlc = static_cast<int32_t>(i % 9);
        if (!r.Frame.IsRequest) {
            for (int b = 0; b < r.Frame.Dlc; ++b)
                r.Frame.Data[b] = static_cast<uint8_t>(rng());
        }
        micros += 1 + rng() % 300000;
        r.Seconds = micros / 1000000;
        r.Microseconds = static_cast<int32_t>(micros % 1000000);
        r.Frame.TimeStamp = static_cast<uint32_t>(r.Seconds * 1000 + r.Microseconds / 1000);
        r.Direction = rng() % 3 == 0 ? TDirection::Tx : TDirection::Rx;
        r.Interface = "COM3";
        records.push_back(r);
    }
    return records;
}

// The records written in the format, as text.
inline std::string WriteAll(TLogFormat format, const std::vector<TLogRecord>& records) {
    std::string text;
    auto writer = MakeLogWriter(format, std::make_unique<TStringSink>(text));
    for (const auto& r : records)
        writer->Write(r);
    writer->Close();
    return text;
}

// A sink that keeps what its first `okWrites` writes hand it and fails after them, as a
// file on a disk that fills up does once it has cut back the write it took only in part.
class TFillingSink : public TByteSink {
public:
    explicit TFillingSink(int okWrites) : Left(okWrites) {}
    int Write(const char* data, std::size_t size) override {
        if (Left-- <= 0)
            return ENOSPC;
        Text.append(data, size);
        return 0;
    }
    int Left;
    std::string Text;
};

struct TReadBack {
    std::vector<TLogRecord> Records;
    std::vector<std::pair<uint64_t, std::string>> Problems; // line, reason
    TReaderCounts Counts;
    bool Empty = false;
};

// Every frame and every problem `reader` finds, up to its end or a read error.
inline TReadBack ReadBackAll(TLogReader& reader) {
    TReadBack back;
    TLogRecord r;
    for (;;) {
        const TReadStatus s = reader.Next(r);
        if (s == TReadStatus::Frame)
            back.Records.push_back(r);
        else if (s == TReadStatus::BadLine)
            back.Problems.emplace_back(reader.ProblemLine(), reader.ProblemReason());
        else
            break;
    }
    back.Counts = reader.Counts();
    back.Empty = reader.Empty();
    return back;
}

// Every frame and every problem the format's reader finds in the text.
inline TReadBack ReadAll(TLogFormat format, const std::string& text) {
    return ReadBackAll(*MakeLogReader(format, std::make_unique<TMemorySource>(text)));
}
