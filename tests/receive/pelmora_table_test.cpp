#include "receive/pelmora_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

TCanFrame MakeFrame(uint32_t id, bool isRequest, bool isStandard, uint32_t tick = 0,
                    int32_t dlc = 0) {
    TCanFrame f;
    f.Id = id;
    f.IsRequest = isRequest;
    f.IsStandard = isStandard;
    f.TimeStamp = tick;
    f.Dlc = dlc;
    return f;
}

struct TUpdate {
    uint32_t Key;
    int Index;
    bool IsNew;
};

// Records what the table tells its observer.
struct TRecorder {
    std::vector<TUpdate> Updates;
    std::vector<std::string> Events;

    void Attach(TPelmoraTable& table) {
        table.SetCallbacks(
            [this](const TPelmoraTableItem& item, int index, bool isNew) {
                Updates.push_back({item.Key, index, isNew});
            },
            [this, &table] { Events.push_back("clear:" + std::to_string(table.GetCount())); },
            [this, &table] {
                Events.push_back("refresh:" + std::to_string(table.GetCount()) +
                                 (table.IsRefreshPending() ? ":pending" : ""));
            });
    }
};

TEST(PelmoraTableItem, PeriodIsPlainDifferenceThenEighthAverage) {
    TPelmoraTableItem row(0x100, false, true);
    const struct {
        uint32_t Tick;
        int32_t Count, Period;
    } steps[] = {{1000, 1, 0}, {1100, 2, 100}, {1200, 3, 100}, {1400, 4, 113}};
    for (const auto& s : steps) {
        row.Update(MakeFrame(0x100, false, true, s.Tick));
        EXPECT_EQ(row.Count, s.Count) << s.Tick;
        EXPECT_EQ(row.Period, s.Period) << s.Tick;
        EXPECT_EQ(row.LastTimeStamp, s.Tick);
    }
}

// The average must settle on the true interval in whole milliseconds wherever it starts:
// averaged in whole milliseconds it stuck anywhere between 8 and 15 for 10 ms frames (the
// truncated eighth of the average cancels the truncated eighth of the interval).
TEST(PelmoraTableItem, PeriodSettlesOnTheTrueInterval) {
    const struct {
        uint32_t FirstInterval;
        std::vector<uint32_t> Then; // repeated
        int32_t Period;
    } cases[] = {
        {10, {10}, 10},   // steady from the start
        {20, {10}, 10},   // from above: stuck at 15 when averaged in whole ms
        {2, {10}, 10},    // from below: stuck at 8
        {9, {11, 9}, 10}, // jitter around 10
        {11, {9, 11}, 10},    {100, {1}, 1},          {1, {7}, 7},
        {3000, {1000}, 1000}, {10, {10, 10, 11}, 10}, // 10.33 on average
    };
    for (const auto& c : cases) {
        TPelmoraTableItem row(0x100, false, true);
        uint32_t tick = 0xFFFFFF00u; // across the wrap of the tick counter
        row.Update(MakeFrame(0x100, false, true, tick));
        tick += c.FirstInterval;
        row.Update(MakeFrame(0x100, false, true, tick));
        for (int n = 0; n < 400; ++n) {
            tick += c.Then[static_cast<size_t>(n) % c.Then.size()];
            row.Update(MakeFrame(0x100, false, true, tick));
        }
        EXPECT_EQ(row.Period, c.Period) << "first interval " << c.FirstInterval;
    }
}

TEST(PelmoraTableItem, TickDifferencesAcrossTheWrapAndBackwards) {
    const struct {
        uint32_t First, Second;
        int32_t Period;
    } cases[] = {
        {0xFFFFFFF0u, 0x10u, 0x20},   // the counter wrapped: the true small difference
        {1000, 500, 0},               // negative as a signed number: 0
        {0, 0x7FFFFFFFu, 0x7FFFFFFF}, // largest positive difference is kept
    };
    for (const auto& c : cases) {
        TPelmoraTableItem row(1, false, false);
        row.Update(MakeFrame(1, false, false, c.First));
        row.Update(MakeFrame(1, false, false, c.Second));
        EXPECT_EQ(row.Period, c.Period) << c.First << " -> " << c.Second;
    }
}

