// Find in the trace: queries, direction, wrapping round, steps of a bounded size, the
// page's filter.
#include "receive/trace_search.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TCanFrame Frame(uint32_t id, bool standard, std::vector<uint8_t> data, bool request = false) {
    TCanFrame frame;
    frame.Id = id;
    frame.IsStandard = standard;
    frame.IsRequest = request;
    frame.Dlc = static_cast<int32_t>(data.size());
    for (size_t i = 0; i < data.size() && i < 8; ++i)
        frame.Data[i] = data[i];
    return frame;
}

// Runs a search to its end in steps of `budget`, counting the steps.
TTraceSearch::TState RunSearch(TTraceSearch& search, const TPelmoraTraceList& list, int budget,
                               int* steps = nullptr) {
    int n = 0;
    TTraceSearch::TState state;
    do {
        state = search.Step(list, budget);
        ++n;
    } while (state == TTraceSearch::TState::Running && n < 1000000);
    if (steps)
        *steps = n;
    return state;
}

class TraceSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        list.Add(Frame(0x100, true, {0x01, 0x02}), 0);             // 0
        list.Add(Frame(0x123, true, {0x01, 0xAB, 0x05}), 0);       // 1
        list.Add(Frame(0x200, true, {0xAB}), 1);                   // 2
        list.Add(Frame(0x123, true, {0x01, 0xAB}, true), 0);       // 3: remote, data not searched
        list.Add(Frame(0x18FF50E5, false, {0x00, 0x01, 0xAB}), 0); // 4
        list.Add(Frame(0x123, true, {0xFF}), 1);                   // 5
        Frame7 = Frame(0x300, true, {0x01, 0xAB, 0, 0, 0, 0, 0, 0});
        Frame7.Dlc = 1;      // bytes past the length are not searched
        list.Add(Frame7, 0); // 6
    }

    int FindFrom(int from, bool forward) {
        search.Start(from, 0, list.GetCount(), forward);
        return RunSearch(search, list, 1000) == TTraceSearch::TState::Found ? search.FoundNumber()
                                                                            : -1;
    }

    TPelmoraTraceList list;
    TTraceSearch search;
    TCanFrame Frame7;
};

} // namespace

TEST_F(TraceSearchTest, IdentifierNextPreviousAndWrapping) {
    ASSERT_TRUE(search.SetQuery(TTraceSearch::TKind::Identifier, "123"));
    EXPECT_EQ(FindFrom(-1, true), 1);
    EXPECT_EQ(FindFrom(1, true), 3);
    EXPECT_EQ(FindFrom(3, true), 5);
    EXPECT_EQ(FindFrom(5, true), 1); // wraps round
    EXPECT_EQ(FindFrom(-1, false), 5);
    EXPECT_EQ(FindFrom(5, false), 3);
    EXPECT_EQ(FindFrom(1, false), 5); // wraps round
    ASSERT_TRUE(search.SetQuery(TTraceSearch::TKind::Identifier, "18FF50E5"));
    EXPECT_EQ(FindFrom(4, true), 4); // the only one: found again after a whole round
    ASSERT_TRUE(search.SetQuery(TTraceSearch::TKind::Identifier, "124"));
    EXPECT_EQ(FindFrom(0, true), -1);
    EXPECT_EQ(search.Progress(), 1.0);
}

TEST_F(TraceSearchTest, DataBytesAreARunWithinTheFrameLength) {
    ASSERT_TRUE(search.SetQuery(TTraceSearch::TKind::Data, "01 AB"));
    EXPECT_EQ(FindFrom(-1, true), 1);
    EXPECT_EQ(FindFrom(1, true), 4); // not the remote frame 3, not frame 6 past its length
    EXPECT_EQ(FindFrom(4, true), 1);
    ASSERT_TRUE(search.SetQuery(TTraceSearch::TKind::Data, "ab"));
    EXPECT_EQ(FindFrom(1, true), 2);
    ASSERT_TRUE(search.SetQuery(TTraceSearch::TKind::Data, "01AB05"));
    EXPECT_EQ(FindFrom(-1, false), 1);
    for (const char* bad : {"", "0x01", "zz", "01 02 03 04 05 06 07 08 09"}) {
        EXPECT_FALSE(search.SetQuery(TTraceSearch::TKind::Data, bad)) << bad;
        EXPECT_FALSE(search.Error().empty()) << bad;
    }
    EXPECT_FALSE(search.SetQuery(TTraceSearch::TKind::Identifier, ""));
}

