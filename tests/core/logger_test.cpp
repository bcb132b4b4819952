#include "core/logger.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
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
    constexpr int kLines = 20000;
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
        EXPECT_EQ(line, std::string(1, tag) + ":" + std::to_string(expected) + ":" + std::string(40, tag));
        ++expected;
    }
    EXPECT_EQ(next[0], kLines);
    EXPECT_EQ(next[1], kLines);
}
