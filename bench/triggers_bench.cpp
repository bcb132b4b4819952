// Triggers and signal tables: the cost of a trigger of 10 conditions per frame, the
// pre-trigger ring's memory per frame held, and signal CSV rows per second from a trace file
// of 10 million frames, with the memory the conversion grows by.
#include "dbc/dbc_reader.h"
#include "logfiles/byte_stream.h"
#include "logfiles/log_reader.h"
#include "logfiles/log_writer.h"
#include "signals/signal_table.h"
#include "triggers/pre_trigger_ring.h"
#include "triggers/trigger_expression.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The identifiers are decimal here: 256 is 0x100 and 512 is 0x200, the two that MakeFrames gives
// to a sixteenth of its frames. Both messages have a signal named Counter, so the trigger text has
// to write Engine.Counter to pick one.
const char* const Dbc = R"(VERSION ""
BU_: ECU
BO_ 256 Engine: 8 ECU
 SG_ EngineSpeed : 0|16@1+ (0.25,0) [0|16383.75] "rpm" ECU
 SG_ Counter : 16|8@1+ (1,0) [0|255] "" ECU
BO_ 512 Gearbox: 8 ECU
 SG_ Gear : 0|4@1+ (1,0) [0|15] "" ECU
 SG_ Brake : 4|1@1+ (1,0) [0|1] "" ECU
 SG_ Counter : 8|8@1+ (1,0) [0|255] "" ECU
 SG_ Temperature : 16|8@1- (0.5,-10) [-74|53.5] "degC" ECU
)";

std::shared_ptr<const TSignalDatabases> Databases() {
    auto databases = std::make_shared<TSignalDatabases>();
    databases->Add(dbc::ReadDbcText(Dbc, "bench.dbc").Database, "bench.dbc");
    return databases;
}

// Frames of the two messages and of 30 others, random data.
std::vector<TCanFrame> MakeFrames(std::size_t count) {
    // The seed is fixed, so each run measures the same frames and results stay comparable.
    std::mt19937_64 rng(11);
    std::vector<TCanFrame> frames(count);
    for (TCanFrame& frame : frames) {
        // Picks 0 and 1 select the two DBC messages; picks 2 to 31 give the 30 identifiers 0x302
        // to 0x31F, which the DBC does not describe.
        const unsigned pick = rng() % 32;
        frame.Id = pick == 0 ? 0x100u : pick == 1 ? 0x200u : 0x300u + pick;
        frame.IsStandard = true;
        frame.Dlc = 8;
        const uint64_t bits = rng();
        for (int i = 0; i < 8; ++i)
            frame.Data[static_cast<std::size_t>(i)] = static_cast<uint8_t>(bits >> (8 * i));
    }
    return frames;
}

// Takes the second field of statm, the resident pages, and multiplies it by the page size. A file
// that cannot be opened or parsed gives 0, so callers use only differences between two readings.
long ResidentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// Ten conditions of every kind: identifiers, data bytes, signal levels and edges.
void BM_TriggerEvaluate10(benchmark::State& state) {
    TTriggerExpression expression;
    // Physical values decide the comparisons: EngineSpeed > 4000 needs a raw value above 16000
    // (factor 0.25), and Temperature < -5 a signed raw value below 10 (10 * 0.5 - 10 = -5).
    const char* text = "id 100 and data xx 3F or id 200:7F0 and Gear == 5 or EngineSpeed > 4000 "
                       "or rising(Brake) or data 01 xx xx 02 or Temperature < -5 "
                       "or falling(Gear == 3) or Engine.Counter == 7";
    // The count guards the benchmark's name: if the text is edited, it must still parse to exactly
    // 10 conditions.
    if (!expression.Parse(text, Databases()) || expression.ConditionCount() != 10) {
        state.SkipWithError(("the expression did not parse: " + expression.Error()).c_str());
        return;
    }
    // The frames are made before the timed loop, so generating them is not measured.
    const std::vector<TCanFrame> frames = MakeFrames(4096);
    std::size_t i = 0, fired = 0;
    for (auto _ : state)
        fired += expression.Evaluate(frames[i++ & 4095]);
    // Uses the sum, so that the compiler cannot drop the evaluations as dead code.
    benchmark::DoNotOptimize(fired);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TriggerEvaluate10);

