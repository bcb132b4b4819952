// The channel's counters: frame lengths on the bus, rates and load between two snapshots,
// counting from several threads.
#include "engine/channel_stats.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(ChannelStatsTest, FrameBitsWithWorstCaseStuffing) {
    struct {
        bool Standard;
        bool Request;
        int32_t Dlc;
        uint32_t Bits;
    } cases[] = {
        // Unstuffed 47 + 8n (standard) and 67 + 8n (extended), interframe space included,
        // plus one stuff bit per four of the stuffed part after the first.
        {true, false, 0, 47 + 8},    {true, false, 8, 111 + 24}, {false, false, 0, 67 + 13},
        {false, false, 8, 131 + 29}, {true, true, 8, 47 + 8},    {true, false, 15, 111 + 24},
        {true, false, -1, 47 + 8},   {false, false, 1, 75 + 15},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EstimatedFrameBits(c.Standard, c.Request, c.Dlc), c.Bits)
            << c.Standard << c.Request << c.Dlc;
}

TEST(ChannelStatsTest, RatesAndLoadBetweenSnapshots) {
    TChannelStats stats;
    TCanFrame frame;
    frame.IsStandard = true;
    frame.Dlc = 8;
    const TChannelStatsSnapshot before = stats.Snapshot();
    for (int n = 0; n < 1000; ++n)
        stats.CountIn(frame);
    for (int n = 0; n < 250; ++n)
        stats.CountOut(frame);
    const TChannelStatsSnapshot after = stats.Snapshot();
    EXPECT_EQ(after.FramesIn, 1000u);
    EXPECT_EQ(after.BitsIn, 135000u);
    const TChannelRates rates = RatesBetween(before, after, 0.5, 500000);
    EXPECT_DOUBLE_EQ(rates.InPerSecond, 2000);
    EXPECT_DOUBLE_EQ(rates.OutPerSecond, 500);
    EXPECT_DOUBLE_EQ(rates.LoadPercent, 100.0 * 1250 * 135 / 0.5 / 500000);
    EXPECT_EQ(RatesBetween(before, after, 0, 500000).InPerSecond, 0);
    EXPECT_EQ(RatesBetween(before, after, 1, 0).LoadPercent, 0);
    // After a reset the counts start again; the rate counts from zero, never negative.
    stats.Reset();
    stats.CountIn(frame);
    EXPECT_DOUBLE_EQ(RatesBetween(after, stats.Snapshot(), 1, 500000).InPerSecond, 1);
}

TEST(ChannelStatsTest, FlagsAndCountsFromSeveralThreads) {
    TChannelStats stats;
    TCanFrame frame;
    frame.Dlc = 2;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int n = 0; n < 10000; ++n) {
                stats.CountIn(frame);
                stats.CountOut(frame);
            }
        });
    stats.WriteFailed();
    stats.RateReplyMissed();
    for (std::thread& thread : threads)
        thread.join();
    TChannelStatsSnapshot s = stats.Snapshot();
    EXPECT_EQ(s.FramesIn, 40000u);
    EXPECT_EQ(s.FramesOut, 40000u);
    EXPECT_EQ(s.BitsOut, 40000u * EstimatedFrameBits(false, false, 2));
    EXPECT_EQ(s.WriteFailures, 1u);
    EXPECT_TRUE(s.RateReplyMissing);
    stats.ReadFailed();
    s = stats.Snapshot();
    EXPECT_EQ(s.ReadFailures, 1u);
    stats.Reset();
    s = stats.Snapshot();
    EXPECT_FALSE(s.RateReplyMissing);
    EXPECT_EQ(s.FramesIn + s.WriteFailures, 0u);
}