TEST(PelmoraTableItem, DataLengthIsLimitedAndOnlyThatManyBytesAreCopied) {
    TPelmoraTableItem row(7, false, true);
    TCanFrame f = MakeFrame(7, false, true, 0, 12);
    f.Data = {1, 2, 3, 4, 5, 6, 7, 8};
    row.Update(f);
    EXPECT_EQ(row.Dlc, 8);
    EXPECT_EQ(row.Data, f.Data);

    TCanFrame shorter = MakeFrame(7, false, true, 10, 2);
    shorter.Data = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x11, 0x22};
    row.Update(shorter);
    EXPECT_EQ(row.Dlc, 2);
    EXPECT_EQ(row.Data, (std::array<uint8_t, 8>{0xAA, 0xBB, 3, 4, 5, 6, 7, 8}));

    TPelmoraTableItem remote(7, true, true); // a remote frame's row copies its data too
    TCanFrame r = MakeFrame(7, true, true, 0, 1);
    r.Data[0] = 0x5A;
    remote.Update(r);
    EXPECT_EQ(remote.GetDataByte(0), 0x5A);

    for (int pos : {-1, 8, 100})
        EXPECT_EQ(row.GetDataByte(pos), 0xFF) << pos;
    EXPECT_EQ(row.GetDataByte(7), 8);
}

TEST(PelmoraTable, KeysOfOneIdentifierSortAsStandardRemoteDataThenExtendedRemoteData) {
    EXPECT_EQ(MakeKey(0x123, true, true), 0x123u << 2);
    EXPECT_EQ(MakeKey(0x123, false, false), (0x123u << 2) | 3u);

    TPelmoraTable table;
    TRecorder rec;
    rec.Attach(table);
    // Inserted scrambled; each new row lands at its sorted place.
    table.AddFrame(MakeFrame(0x55, false, false)); // extended data
    table.AddFrame(MakeFrame(0x55, true, true));   // standard remote
    table.AddFrame(MakeFrame(0x55, true, false));  // extended remote
    table.AddFrame(MakeFrame(0x55, false, true));  // standard data
    table.AddFrame(MakeFrame(0x55, true, false));  // extended remote again
    ASSERT_EQ(table.GetCount(), 4);
    const bool expectRequest[] = {true, false, true, false};
    const bool expectStandard[] = {true, true, false, false};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(table.GetItem(i)->IsRequest, expectRequest[i]) << i;
        EXPECT_EQ(table.GetItem(i)->IsStandard, expectStandard[i]) << i;
    }
    EXPECT_EQ(table.GetItem(2)->Count, 2);

    ASSERT_EQ(rec.Updates.size(), 5u);
    const int expectIndex[] = {0, 0, 1, 1, 2};
    const bool expectNew[] = {true, true, true, true, false};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(rec.Updates[i].Index, expectIndex[i]) << i;
        EXPECT_EQ(rec.Updates[i].IsNew, expectNew[i]) << i;
    }
    EXPECT_EQ(table.GetItem(-1), nullptr);
    EXPECT_EQ(table.GetItem(table.GetCount()), nullptr);
}

TEST(PelmoraTable, DescendingIdentifiersAreEachInsertedAtTheFront) {
    TPelmoraTable table;
    TRecorder rec;
    rec.Attach(table);
    for (uint32_t id = 10; id > 0; --id)
        table.AddFrame(MakeFrame(id, false, true));
    for (const auto& u : rec.Updates) {
        EXPECT_EQ(u.Index, 0);
        EXPECT_TRUE(u.IsNew);
    }
    for (int i = 0; i < table.GetCount(); ++i)
        EXPECT_EQ(table.GetItem(i)->Id, static_cast<uint32_t>(i + 1));
}