// A ring of 1 million frames (100 s at 10,000 frames/s), filled: resident growth per frame.
void BM_PreTriggerRing(benchmark::State& state) {
    constexpr std::size_t Frames = 1'000'000;
    double bytesPerFrame = 0;
    for (auto _ : state) {
        // Read before the ring is constructed, so that whatever its constructor allocates counts
        // as growth too.
        const long before = ResidentBytes();
        TPreTriggerRing ring(Frames, 1'000'000'000);
        TLogRecord record;
        record.Frame.Dlc = 8;
        // Pushes twice the capacity, so the second million meets a ring that is already full.
        for (std::size_t i = 0; i < 2 * Frames; ++i) {
            record.Frame.Id = static_cast<uint32_t>(i & 0x7FF);
            record.Microseconds = static_cast<int32_t>(i % 1000000);
            ring.Push(record);
        }
        // Divided by Frames and not by the 2 * Frames pushed, since the ring holds at most its
        // capacity.
        bytesPerFrame = static_cast<double>(ResidentBytes() - before) / Frames;
        benchmark::DoNotOptimize(ring.Size());
    }
    state.counters["bytes_per_frame"] = bytesPerFrame;
    state.counters["frames_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 2 * Frames, benchmark::Counter::kIsRate);
}
// One iteration only: a later ring could reuse memory freed by the one before it, and the resident
// growth would come out too small.
BENCHMARK(BM_PreTriggerRing)->Unit(benchmark::kMillisecond)->Iterations(1);

// A candump log of 10 million frames on disk (a sixteenth of them the two messages), read
// and written as a signal table of every signal, one row per changing frame, as
// pelmora-convert --signals does; the memory the conversion grows by stays flat.
void BM_SignalCsvFromFile(benchmark::State& state) {
    constexpr std::size_t Frames = 10'000'000;
    char path[] = "/tmp/pelmora-signal-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    // mkstemp is needed only to reserve a unique name; the sink and the source below open the file
    // by its path.
    close(fd);
    {
        int error = 0;
        auto writer = MakeLogWriter(TLogFormat::Candump, CreateFileSink(path, error));
        const std::vector<TCanFrame> frames = MakeFrames(65536);
        TLogRecord record;
        record.Interface = "can0";
        // Frames repeat every 65536 and are stamped 100 µs apart: frame 10,000 falls exactly one
        // second after the first, and the whole log spans 1000 s. The sum needs 64 bits before it
        // is split into seconds and microseconds.
        for (std::size_t i = 0; i < Frames; ++i) {
            record.Frame = frames[i & 65535];
            const int64_t micros = 1700000000LL * 1000000 + static_cast<int64_t>(i) * 100;
            record.Seconds = micros / 1000000;
            record.Microseconds = static_cast<int32_t>(micros % 1000000);
            writer->Write(record);
        }
        writer->Close();
    }
    const auto databases = Databases();
    uint64_t rows = 0, frames = 0;
    long growth = 0;
    for (auto _ : state) {
        const long before = ResidentBytes();
        int error = 0;
        auto reader = MakeLogReader(TLogFormat::Candump, OpenFileSource(path, error));
        uint64_t bytes = 0;
        // Discards the CSV text and only adds up its size, so no output file is timed or stored.
        // It holds a reference, so bytes must outlive the table that owns this sink; it does,
        // being declared first.
        class TCounting : public TByteSink {
        public:
            explicit TCounting(uint64_t& bytes) : Bytes(bytes) {}
            int Write(const char*, std::size_t size) override {
                Bytes += size;
                return 0;
            }
            uint64_t& Bytes;
        };
        TSignalTableWriter table(databases, AllSignals(*databases), {},
                                 std::make_unique<TCounting>(bytes));
        TLogRecord record;
        // Any status other than Frame ends the loop, a read error as well as the end of the file;
        // the frame count checked after the timing tells the two apart.
        while (reader->Next(record) == TReadStatus::Frame) {
            table.Write(record);
            ++frames;
        }
        table.Close();
        rows += table.Rows();
        // Taken while the reader and the table still exist, so the memory they hold is included;
        // the largest growth of the iterations is kept.
        growth = std::max(growth, ResidentBytes() - before);
    }
    std::remove(path);
    // frames adds up over the iterations, so it is compared with the log's length times their
    // number.
    if (frames != static_cast<uint64_t>(state.iterations()) * Frames)
        state.SkipWithError("frames lost while reading");
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
    // kIsRate divides the total by the elapsed time, so rows and frames are passed as plain sums.
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["resident_growth_mb"] = static_cast<double>(growth) / 1e6;
}
BENCHMARK(BM_SignalCsvFromFile)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
