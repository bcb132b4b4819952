/*
 * Checks how received and sent CAN frames are stored as trace entries, read back by number, and
 * turned into a text line or a frame again. Frames go in through Add with a direction, and
 * GetItem, CopyItems and Span read them back. Two ways of losing old entries are told apart: drops
 * at the limit leave the numbers of the kept entries alone, while RemoveFirst and Clear make
 * numbering begin at 0 again. The last test runs the same calls from several threads at once.
 */
#include "receive/trace_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

// The length is set apart from the data, so a case can carry a length of 12 or 255 over eight
// bytes. Without data the bytes are all zero.
TPelmoraTraceItem MakeItem(uint8_t direction, uint32_t tick, uint32_t id, bool isStandard,
                           bool isRequest, int32_t dlc, std::array<uint8_t, 8> data = {}) {
    TPelmoraTraceItem item;
    item.Direction = direction;
    item.TimeStamp = tick;
    item.Id = id;
    item.IsStandard = isStandard;
    item.IsRequest = isRequest;
    item.Dlc = dlc;
    item.Data = data;
    return item;
}

// The expected lines pad a standard identifier to three hex digits and an extended one to eight:
// standard 5 reads 005, extended 1 reads 00000001.
TEST(TraceItem, FormatLine) {
    const std::array<uint8_t, 8> bytes{0x01, 0xAB, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFF};
    const struct {
        TPelmoraTraceItem Item;
        const char* Line;
    } cases[] = {
        {MakeItem(0, 980, 0x123, true, false, 2, bytes),
         "IN  ts: 980  id: 123  l: 2  data: 01 AB "},
        {MakeItem(1, 42, 0x18FF50E5, false, true, 8, bytes),
         "OUT ts: 42  id: 18FF50E5  l: 8  Request"},
        {MakeItem(0, 7, 5, true, false, 0), "IN  ts: 7  id: 005  l: 0  data: "},
        // Length above 8: the length as carried, exactly eight bytes.
        {MakeItem(0, 1, 0x7FF, true, false, 12, bytes),
         "IN  ts: 1  id: 7FF  l: 12  data: 01 AB 02 03 04 05 06 FF "},
        {MakeItem(1, 4294967295u, 0x1, false, false, 1, bytes),
         "OUT ts: 4294967295  id: 00000001  l: 1  data: 01 "},
        // A standard identifier above FFF takes the digits it needs.
        {MakeItem(0, 0, 0x1ABCD, true, false, 0), "IN  ts: 0  id: 1ABCD  l: 0  data: "},
        {MakeItem(0, 0, 0x1FFFFFFF, false, false, 0), "IN  ts: 0  id: 1FFFFFFF  l: 0  data: "},
        // A remote frame never lists bytes, and a nonzero direction reads as sent.
        {MakeItem(2, 5, 0x10, true, true, 3, bytes), "OUT ts: 5  id: 010  l: 3  Request"},
        {MakeItem(0, 5, 0xABC, true, false, 255, bytes),
         "IN  ts: 5  id: ABC  l: 255  data: 01 AB 02 03 04 05 06 FF "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Item.FormatLine(), c.Line);
}

// Each field lands in its own place; the two flags differ so that a swap shows.
TEST(TraceItem, ToFrameKeepsEveryField) {
    const std::array<uint8_t, 8> bytes{1, 2, 3, 4, 5, 6, 7, 8};
    for (const bool standard : {true, false}) {
        const TCanFrame f =
            MakeItem(1, 4000000000u, 0x18FF50E5, standard, !standard, 12, bytes).ToFrame();
        EXPECT_EQ(f.Id, 0x18FF50E5u);
        // A length above 8 must come through as carried, not cut to the eight bytes that exist.
        EXPECT_EQ(f.Dlc, 12);
        EXPECT_EQ(f.Data, bytes);
        EXPECT_EQ(f.IsStandard, standard);
        EXPECT_EQ(f.IsRequest, !standard);
        EXPECT_EQ(f.TimeStamp, 4000000000u);
    }
}

TEST(TraceList, AddKeepsEveryFieldInOrderAndClearEmpties) {
    TPelmoraTraceList list;
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_FALSE(list.GetItem(0).has_value());

    TCanFrame f;
    f.Id = 0x18FF50E5;
    f.Dlc = 12;
    f.Data = {1, 2, 3, 4, 5, 6, 7, 8};
    f.IsRequest = true;
    f.IsStandard = false;
    f.TimeStamp = 4000000000u;
    EXPECT_EQ(list.Add(f, 1), 0);
    // Only the identifier and flags change for the second entry. Entry 0 must still show the old
    // values, so the list may not refer back to the caller's frame.
    f.Id = 0x123;
    f.IsStandard = true;
    f.IsRequest = false;
    EXPECT_EQ(list.Add(f, 0), 1);

    auto first = list.GetItem(0);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->Id, 0x18FF50E5u);
    EXPECT_EQ(first->TimeStamp, 4000000000u);
    EXPECT_TRUE(first->IsRequest);
    EXPECT_FALSE(first->IsStandard);
    EXPECT_EQ(first->Dlc, 12);
    EXPECT_EQ(first->Direction, 1);
    // The frame's data was not touched after the first Add, so it still holds the bytes expected
    // in entry 0.
    EXPECT_EQ(first->Data, f.Data);
    EXPECT_EQ(list.GetItem(1)->Id, 0x123u);
    EXPECT_FALSE(list.GetItem(2).has_value());
    EXPECT_FALSE(list.GetItem(-1).has_value());

    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_FALSE(list.GetItem(0).has_value());
    EXPECT_EQ(list.Add(f, 0), 0);
}