// The lookup must give the same row and insertion index as a walk from the front.
TEST(PelmoraTable, FindAgreesWithTheWalk) {
    TPelmoraTable table;
    std::mt19937 rng(7);
    std::uniform_int_distribution<uint32_t> anyId(0, 300);
    for (int i = 0; i < 400; ++i)
        table.AddFrame(MakeFrame(anyId(rng), rng() & 1, rng() & 1));
    for (int i = 1; i < table.GetCount(); ++i)
        ASSERT_LT(table.GetItem(i - 1)->Key, table.GetItem(i)->Key);

    auto walk = [&](uint32_t key) -> std::pair<const TPelmoraTableItem*, int> {
        for (int i = 0; i < table.GetCount(); ++i) {
            if (table.GetItem(i)->Key == key)
                return {table.GetItem(i), i};
            if (table.GetItem(i)->Key > key)
                return {nullptr, i};
        }
        return {nullptr, -1};
    };
    for (uint32_t key = 0; key < (310u << 2); ++key) {
        auto [row, index] = table.Find(key);
        auto [walkRow, walkIndex] = walk(key);
        ASSERT_EQ(row, walkRow) << key;
        ASSERT_EQ(index, walkIndex) << key;
    }
    EXPECT_EQ(table.Find(0xFFFFFFFFu).second, -1);
}

// The request handler wakes the reader: it runs on each request, with the flag already set.
TEST(PelmoraTable, RequestsCallTheRequestHandlerAfterSettingTheFlag) {
    TPelmoraTable table;
    std::vector<std::string> seen;
    table.SetOnRequest([&] {
        seen.push_back(std::string(table.IsClearPending() ? "clear" : "-") +
                       (table.IsRefreshPending() ? "+refresh" : ""));
    });
    table.RequestClear();
    table.RequestRefresh();
    EXPECT_EQ(seen, (std::vector<std::string>{"clear", "clear+refresh"}));
    table.ProcessPending();
    EXPECT_EQ(seen.size(), 2u); // carrying them out is no request
}

TEST(PelmoraTable, ProcessPendingRefreshesFirstThenClears) {
    TPelmoraTable table;
    TRecorder rec;
    rec.Attach(table);
    table.AddFrame(MakeFrame(1, false, true));
    table.AddFrame(MakeFrame(2, false, true));
    table.ProcessPending(); // nothing requested
    EXPECT_TRUE(rec.Events.empty());

    table.RequestClear();
    table.RequestRefresh();
    EXPECT_TRUE(table.IsClearPending());
    EXPECT_TRUE(table.IsRefreshPending());
    EXPECT_TRUE(rec.Events.empty()); // nothing until ProcessPending
    table.ProcessPending();
    // OnRefresh still sees the rows with its flag already reset; OnClear sees none.
    EXPECT_EQ(rec.Events, (std::vector<std::string>{"refresh:2", "clear:0"}));
    EXPECT_FALSE(table.IsClearPending());
    EXPECT_FALSE(table.IsRefreshPending());

    rec.Events.clear();
    table.Clear(); // empty table still notifies
    table.Refresh();
    EXPECT_EQ(rec.Events, (std::vector<std::string>{"clear:0", "refresh:0"}));
}

// The reader thread feeds frames while the window swaps the callbacks: once SetCallbacks has
// returned, the old callback must never be called again.
TEST(PelmoraTable, OldCallbacksAreNeverCalledAfterSetCallbacksReturns) {
    TPelmoraTable table;
    std::atomic<int> oldCalls{0}, newCalls{0};
    std::atomic<bool> stop{false};
    table.SetCallbacks([&](const TPelmoraTableItem&, int, bool) { ++oldCalls; }, {}, {});
    std::thread reader([&] {
        uint32_t tick = 0;
        while (!stop) {
            ++tick;
            table.AddFrame(MakeFrame(tick % 64, false, true, tick));
        }
    });
    auto waitFor = [](const std::atomic<int>& counter, int target) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (counter < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return counter >= target;
    };
    ASSERT_TRUE(waitFor(oldCalls, 100));
    table.SetCallbacks([&](const TPelmoraTableItem&, int, bool) { ++newCalls; }, {}, {});
    int oldAfterSwap = oldCalls;
    ASSERT_TRUE(waitFor(newCalls, 1000));
    EXPECT_EQ(oldCalls, oldAfterSwap);
    table.SetCallbacks({}, {}, {}); // reset: nobody is called
    int newAfterReset = newCalls;
    stop = true;
    reader.join();
    EXPECT_EQ(newCalls, newAfterReset);
}

} // namespace
