// Small helpers shared by the benchmarks: a temporary program directory, percentiles and
// durations from the environment, a byte sink that only counts.
#pragma once

#include "logfiles/byte_stream.h"
#include "platform/program_dir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// A fresh program directory (for ports/ and the transmit-list file), removed at the end.
class TTempProgramDir {
public:
    TTempProgramDir() {
        char pattern[] = "/tmp/pelmora-bench-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            Path = pattern;
            platform::SetProgramDir(Path);
        }
    }
    ~TTempProgramDir() {
        if (!Path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(Path, ignored);
        }
    }
    TTempProgramDir(const TTempProgramDir&) = delete;
    TTempProgramDir& operator=(const TTempProgramDir&) = delete;

    bool Ok() const { return !Path.empty(); }

    std::string Path;
};

// A sink that only counts bytes, so the figure is the writer's own cost.
class TCountingSink : public TByteSink {
public:
    explicit TCountingSink(uint64_t& bytes) : Bytes(bytes) {}
    int Write(const char* data, std::size_t size) override {
        benchmark::DoNotOptimize(data);
        Bytes += size;
        return 0;
    }

private:
    uint64_t& Bytes;
};

// The value below which `fraction` of `values` lie (nearest rank); 0 for no values.
inline double Percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    auto rank = static_cast<size_t>(fraction * static_cast<double>(values.size()));
    return values[std::min(rank, values.size() - 1)];
}

// CPU time of this process, or of the calling thread, in seconds.
inline double CpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
inline double ProcessCpuSeconds() {
    return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
}
inline double ThreadCpuSeconds() {
    return CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

// Seconds from the environment variable `name`, or `fallback`.
inline double EnvSeconds(const char* name, double fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    return end != text && value > 0 ? value : fallback;
}

// A micro-benchmark that a busy machine makes noisy runs this many times; bench/run reads
// the best of the runs (the aggregate named "<benchmark>/repeats:5_best"), as its row says.
constexpr int BestOfRuns = 5;

// Makes `b` run BestOfRuns times and report, besides the usual aggregates, "best": of each
// figure the highest of the runs (for rates) or the lowest (for times). For Apply().
inline void BestOfHighest(benchmark::internal::Benchmark* b) {
    b->Repetitions(BestOfRuns)->ReportAggregatesOnly(true);
    b->ComputeStatistics("best", [](const std::vector<double>& runs) {
        return runs.empty() ? 0.0 : *std::max_element(runs.begin(), runs.end());
    });
}
inline void BestOfLowest(benchmark::internal::Benchmark* b) {
    b->Repetitions(BestOfRuns)->ReportAggregatesOnly(true);
    b->ComputeStatistics("best", [](const std::vector<double>& runs) {
        return runs.empty() ? 0.0 : *std::min_element(runs.begin(), runs.end());
    });
}

} // namespace bench
