#include "engine/read_gather.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>

namespace {

using namespace std::chrono_literals;
using Clock = TReadGather::Clock;

// Reads that return `bytes` at `at` (microseconds from a start), and the wait the gather
// asks for after each.
struct TRead {
    long long AtUs;
    std::size_t Bytes;
    long long WaitUs;
};

struct TGatherCase {
    const char* Name;
    std::vector<TRead> Reads;
};

} // namespace

// With a window of 4 ms and a buffer of 256 bytes.
TEST(ReadGather, WaitsOnlyForPacketsThatComeCloseTogether) {
    const std::vector<TGatherCase> cases = {
        {"packets further apart than the window are read as each comes",
         {{0, 21, 0}, {5000, 21, 0}, {10000, 21, 0}, {30000, 21, 0}}},
        {"at the line's pace the reads fall into step, one per window",
         {{0, 21, 0}, {1800, 21, 2200}, {4000, 42, 4000}, {8000, 42, 4000}, {12000, 63, 4000}}},
        {"the wait counts from when the read was due, not from when it returned",
         {{0, 21, 0}, {1000, 21, 3000}, {4300, 42, 3700}, {8000, 21, 4000}}},
        {"a full buffer is followed by the next read at once",
         {{0, 21, 0}, {1000, 256, 0}, {1100, 256, 0}, {3000, 100, 1000}}},
        {"a flood just caught up with waits no longer than the buffer takes to fill",
         {{0, 21, 0}, {10, 256, 0}, {20, 256, 0}, {30, 128, 20}, {50, 64, 80}}},
        {"at 10,000 packets a second the wait ends when about a buffer has come",
         {{0, 21, 0}, {100, 21, 1219}, {1319, 252, 1238}, {2557, 252, 1257}}},
        {"a read without data asks for no wait and keeps the step",
         {{0, 21, 0}, {1000, 21, 3000}, {4000, 0, 0}, {4500, 21, 3500}}},
        {"after a pause longer than the window the next packet is read at once",
         {{0, 21, 0}, {1000, 21, 3000}, {4000, 21, 4000}, {100000, 21, 0}}},
    };
    for (const TGatherCase& c : cases) {
        TReadGather gather(4ms, 256);
        const Clock::time_point start = Clock::now();
        for (const TRead& read : c.Reads) {
            const auto wait =
                gather.AfterRead(read.Bytes, start + std::chrono::microseconds(read.AtUs));
            EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(wait).count(),
                      read.WaitUs)
                << c.Name << ", read at " << read.AtUs << " us";
        }
    }
}

// A shorter window (an answer may be due) holds packets 1.8 ms apart not at all; the longer
// one, set again, lets them gather from the next read on.
TEST(ReadGather, AShorterWindowTakesEffectAtTheNextRead) {
    TReadGather gather(4ms, 256);
    const Clock::time_point start = Clock::now();
    auto waitUs = [&](long long atUs) {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   gather.AfterRead(21, start + std::chrono::microseconds(atUs)))
            .count();
    };
    EXPECT_EQ(waitUs(0), 0);
    gather.SetWindow(1ms);
    EXPECT_EQ(waitUs(1800), 0);
    EXPECT_EQ(waitUs(3600), 0);
    gather.SetWindow(4ms);
    EXPECT_EQ(waitUs(5400), 2200);
}
