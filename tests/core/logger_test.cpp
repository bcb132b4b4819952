#include "core/logger.h"

#include "log_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

TEST(Logger, EmptyQueueAndEmptyLines) {
    TLogger log;
    EXPECT_TRUE(log.IsEmpty());
    EXPECT_EQ(log.PopFirst(), "");
    EXPECT_TRUE(log.IsEmpty());

    log.Add("");
    log.Add("second");
    std::vector<std::string> drained;
    while (!log.IsEmpty())
        drained.push_back(log.PopFirst());
    EXPECT_EQ(drained, (std::vector<std::string>{"", "second"}));
}

TEST(Logger, TwoThreadsLinesArriveWholeAndInEachThreadsOrder) {
    TLogger log;
    constexpr int kLines = 4000; // both threads' lines fit the queue's bound
    auto producer = [&log](char tag) {
        for (int i = 0; i < kLines; ++i)
            log.Add(std::string(1, tag) + ":" + std::to_string(i) + ":" + std::string(40, tag));
    };
    std::thread a(producer, 'a');
    std::thread b(producer, 'b');
    // Drain while the producers run, as the window thread does.
    std::vector<std::string> got;
    while (got.size() < 2u * kLines) {
        if (!log.IsEmpty())
            got.push_back(log.PopFirst());
    }
    a.join();
    b.join();
    EXPECT_TRUE(log.IsEmpty());

    int next[2] = {0, 0};
    for (const auto& line : got) {
        char tag = line[0];
        ASSERT_TRUE(tag == 'a' || tag == 'b') << line;
        int& expected = next[tag - 'a'];
        EXPECT_EQ(line, std::string(1, tag) + ":" + std::to_string(expected) + ":" +
                            std::string(40, tag));
        ++expected;
    }
    EXPECT_EQ(next[0], kLines);
    EXPECT_EQ(next[1], kLines);
}

// The bound and the collapsing, on the engine's queue: a fault repeated thousands of times
// costs one line, and a window that stops draining loses only the oldest lines, and is told.
TEST(Logger, RepeatedLineIsQueuedOnceWithItsCount) {
    TLogger log;
    log.Add("** Start");
    for (int i = 0; i < 4621; ++i)
        log.Add("WriteFile is failed. Error = 5");
    log.Add("** Stop");
    log.Add("** Stop");
    EXPECT_EQ(DrainLog(log),
              (std::vector<std::string>{"** Start", "WriteFile is failed. Error = 5 (4,621 times)",
                                        "** Stop (2 times)"}));
    // Drained, the next equal line is a line of its own again.
    log.Add("** Stop");
    TLogLines::TLine line;
    ASSERT_TRUE(log.PopFirst(line));
    EXPECT_EQ(line.Text, "** Stop");
    EXPECT_EQ(line.Repeats, 1u);
    EXPECT_FALSE(log.PopFirst(line));
}

TEST(Logger, KeepsTheNewestLinesAndSaysHowManyWent) {
    struct TCase {
        std::size_t Limit;
        int Added;
        std::string First; // the first line out
        std::size_t Out;   // lines out in all
    };
    const TCase cases[] = {
        {10000, 10000, "line 0", 10000},
        {10000, 10001, "... 1 older line not kept", 10001},
        {10000, 22345, "... 12,345 older lines not kept", 10001},
        {3, 1000003, "... 1,000,000 older lines not kept", 4},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Added);
        TLogger log(c.Limit);
        for (int i = 0; i < c.Added; ++i)
            log.Add("line " + std::to_string(i));
        std::vector<std::string> out = DrainLog(log);
        ASSERT_EQ(out.size(), c.Out);
        EXPECT_EQ(out.front(), c.First);
        EXPECT_EQ(out.back(), "line " + std::to_string(c.Added - 1));
        // The kept lines are the newest, in order.
        const std::size_t kept = std::min<std::size_t>(c.Limit, static_cast<std::size_t>(c.Added));
        EXPECT_EQ(out[out.size() - kept],
                  "line " + std::to_string(c.Added - static_cast<int>(kept)));
        EXPECT_TRUE(log.IsEmpty());
    }
}

TEST(LogLines, FormatsCountsAndDroppedLinesWithThousandsSeparators) {
    const std::pair<uint64_t, std::string> grouped[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {12345, "12,345"}, {1234567, "1,234,567"}};
    for (const auto& [value, text] : grouped)
        EXPECT_EQ(TLogLines::Grouped(value), text);
    EXPECT_EQ(TLogLines::Format({"x", 1}), "x");
    EXPECT_EQ(TLogLines::Format({"x", 2}), "x (2 times)");

    // Counts brought along from a queue add up; a line that differs starts anew.
    TLogLines lines(2);
    EXPECT_FALSE(lines.Add("a", 3).Collapsed);
    EXPECT_TRUE(lines.Add("a", 4).Collapsed);
    EXPECT_EQ(lines.Back().Repeats, 7u);
    lines.Add("b");
    EXPECT_EQ(lines.Add("a").Dropped, 1u); // the first "a" went
    EXPECT_EQ(lines.Count(), 2u);
    EXPECT_EQ(lines.At(0).Text, "b");
    EXPECT_EQ(lines.Dropped(), 1u);
}
