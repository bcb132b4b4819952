// Trace files: frames per second written and read in each format on one core. Writing goes
// through the whole writer (formatting, buffer, compression, sink) into a sink that only
// counts bytes; reading goes through the reader from memory, so the figures are the formats'
// own cost, not the disk's. SQLite writes and reads a real database in /tmp. A BLF file of ten
// million frames is converted to pcap to show that memory stays flat whatever the length.
#include "logfiles/byte_stream.h"
#include "logfiles/log_formats.h"

#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Frames = 100000;

// A realistic mix: mostly 8-byte data frames, some shorter, a few remote, 11- and 29-bit.
std::vector<TLogRecord> MakeRecords() {
    // The fixed seed gives every format the same frames, so their figures can be set against each
    // other.
    std::mt19937 rng(21);
    std::vector<TLogRecord> records(Frames);
    int64_t micros = 1700000000LL * 1000000;
    for (auto& r : records) {
        r.Frame.IsStandard = rng() % 4 != 0;
        // The mask depends on IsStandard, which must therefore be drawn first: 0x7FF keeps 11
        // bits, 0x1FFFFFFF keeps 29.
        r.Frame.Id = rng() & (r.Frame.IsStandard ? 0x7FFu : 0x1FFFFFFFu);
        r.Frame.IsRequest = rng() % 20 == 0;
        // One frame in three gets a random length from 0 to 8, the rest get 8.
        r.Frame.Dlc = rng() % 3 == 0 ? static_cast<int32_t>(rng() % 9) : 8;
        for (auto& b : r.Frame.Data)
            b = static_cast<uint8_t>(rng());
        // Steps of 100 to 999 microseconds keep the times strictly rising.
        micros += 100 + rng() % 900;
        // One running count is split into the two fields: 1700000000000550 becomes 1700000000
        // seconds and 550 microseconds, so the second part stays below a million.
        r.Seconds = micros / 1000000;
        r.Microseconds = static_cast<int32_t>(micros % 1000000);
        r.Direction = rng() % 4 == 0 ? TDirection::Tx : TDirection::Rx;
        r.Interface = "COM3";
    }
    return records;
}

// The records are built on the first call and shared by all benchmarks from then on. They are
// const, so no benchmark can change the input of the next.
const std::vector<TLogRecord>& Records() {
    static const std::vector<TLogRecord> records = MakeRecords();
    return records;
}