TEST(TraceList, CopyItemsTakesTheExistingPartOfARange) {
    TPelmoraTraceList list;
    TCanFrame f;
    for (uint32_t i = 0; i < 10; ++i) {
        f.Id = i;
        list.Add(f, 0);
    }
    // A range that begins before the first entry (here below 0) gives the part that exists.
    const struct {
        // From is the number of the first entry copied. For -1,3 the range covers -1 to 1, so
        // entries 0 and 1 are copied and From is 0. For 10,1 nothing exists, and From is still 10.
        int First, Count, Copied, From;
    } cases[] = {{0, 10, 10, 0}, {3, 4, 4, 3},  {8, 5, 2, 8}, {10, 1, 0, 10},
                 {-1, 3, 2, 0},  {-5, 3, 0, 0}, {2, 0, 0, 2}};
    std::vector<TPelmoraTraceItem> out(3); // replaced, not appended to
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.First << "," << c.Count);
        // No case expects -99, so a call that leaves the start number unwritten fails, also when
        // it copies nothing.
        int64_t from = -99;
        EXPECT_EQ(list.CopyItems(c.First, c.Count, out, &from), c.Copied);
        EXPECT_EQ(from, c.From);
        // Stops here on a wrong size, because the loop below indexes the vector up to Copied.
        ASSERT_EQ(out.size(), static_cast<size_t>(c.Copied));
        for (int i = 0; i < c.Copied; ++i)
            EXPECT_EQ(out[static_cast<size_t>(i)].Id, static_cast<uint32_t>(c.From + i));
    }
}

// RemoveFirst takes the oldest entries only; both removals count what they took.
TEST(TraceList, RemoveFirstKeepsTheNewerEntriesAndRemovalsAreCounted) {
    TPelmoraTraceList list;
    TCanFrame f;
    // Adds identifiers from `from` up to but not including `to`, so fill(20, 24) adds four
    // entries.
    auto fill = [&](uint32_t from, uint32_t to) {
        for (uint32_t i = from; i < to; ++i) {
            f.Id = i;
            list.Add(f, 0);
        }
    };
    fill(0, 10);
    const struct {
        int Count;
        int Left;
        uint32_t FirstId;
        // A running total over all steps: 3, then 3 + 6 = 9, then 10, as asking for 5 with one
        // entry left takes just that one. Counts of 0 and -2 take nothing.
        uint64_t Removed;
    } steps[] = {{0, 10, 0, 0}, {-2, 10, 0, 0}, {3, 7, 3, 3}, {6, 1, 9, 9}, {5, 0, 0, 10}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Count);
        list.RemoveFirst(step.Count);
        EXPECT_EQ(list.GetCount(), step.Left);
        // An empty list has no entry 0 to dereference; FirstId is unused in that step.
        if (step.Left > 0) {
            EXPECT_EQ(list.GetItem(0)->Id, step.FirstId);
        }
        EXPECT_EQ(list.GetRemovedCount(), step.Removed);
    }
    fill(20, 24);
    EXPECT_EQ(list.GetItem(0)->Id, 20u);
    list.Clear();
    // The 10 removed in the steps plus the 4 that Clear took; Clear adds to this count and does
    // not reset it.
    EXPECT_EQ(list.GetRemovedCount(), 14u);
}

