// Speed and size of the DBC reader and the signal decoder: loading generated files of 500
// and of 50,000 messages (with the peak memory the loading takes), decoding frames of a
// message with 10 signals, and writing JSON lines of decoded motohawk-like frames.
#include "dbc/dbc_reader.h"
#include "dbc/signal_codec.h"
#include "logfiles/byte_stream.h"
#include "logfiles/log_writer.h"
#include "signals/json_signals.h"

#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <new>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

// The bytes the program holds through operator new, and the most it held since the last
// ResetPeak: the peak memory of a load, which mallinfo cannot tell.
std::atomic<std::size_t> AllocatedBytes{0};
std::atomic<std::size_t> PeakBytes{0};

[[gnu::noinline]] void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    const std::size_t held = malloc_usable_size(p);
    const std::size_t now = AllocatedBytes.fetch_add(held, std::memory_order_relaxed) + held;
    std::size_t peak = PeakBytes.load(std::memory_order_relaxed);
    while (now > peak && !PeakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return p;
}

[[gnu::noinline]] void operator delete(void* p) noexcept {
    if (p == nullptr)
        return;
    AllocatedBytes.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

void ResetPeak() {
    PeakBytes.store(AllocatedBytes.load());
}

size_t HeapInUse() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

long ResidentBytes() {
    long size = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &size, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// The identifier of message `index` as the file writes it: 11 bits for the even ones while
// they fit, 29 bits (bit 31 set) for the others.
uint32_t FileId(int index) {
    const uint32_t standard = 0x100u + static_cast<uint32_t>(index);
    if (index % 2 == 0)
        return standard <= 0x7FF ? standard : (0x80000000u | standard);
    return 0x80000000u | (0x18FF0000u + static_cast<uint32_t>(index));
}

// Ten signals filling eight bytes, Intel and Motorola, signed and scaled, some with value
// descriptions, as a typical message has them.
void AppendMessage(std::string& text, int index) {
    const uint32_t fileId = FileId(index);
    text += "BO_ " + std::to_string(fileId) + " Message" + std::to_string(index) + ": 8 Node" +
            std::to_string(index % 7) + "\n";
    const std::string n = "_" + std::to_string(index);
    text += " SG_ Speed" + n + " : 0|16@1+ (0.25,0) [0|16383.75] \"rpm\" Dash,Gateway\n";
    text += " SG_ Temp" + n + " : 16|8@1- (1,-40) [-168|87] \"degC\" Dash\n";
    text += " SG_ Gear" + n + " : 24|4@1+ (1,0) [0|15] \"\" Dash\n";
    text += " SG_ Mode" + n + " : 28|2@1+ (1,0) [0|3] \"\" Dash\n";
    text += " SG_ Flag" + n + " : 30|1@1+ (1,0) [0|1] \"\" Dash\n";
    text += " SG_ Warn" + n + " : 31|1@1+ (1,0) [0|1] \"\" Dash\n";
    text += " SG_ Torque" + n + " : 39|12@0- (0.5,0) [-1024|1023.5] \"Nm\" Dash\n";
    text += " SG_ Level" + n + " : 43|4@0+ (1,0) [0|15] \"\" Dash\n";
    text += " SG_ Pressure" + n + " : 48|8@1+ (0.5,0) [0|127.5] \"kPa\" Dash\n";
    text += " SG_ Counter" + n + " : 63|8@0+ (1,0) [0|255] \"\" Dash\n\n";
}

std::string GeneratedDbc(int messages) {
    std::string text =
        "VERSION \"\"\n\nNS_ :\n\tCM_\n\tBA_DEF_\n\tBA_\n\tVAL_\n\nBS_:\n\nBU_: Dash "
        "Gateway Node0 Node1 Node2 Node3 Node4 Node5 Node6\n\n";
    for (int i = 0; i < messages; ++i)
        AppendMessage(text, i);
    text += "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 65535;\n";
    text += "BA_DEF_ BO_ \"GenMsgSendType\" ENUM \"Cyclic\",\"NotUsed\";\n";
    text += "BA_DEF_DEF_ \"GenMsgCycleTime\" 0;\n";
    for (int i = 0; i < messages; ++i) {
        const uint32_t fileId = FileId(i);
        const std::string id = std::to_string(fileId);
        const std::string n = "_" + std::to_string(i);
        text += "CM_ BO_ " + id + " \"Message number " + std::to_string(i) + "\";\n";
        text +=
            "BA_ \"GenMsgCycleTime\" BO_ " + id + " " + std::to_string(10 * (1 + i % 10)) + ";\n";
        text +=
            "VAL_ " + id + " Gear" + n + " 0 \"Park\" 1 \"Reverse\" 2 \"Neutral\" 3 \"Drive\" ;\n";
        text += "VAL_ " + id + " Mode" + n + " 0 \"Off\" 1 \"Eco\" 2 \"Normal\" 3 \"Sport\" ;\n";
    }
    return text;
}

// Reads a generated file of 500 messages with 10 signals each; reports the heap the loaded
// database holds and the growth of the resident size.
void BM_DbcLoadSmall(benchmark::State& state) {
    const std::string path = "/tmp/pelmora-dbc-bench-" + std::to_string(getpid()) + ".dbc";
    {
        std::ofstream out(path, std::ios::binary);
        out << GeneratedDbc(500);
    }
    double heap = 0, resident = 0, bytes = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const size_t heapBefore = HeapInUse();
        const long rssBefore = ResidentBytes();
        dbc::TLoadResult r = dbc::ReadDbcFile(path);
        heap = static_cast<double>(HeapInUse() - heapBefore);
        resident = static_cast<double>(ResidentBytes() - rssBefore);
        if (!r.Ok() || r.Database->SignalCount() != 5000) {
            state.SkipWithError(("the generated file did not load: " + r.Summary()).c_str());
            break;
        }
        benchmark::DoNotOptimize(r.Database.get());
    }
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    bytes = static_cast<double>(in.tellg());
    std::remove(path.c_str());
    state.counters["heap_bytes"] = heap;
    state.counters["rss_growth_bytes"] = resident;
    state.counters["file_bytes"] = bytes;
}
BENCHMARK(BM_DbcLoadSmall)->Unit(benchmark::kMillisecond)->Iterations(20);

// Reads a generated file of 50,000 messages with 10 signals each (58 MB); reports the heap the
// loaded database holds and the most the loading held at once beyond what was held before,
// and their ratio.
void BM_DbcLoadLarge(benchmark::State& state) {
    const std::string path = "/tmp/pelmora-dbc-bench-large-" + std::to_string(getpid()) + ".dbc";
    {
        std::ofstream out(path, std::ios::binary);
        out << GeneratedDbc(50000);
    }
    double held = 0, peak = 0;
    for (auto _ : state) {
        const std::size_t before = AllocatedBytes.load();
        ResetPeak();
        dbc::TLoadResult r = dbc::ReadDbcFile(path);
        held = static_cast<double>(AllocatedBytes.load() - before);
        peak = static_cast<double>(PeakBytes.load() - before);
        if (!r.Ok() || r.Database->SignalCount() != 500000) {
            state.SkipWithError(("the generated file did not load: " + r.Summary()).c_str());
            break;
        }
        benchmark::DoNotOptimize(r.Database.get());
        state.PauseTiming(); // freeing the database is not the load's time
        r = {};
        state.ResumeTiming();
    }
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    state.counters["file_bytes"] = static_cast<double>(in.tellg());
    std::remove(path.c_str());
    state.counters["database_bytes"] = held;
    state.counters["peak_bytes"] = peak;
    state.counters["peak_per_database"] = held > 0 ? peak / held : 0;
}
BENCHMARK(BM_DbcLoadLarge)->Unit(benchmark::kMillisecond)->Iterations(3);

// Decodes random frames of one message with 10 signals into a buffer made once.
void BM_DbcDecode(benchmark::State& state) {
    dbc::TLoadResult r = dbc::ReadDbcText(GeneratedDbc(4), "bench.dbc");
    const dbc::TMessage* m = r.Database->Find(0x100, false);
    if (!r.Ok() || m == nullptr || m->Signals.size() != 10) {
        state.SkipWithError("the generated message did not load");
        return;
    }
    std::vector<TCanFrame> frames(1024);
    std::mt19937_64 rng(3);
    for (TCanFrame& f : frames) {
        f.Id = 0x100;
        f.IsStandard = true;
        f.Dlc = 8;
        const uint64_t bits = rng();
        for (int i = 0; i < 8; ++i)
            f.Data[i] = static_cast<uint8_t>(bits >> (8 * i));
    }
    std::vector<dbc::TDecodedSignal> out(m->Signals.size());
    std::size_t i = 0;
    double sum = 0;
    for (auto _ : state) {
        dbc::DecodeFrame(*m, frames[i++ & 1023], out);
        sum += out[0].Physical;
        benchmark::DoNotOptimize(out.data());
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DbcDecode)->Apply(bench::BestOfLowest);

// The same through the database lookup, as a tool writing each frame's signals would call it.
void BM_DbcLookupAndDecode(benchmark::State& state) {
    dbc::TLoadResult r = dbc::ReadDbcText(GeneratedDbc(500), "bench.dbc");
    dbc::TFrameDecoder decoder(*r.Database);
    std::vector<TCanFrame> frames(1024);
    std::mt19937_64 rng(4);
    for (TCanFrame& f : frames) {
        const int index = static_cast<int>(rng() % 500);
        f.IsStandard = index % 2 == 0;
        f.Id = f.IsStandard ? 0x100u + index : 0x18FF0000u + index;
        f.Dlc = 8;
        const uint64_t bits = rng();
        for (int b = 0; b < 8; ++b)
            f.Data[b] = static_cast<uint8_t>(bits >> (8 * b));
    }
    std::size_t i = 0, found = 0;
    for (auto _ : state) {
        found += decoder.Decode(frames[i++ & 1023]) != nullptr;
        benchmark::DoNotOptimize(decoder.Results().data());
    }
    if (static_cast<int64_t>(found) != state.iterations())
        state.SkipWithError("a frame's message was not found");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DbcLookupAndDecode)->Apply(bench::BestOfLowest);

// The message of the common motohawk example: a one-bit enumeration and two scaled Motorola
// signals, one of them signed.
const char* const MotohawkDbc = "VERSION \"\"\n\nNS_ :\n\nBS_:\n\nBU_: PCM1 FOO\n\n"
                                "BO_ 496 ExampleMessage: 8 PCM1\n"
                                " SG_ Enable : 7|1@0- (1,0) [0|0] \"-\" Vector__XXX\n"
                                " SG_ AverageRadius : 6|6@0+ (0.1,0) [0|5] \"m\" Vector__XXX\n"
                                " SG_ Temperature : 0|12@0- (0.01,250) [229.53|270.47] \"degK\" "
                                "Vector__XXX\n\n"
                                "VAL_ 496 Enable 0 \"Disabled\" 1 \"Enabled\" ;\n";

// Writes JSON lines of motohawk-like frames with their decoded signals through the whole
// writer (decoding, formatting, buffer) into a sink that only counts bytes.
void BM_DbcJsonLines(benchmark::State& state) {
    dbc::TLoadResult r = dbc::ReadDbcText(MotohawkDbc, "motohawk.dbc");
    if (!r.Ok()) {
        state.SkipWithError(("the motohawk message did not load: " + r.Summary()).c_str());
        return;
    }
    auto databases = std::make_shared<TSignalDatabases>();
    databases->Add(std::move(r.Database), "motohawk.dbc");
    auto hook = std::make_shared<TDbcJsonSignalHook>(databases);
    constexpr int Frames = 100000;
    std::vector<TLogRecord> records(Frames);
    std::mt19937_64 rng(5);
    int64_t micros = 1700000000LL * 1000000;
    for (TLogRecord& record : records) {
        record.Frame.Id = 496;
        record.Frame.IsStandard = true;
        record.Frame.Dlc = 8;
        const uint64_t bits = rng();
        for (int b = 0; b < 8; ++b)
            record.Frame.Data[b] = static_cast<uint8_t>(bits >> (8 * b));
        micros += 100 + static_cast<int64_t>(rng() % 900);
        record.Seconds = micros / 1000000;
        record.Microseconds = static_cast<int32_t>(micros % 1000000);
        record.Interface = "can0";
    }
    uint64_t bytes = 0;
    for (auto _ : state) {
        auto writer = MakeLogWriter(TLogFormat::JsonLines,
                                    std::make_unique<bench::TCountingSink>(bytes), hook);
        for (const TLogRecord& record : records)
            writer->Write(record);
        writer->Close();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["frames_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * Frames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DbcJsonLines)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