TEST_F(TraceSearchTest, HiddenEntriesAreSkipped) {
    TFrameFilter shown;
    ASSERT_TRUE(shown.Parse("~123"));
    ASSERT_TRUE(search.SetQuery(TTraceSearch::TKind::Data, "01 AB"));
    search.Start(-1, 0, list.GetCount(), true, &shown);
    ASSERT_EQ(RunSearch(search, list, 1000), TTraceSearch::TState::Found);
    EXPECT_EQ(search.FoundNumber(), 4);
}

TEST(TraceSearchStepsTest, EachStepExaminesAtMostItsBudget) {
    TPelmoraTraceList list;
    TCanFrame frame;
    frame.IsStandard = true;
    frame.Dlc = 1;
    for (int n = 0; n < 100000; ++n) {
        frame.Id = n == 77777 ? 0x7FF : 0x100;
        list.Add(frame, 0);
    }
    TTraceSearch search;
    ASSERT_TRUE(search.SetQuery(TTraceSearch::TKind::Identifier, "7FF"));
    search.Start(80000, 0, list.GetCount(), true); // wraps before it finds
    int steps = 0;
    ASSERT_EQ(RunSearch(search, list, 10000, &steps), TTraceSearch::TState::Found);
    EXPECT_EQ(search.FoundNumber(), 77777);
    // 19999 entries to the end, then 77778 from the start: 97777 entries in steps of 10000.
    EXPECT_EQ(steps, 10);
    EXPECT_NEAR(search.Progress(), 97777.0 / 100000.0, 1e-9);

    search.Start(80000, 0, list.GetCount(), false);
    ASSERT_EQ(RunSearch(search, list, 10000, &steps), TTraceSearch::TState::Found);
    EXPECT_EQ(search.FoundNumber(), 77777);
    EXPECT_EQ(steps, 1);
}

// A list at its limit: dropped entries are never found, and entries that the list drops
// while a search runs in steps are passed over, also when the search wraps round onto them.
TEST(TraceSearchDropsTest, DroppedEntriesAreNeverFound) {
    TPelmoraTraceList list(1000);
    auto fill = [&list](int count, int64_t matchAt) {
        for (int n = 0; n < count; ++n) {
            const int64_t number = list.Span().End();
            list.Add(Frame(number == matchAt ? 0x7AB : 0x100, true, {0x01}), 0);
        }
    };
    fill(3000, 500); // the match at 500 is dropped, entries 2000 .. 2999 kept
    list.Add(Frame(0x7AB, true, {0x02}), 0); // 3000
    ASSERT_EQ(list.DroppedCount(), 2001);
    TTraceSearch search;
    ASSERT_TRUE(search.SetQuery(TTraceSearch::TKind::Identifier, "7AB"));
    for (const bool forward : {true, false}) {
        // Started over numbers the list no longer holds, as a page not yet updated does.
        search.Start(-1, 0, list.Span().End(), forward);
        EXPECT_EQ(RunSearch(search, list, 100), TTraceSearch::TState::Found) << forward;
        EXPECT_EQ(search.FoundNumber(), 3000) << forward;
    }

    // Drops during the search: the match at 3500 is kept when the search starts and dropped
    // before the search reaches it; the one at 4600 arrives after the search's end and is not
    // among the entries searched.
    fill(1000, 3500); // 3001 .. 4000, kept 3001 .. 4000
    search.Start(-1, list.DroppedCount(), list.Span().End(), true);
    EXPECT_EQ(search.Step(list, 100), TTraceSearch::TState::Running);
    fill(1000, 4600); // 4001 .. 5000: 3001 .. 4000 dropped
    EXPECT_EQ(RunSearch(search, list, 100), TTraceSearch::TState::NotFound);
    EXPECT_GE(search.Progress(), 1.0);
    // Going back from a kept entry wraps round over the dropped part to the newest entries.
    search.Start(4100, 0, list.Span().End(), false);
    EXPECT_EQ(RunSearch(search, list, 64), TTraceSearch::TState::Found);
    EXPECT_EQ(search.FoundNumber(), 4600);
}