void Write(benchmark::State& state, TLogFormat format) {
    const auto& records = Records();
    // SetBytesProcessed wants the total over all passes, so the counter lives outside the loop and
    // each pass's new sink is given the same one.
    uint64_t bytes = 0;
    for (auto _ : state) {
        auto writer = MakeLogWriter(format, std::make_unique<bench::TCountingSink>(bytes));
        for (const auto& r : records)
            writer->Write(r);
        // Closing belongs to the timed work, because data still held in the writer's buffer has to
        // be formatted, compressed and passed on too.
        writer->Close();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["frames_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * Frames, benchmark::Counter::kIsRate);
}

// The records are encoded once before the timed loop, then each pass decodes the same text with a
// fresh reader.
void Read(benchmark::State& state, TLogFormat format) {
    std::string text;
    {
        // The block ends the writer's life before text is read, so the readers see a finished
        // file.
        auto writer = MakeLogWriter(format, std::make_unique<TStringSink>(text));
        for (const auto& r : Records())
            writer->Write(r);
        writer->Close();
    }
    uint64_t frames = 0;
    for (auto _ : state) {
        auto reader = MakeLogReader(format, std::make_unique<TMemorySource>(text));
        TLogRecord record;
        // The loop stops at the first status that is not a frame, whether that is the end or an
        // error. The count check below tells the two apart.
        while (reader->Next(record) == TReadStatus::Frame)
            ++frames;
    }
    // Each pass must give back every frame written: ten passes have to add up to 1,000,000.
    // Otherwise a reader that stopped early would look fast.
    if (frames != static_cast<uint64_t>(state.iterations()) * Frames)
        state.SkipWithError("frames lost while reading");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// BENCHMARK registers a function that takes only the state, so each format has a small wrapper
// that fixes the format argument.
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

void BM_WriteBlf(benchmark::State& state) {
    Write(state, TLogFormat::Blf);
}
void BM_ReadBlf(benchmark::State& state) {
    Read(state, TLogFormat::Blf);
}
void BM_WriteTrc(benchmark::State& state) {
    Write(state, TLogFormat::Trc);
}
void BM_ReadTrc(benchmark::State& state) {
    Read(state, TLogFormat::Trc);
}
void BM_WritePcap(benchmark::State& state) {
    Write(state, TLogFormat::Pcap);
}
void BM_ReadPcap(benchmark::State& state) {
    Read(state, TLogFormat::Pcap);
}
void BM_WritePcapng(benchmark::State& state) {
    Write(state, TLogFormat::Pcapng);
}
void BM_ReadPcapng(benchmark::State& state) {
    Read(state, TLogFormat::Pcapng);
}

// The process id in the name keeps two runs at the same time from using each other's files.
std::string TempPath(const char* name) {
    return "/tmp/pelmora_bench_" + std::to_string(::getpid()) + "_" + name;
}

void BM_WriteSqlite(benchmark::State& state) {
    const std::string path = TempPath("write.db");
    for (auto _ : state) {
        int error = 0;
        auto writer = CreateLogWriter(TLogFormat::Sqlite, path, false, error);
        if (!writer) {
            state.SkipWithError("cannot create the database");
            // Leaving with break and not return lets the file be removed below.
            break;
        }
        for (const auto& r : Records())
            writer->Write(r);
        writer->Close();
    }
    std::remove(path.c_str());
    // Only frames are reported here: the writer opens the path itself, so there is no counting
    // sink to give a number of bytes.
    state.counters["frames_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * Frames, benchmark::Counter::kIsRate);
}

void BM_ReadSqlite(benchmark::State& state) {
    const std::string path = TempPath("read.db");
    int error = 0;
    {
        // The database is written once, outside the timing, and the writer is closed and destroyed
        // before a reader opens the file.
        auto writer = CreateLogWriter(TLogFormat::Sqlite, path, false, error);
        for (const auto& r : Records())
            writer->Write(r);
        writer->Close();
    }
    uint64_t frames = 0;
    for (auto _ : state) {
        // Opening the database is part of each timed pass.
        auto reader = OpenLogReader(TLogFormat::Sqlite, path, false, error);
        TLogRecord record;
        while (reader->Next(record) == TReadStatus::Frame)
            ++frames;
    }
    std::remove(path.c_str());
    if (frames != static_cast<uint64_t>(state.iterations()) * Frames)
        state.SkipWithError("frames lost while reading");
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// A figure of /proc/self/status in kB ("VmRSS:", "VmHWM:").
double StatusKb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The key must start the line and includes the colon. For "VmRSS:   12345 kB", stod skips
        // the blanks after the key and stops at the unit, giving 12345. A key that is not found
        // gives 0.
        if (line.compare(0, key.size(), key) == 0)
            return std::stod(line.substr(key.size()));
    }
    return 0;
}

// Ten million frames written to a BLF file, then the file converted to pcap (into a sink that
// counts): the peak of resident memory during the conversion less the memory before it.
void BM_ConvertLargeBlf(benchmark::State& state) {
    constexpr uint64_t LargeFrames = 10'000'000;
    const std::string path = TempPath("large.blf");
    int error = 0;
    {
        auto writer = CreateLogWriter(TLogFormat::Blf, path, false, error);
        const auto& records = Records();
        TLogRecord r;
        for (uint64_t i = 0; i < LargeFrames; ++i) {
            // The 100,000 shared records are gone through 100 times, so the input itself takes
            // little memory.
            r = records[i % records.size()];
            // The records' own times would jump back at each new round, so every frame gets a
            // fresh one, 100 microseconds after the last. Frame 10,000 lies one second after the
            // start, and the whole file spans 1,000 seconds.
            const int64_t micros = 1700000000LL * 1000000 + static_cast<int64_t>(i) * 100;
            r.Seconds = micros / 1000000;
            r.Microseconds = static_cast<int32_t>(micros % 1000000);
            writer->Write(r);
        }
        writer->Close();
    }
    double growthMb = 0;
    uint64_t frames = 0;
    for (auto _ : state) {
        // Without the reset, VmHWM would still hold the peak of writing the file or of an earlier
        // benchmark. The temporary stream closes at the end of the statement, so the reset has
        // taken place before VmRSS is read.
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from now
        const double before = StatusKb("VmRSS:");
        uint64_t bytes = 0;
        // Reader and writer are made after the first memory reading, so their buffers count as
        // growth.
        auto reader = OpenLogReader(TLogFormat::Blf, path, false, error);
        auto writer = MakeLogWriter(TLogFormat::Pcap, std::make_unique<bench::TCountingSink>(bytes));
        TLogRecord record;
        // One record is reused for each frame and nothing is collected, so this loop adds no
        // memory that grows with the file.
        while (reader->Next(record) == TReadStatus::Frame) {
            writer->Write(record);
            ++frames;
        }
        writer->Close();
        growthMb = (StatusKb("VmHWM:") - before) / 1024;
    }
    std::remove(path.c_str());
    if (frames != static_cast<uint64_t>(state.iterations()) * LargeFrames)
        state.SkipWithError("frames lost while converting");
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["rss_growth_mb"] = growthMb;
}

// A wrapper runs only if it is registered here. Without Iterations the library chooses the number
// of passes, which is why the checks above multiply by state.iterations().
BENCHMARK(BM_WriteBlf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBlf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteTrc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTrc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePcap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPcap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePcapng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPcapng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSqlite)->Unit(benchmark::kMillisecond);
// The count is fixed at one because the library would otherwise call the function again with more
// passes while it looks for a steady time, writing the large file anew each time.
BENCHMARK(BM_ConvertLargeBlf)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WriteCandump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteAsc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteJsonLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCandump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAsc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCsv)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
