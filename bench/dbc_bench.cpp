// Speed and size of the DBC reader and the signal decoder: loading a generated file of 500
// messages and 5,000 signals, and decoding frames of a message with 10 signals.
#include "dbc/dbc_reader.h"
#include "dbc/signal_codec.h"

#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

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

// Ten signals filling eight bytes, Intel and Motorola, signed and scaled, some with value
// descriptions, as a typical message has them.
void AppendMessage(std::string& text, int index) {
    const uint32_t fileId = index % 2 == 0 ? 0x100u + index : (0x80000000u | (0x18FF0000u + index));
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
        const uint32_t fileId = i % 2 == 0 ? 0x100u + i : (0x80000000u | (0x18FF0000u + i));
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
void BM_DbcLoad(benchmark::State& state) {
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
BENCHMARK(BM_DbcLoad)->Unit(benchmark::kMillisecond)->Iterations(20);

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

} // namespace

BENCHMARK_MAIN();
