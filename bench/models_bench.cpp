// Speed and size of the receive and transmit models: receive-table accounting with a full
// table, trace recording at millions of entries, and trace line formatting.
#include "platform/tick.h"
#include "receive/pelmora_table.h"
#include "receive/trace_list.h"

#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

long ResidentBytes() {
    long size = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &size, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

size_t HeapInUse() {
    return mallinfo2().uordblks + mallinfo2().hblkhd;
}

// AddFrame on a table of 2,048 rows, frames of existing rows in a random order, with an
// observer installed as the table view has one.
void BM_TableAddFrame(benchmark::State& state) {
    constexpr uint32_t Rows = 2048;
    TPelmoraTable table;
    int64_t seen = 0;
    table.SetCallbacks([&](const TPelmoraTableItem&, int index, bool) { seen += index; }, {}, {});
    std::vector<TCanFrame> frames(8192);
    std::mt19937 rng(1);
    for (uint32_t id = 0; id < Rows; ++id) {
        TCanFrame f;
        f.Id = id * 3 + 0x100;
        f.IsStandard = false;
        f.Dlc = 8;
        table.AddFrame(f);
    }
    uint32_t tick = 0;
    for (auto& f : frames) {
        f.Id = (rng() % Rows) * 3 + 0x100;
        f.Dlc = 8;
        f.Data.fill(static_cast<uint8_t>(rng()));
    }
    size_t i = 0;
    for (auto _ : state) {
        TCanFrame& f = frames[i++ & (frames.size() - 1)];
        f.TimeStamp = ++tick;
        table.AddFrame(f);
    }
    benchmark::DoNotOptimize(seen);
    if (table.GetCount() != static_cast<int>(Rows))
        state.SkipWithError("row count changed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TableAddFrame)->Apply(bench::BestOfLowest);

// The reader's time stamp: both clocks read and written into a frame. The reader takes it
// once per read and every frame of the read carries it, so per frame it costs at most this
// (a read of one frame) and under a flood, with many frames per read, a fraction of it. At
// the flood's 500,000 frames per second a frame has 2,000 ns of the reader's time.
void BM_ArrivalTimeStamp(benchmark::State& state) {
    TCanFrame frame;
    for (auto _ : state) {
        const platform::TArrivalTime now = platform::GetArrivalTime();
        frame.SetTime(now.Tick, now.TickUs, now.WallUs);
        benchmark::DoNotOptimize(frame);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ArrivalTimeStamp)->Apply(bench::BestOfLowest);

// Adds N entries to a fresh trace list; reports the time per entry and the memory per entry
// (heap in use and resident size growth, the container's overhead included).
void BM_TraceAdd(benchmark::State& state) {
    const int64_t n = state.range(0);
    double nsPerEntry = 0, heapPerEntry = 0, rssPerEntry = 0;
    for (auto _ : state) {
        malloc_trim(0);
        size_t heapBefore = HeapInUse();
        long rssBefore = ResidentBytes();
        auto list = std::make_unique<TPelmoraTraceList>();
        TCanFrame f;
        f.Dlc = 8;
        auto start = std::chrono::steady_clock::now();
        for (int64_t i = 0; i < n; ++i) {
            f.Id = static_cast<uint32_t>(i);
            f.TimeStamp = static_cast<uint32_t>(i);
            list->Add(f, static_cast<uint8_t>(i & 1));
        }
        auto stop = std::chrono::steady_clock::now();
        nsPerEntry = std::chrono::duration<double, std::nano>(stop - start).count() / n;
        heapPerEntry = double(HeapInUse() - heapBefore) / n;
        rssPerEntry = double(ResidentBytes() - rssBefore) / n;
        state.PauseTiming();
        list.reset();
        state.ResumeTiming();
    }
    state.counters["ns_per_entry"] = nsPerEntry;
    state.counters["heap_bytes_per_entry"] = heapPerEntry;
    state.counters["rss_bytes_per_entry"] = rssPerEntry;
    state.counters["sizeof_entry"] = sizeof(TPelmoraTraceItem);
}
BENCHMARK(BM_TraceAdd)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A list at its limit: N entries added, then 2 N more, each dropping the oldest. The
// resident memory per entry kept at the end, and its growth over the last N (flat: the one
// step is the deque's map of blocks moved once, in the first N dropped).
void BM_TraceAtLimit(benchmark::State& state) {
    const int limit = static_cast<int>(state.range(0));
    double rssPerKept = 0, growthPerKept = 0, nsPerEntry = 0;
    for (auto _ : state) {
        malloc_trim(0);
        long rssBefore = ResidentBytes();
        auto list = std::make_unique<TPelmoraTraceList>(limit);
        TCanFrame f;
        f.Dlc = 8;
        auto add = [&](int64_t from, int64_t to) {
            for (int64_t i = from; i < to; ++i) {
                f.Id = static_cast<uint32_t>(i);
                list->Add(f, static_cast<uint8_t>(i & 1));
            }
        };
        add(0, limit);
        auto start = std::chrono::steady_clock::now();
        add(limit, 2 * static_cast<int64_t>(limit));
        long rssTwice = ResidentBytes();
        add(2 * static_cast<int64_t>(limit), 3 * static_cast<int64_t>(limit));
        auto stop = std::chrono::steady_clock::now();
        long rssAfter = ResidentBytes();
        if (list->GetCount() != limit || list->DroppedCount() != 2 * static_cast<int64_t>(limit))
            state.SkipWithError("the list does not hold its limit");
        rssPerKept = double(rssAfter - rssBefore) / limit;
        growthPerKept = double(rssAfter - rssTwice) / limit;
        nsPerEntry = std::chrono::duration<double, std::nano>(stop - start).count() / (2.0 * limit);
        state.PauseTiming();
        list.reset();
        state.ResumeTiming();
    }
    state.counters["rss_bytes_per_kept_entry"] = rssPerKept;
    state.counters["rss_growth_bytes_per_kept_entry"] = growthPerKept;
    state.counters["ns_per_entry_at_limit"] = nsPerEntry;
}
BENCHMARK(BM_TraceAtLimit)->Arg(2'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Formatting of one painted trace row.
void BM_FormatLine(benchmark::State& state) {
    TPelmoraTraceItem item;
    item.Id = 0x18FF50E5;
    item.TimeStamp = 4000000000u;
    item.Dlc = 8;
    item.Data = {0x01, 0xAB, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFF};
    item.IsRequest = state.range(0) != 0;
    for (auto _ : state) {
        std::string line = item.FormatLine();
        benchmark::DoNotOptimize(line.data());
    }
    state.SetLabel(item.IsRequest ? "remote" : "8 data bytes");
}
BENCHMARK(BM_FormatLine)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
