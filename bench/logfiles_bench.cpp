// Trace files: frames per second written and read in each format on one core. Writing goes
// through the whole writer (formatting, buffer, sink) into a sink that only counts bytes;
// reading goes through the line splitter and parser from memory, so the figures are the
// formats' own cost, not the disk's.
#include "logfiles/byte_stream.h"
#include "logfiles/log_reader.h"
#include "logfiles/log_writer.h"

#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

constexpr int Frames = 100000;

// A realistic mix: mostly 8-byte data frames, some shorter, a few remote, 11- and 29-bit.
std::vector<TLogRecord> MakeRecords() {
    std::mt19937 rng(21);
    std::vector<TLogRecord> records(Frames);
    int64_t micros = 1700000000LL * 1000000;
    for (auto& r : records) {
        r.Frame.IsStandard = rng() % 4 != 0;
        r.Frame.Id = rng() & (r.Frame.IsStandard ? 0x7FFu : 0x1FFFFFFFu);
        r.Frame.IsRequest = rng() % 20 == 0;
        r.Frame.Dlc = rng() % 3 == 0 ? static_cast<int32_t>(rng() % 9) : 8;
        for (auto& b : r.Frame.Data)
            b = static_cast<uint8_t>(rng());
        micros += 100 + rng() % 900;
        r.Seconds = micros / 1000000;
        r.Microseconds = static_cast<int32_t>(micros % 1000000);
        r.Direction = rng() % 4 == 0 ? TDirection::Tx : TDirection::Rx;
        r.Interface = "COM3";
    }
    return records;
}

const std::vector<TLogRecord>& Records() {
    static const std::vector<TLogRecord> records = MakeRecords();
    return records;
}

void Write(benchmark::State& state, TLogFormat format) {
    const auto& records = Records();
    uint64_t bytes = 0;
    for (auto _ : state) {
        auto writer = MakeLogWriter(format, std::make_unique<bench::TCountingSink>(bytes));
        for (const auto& r : records)
            writer->Write(r);
        writer->Close();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["frames_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * Frames, benchmark::Counter::kIsRate);
}

void Read(benchmark::State& state, TLogFormat format) {
    std::string text;
    {
        auto writer = MakeLogWriter(format, std::make_unique<TStringSink>(text));
        for (const auto& r : Records())
            writer->Write(r);
        writer->Close();
    }
    uint64_t frames = 0;
    for (auto _ : state) {
        auto reader = MakeLogReader(format, std::make_unique<TMemorySource>(text));
        TLogRecord record;
        while (reader->Next(record) == TReadStatus::Frame)
            ++frames;
    }
    if (frames != static_cast<uint64_t>(state.iterations()) * Frames)
        state.SkipWithError("frames lost while reading");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_WriteCandump(benchmark::State& state) {
    Write(state, TLogFormat::Candump);
}
void BM_WriteAsc(benchmark::State& state) {
    Write(state, TLogFormat::Asc);
}
void BM_WriteCsv(benchmark::State& state) {
    Write(state, TLogFormat::Csv);
}
void BM_WriteJsonLines(benchmark::State& state) {
    Write(state, TLogFormat::JsonLines);
}
void BM_ReadCandump(benchmark::State& state) {
    Read(state, TLogFormat::Candump);
}
void BM_ReadAsc(benchmark::State& state) {
    Read(state, TLogFormat::Asc);
}
void BM_ReadCsv(benchmark::State& state) {
    Read(state, TLogFormat::Csv);
}

BENCHMARK(BM_WriteCandump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteAsc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteJsonLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCandump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAsc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCsv)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