// At its limit the list drops the oldest entry for each new one; the numbers of the entries
// kept never change, so a reader that remembers a number finds the same frame or none.
TEST(TraceList, KeepsTheNewestEntriesUpToItsLimitAndCountsTheOthers) {
    struct Case {
        int Limit;
        int Added;
    } cases[] = {{1, 1}, {1, 5}, {7, 6}, {7, 7}, {7, 8}, {7, 1000}, {1000, 999}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.Limit << ", added " << c.Added);
        TPelmoraTraceList list(c.Limit);
        EXPECT_EQ(list.Limit(), c.Limit);
        TCanFrame f;
        for (int i = 0; i < c.Added; ++i) {
            f.Id = static_cast<uint32_t>(i);
            // The returned number keeps rising past the limit: with limit 7 the eighth Add returns
            // 7, not 6.
            ASSERT_EQ(list.Add(f, 0), i);
        }
        // With limit 7 and 1000 added, 7 are kept and 993 dropped, leaving numbers 993 to 999.
        const int kept = std::min(c.Limit, c.Added);
        const int64_t dropped = c.Added - kept;
        EXPECT_EQ(list.GetCount(), kept);
        EXPECT_EQ(list.DroppedCount(), dropped);
        const TPelmoraTraceList::TSpan span = list.Span();
        EXPECT_EQ(span.Dropped, dropped);
        EXPECT_EQ(span.Count, kept);
        EXPECT_EQ(span.End(), c.Added);
        // When nothing was dropped this asks for number -1, which must also give no entry.
        EXPECT_FALSE(list.GetItem(dropped - 1).has_value());
        ASSERT_TRUE(list.GetItem(dropped).has_value());
        EXPECT_EQ(list.GetItem(dropped)->Id, static_cast<uint32_t>(dropped));
        EXPECT_EQ(list.GetItem(c.Added - 1)->Id, static_cast<uint32_t>(c.Added - 1));
        EXPECT_FALSE(list.GetItem(c.Added).has_value());

        // A copy from 0 begins at the oldest entry kept and says so.
        std::vector<TPelmoraTraceItem> out;
        int64_t from = -1;
        EXPECT_EQ(list.CopyItems(0, c.Added, out, &from), kept);
        EXPECT_EQ(from, dropped);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i].Id, static_cast<uint32_t>(dropped + static_cast<int64_t>(i)));
    }
}

TEST(TraceList, LoweringTheLimitDropsTheOldestAndClearStartsTheNumbersAgain) {
    TPelmoraTraceList list(100);
    TCanFrame f;
    for (uint32_t i = 0; i < 50; ++i) {
        f.Id = i;
        list.Add(f, 0);
    }
    list.SetLimit(20);
    EXPECT_EQ(list.GetCount(), 20);
    EXPECT_EQ(list.DroppedCount(), 30);
    // Of 0 to 49 the newest twenty stay, 30 to 49, each under its old number.
    EXPECT_EQ(list.GetItem(30)->Id, 30u);
    list.SetLimit(0); // at least one is kept
    EXPECT_EQ(list.Limit(), 1);
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetItem(49)->Id, 49u);
    list.SetLimit(100); // a higher limit brings nothing back
    EXPECT_EQ(list.GetCount(), 1);

    list.Clear();
    EXPECT_EQ(list.DroppedCount(), 0);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.Add(f, 1), 0);
    EXPECT_EQ(list.GetItem(0)->Direction, 1);
    EXPECT_EQ(TPelmoraTraceList().Limit(), 10'000'000);
    // At the default limit of 10,000,000 entries, 32 bytes each come to 320 MB, so any growth of
    // the item is multiplied by that count.
    static_assert(sizeof(TPelmoraTraceItem) == 32, "the trace page's memory is sized for this");
}

// Several threads add while the window reads and clears: every entry of one thread keeps
// its order, nothing is lost or torn.
TEST(TraceList, ConcurrentAddsReadsAndClears) {
    // The default limit lies far above the 40000 entries added here, so nothing is dropped and the
    // counts below are exact.
    TPelmoraTraceList list;
    constexpr int PerThread = 20000;
    auto writer = [&](uint8_t direction) {
        TCanFrame f;
        for (int i = 0; i < PerThread; ++i) {
            // Identifier, time and data bytes all come from the same i, so an entry mixed from two
            // writes shows as a mismatch.
            f.Id = static_cast<uint32_t>(i);
            f.TimeStamp = static_cast<uint32_t>(i);
            f.Data.fill(static_cast<uint8_t>(i));
            list.Add(f, direction);
        }
    };
    {
        std::thread a(writer, 0), b(writer, 1);
        for (int i = 0; i < 2000; ++i) {
            // The writers may add more before the next call, but nothing removes entries in this
            // loop, so number count - 1 still exists.
            int count = list.GetCount();
            if (count > 0) {
                auto item = list.GetItem(count - 1);
                ASSERT_TRUE(item.has_value());
                EXPECT_EQ(item->Id, item->TimeStamp); // never torn
                EXPECT_EQ(item->Data[7], static_cast<uint8_t>(item->Id));
            }
        }
        a.join();
        b.join();
    }
    // Read after both joins, when the count can no longer change.
    ASSERT_EQ(list.GetCount(), 2 * PerThread);
    std::vector<TPelmoraTraceItem> all;
    list.CopyItems(0, list.GetCount(), all);
    // One counter per direction, as the two threads may interleave freely while each one's
    // identifiers must run 0, 1, 2 without a gap.
    uint32_t next[2] = {0, 0};
    for (const auto& item : all)
        ASSERT_EQ(item.Id, next[item.Direction]++);

    std::thread c(writer, 0);
    // Clear may fall before, between or after the adds, so just an upper bound on what remains can
    // be checked.
    list.Clear();
    c.join();
    EXPECT_LE(list.GetCount(), PerThread);
}

} // namespace
