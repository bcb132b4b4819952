// The Trace page's time forms and the line with its fields.
#include "receive/trace_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

TPelmoraTraceItem Item(uint32_t id, uint32_t tick, uint8_t direction = 0, bool standard = true) {
    TPelmoraTraceItem item;
    item.Id = id;
    item.TimeStamp = tick;
    item.IsStandard = standard;
    item.Direction = direction;
    item.Dlc = 2;
    item.Data = {0x01, 0xAB};
    return item;
}

TCanFrame FrameOf(const TPelmoraTraceItem& item) {
    TCanFrame frame;
    frame.Id = item.Id;
    frame.TimeStamp = item.TimeStamp;
    frame.IsStandard = item.IsStandard;
    frame.Dlc = item.Dlc;
    frame.Data = item.Data;
    return frame;
}

} // namespace

TEST(TraceTimeTest, FieldsOfEachMode) {
    setenv("TZ", "UTC", 1);
    tzset();
    // 2024-03-01 14:03:27.100 UTC at tick 1000.
    const TTraceClock clock{1000, 1709301807100000};
    struct {
        TTraceTimeMode Mode;
        uint32_t Tick;
        TTraceDelta Delta;
        const char* Text;
    } cases[] = {
        {TTraceTimeMode::Tick, 980, {}, "ts: 980"},
        {TTraceTimeMode::Tick, 4294967295u, {}, "ts: 4294967295"},
        {TTraceTimeMode::SinceOpen, 13345, {}, "t: 12.345000"},
        {TTraceTimeMode::SinceOpen, 1000, {}, "t: 0.000000"},
        {TTraceTimeMode::SinceOpen, 995, {}, "t: -0.005000"},
        {TTraceTimeMode::WallClock, 1023, {}, "time: 14:03:27.123000"},
        {TTraceTimeMode::WallClock, 1000 + 32900, {}, "time: 14:04:00.000000"},
        {TTraceTimeMode::DeltaPerId, 0, {TTraceDelta::Found, 10}, "dt: 0.010"},
        {TTraceTimeMode::DeltaPerId, 0, {TTraceDelta::Found, 61234}, "dt: 61.234"},
        {TTraceTimeMode::DeltaPerId, 0, {TTraceDelta::First, 0}, "dt: -"},
        {TTraceTimeMode::DeltaPerId, 0, {TTraceDelta::TooFar, 0}, "dt: ?"},
        {TTraceTimeMode::DeltaLine, 0, {TTraceDelta::Found, 0, 120}, "d: 0.000120"},
        {TTraceTimeMode::DeltaLine, 0, {TTraceDelta::Found, 0, 61234567}, "d: 61.234567"},
        {TTraceTimeMode::DeltaLine, 0, {TTraceDelta::First, 0, 0}, "d: -"},
        {TTraceTimeMode::SinceMark, 0, {TTraceDelta::Found, 0, -1250000}, "rt: -1.250000"},
        {TTraceTimeMode::SinceMark, 0, {TTraceDelta::Found, 0, 7}, "rt: 0.000007"},
        {TTraceTimeMode::SinceMark, 0, {}, "rt: -"},
    };
    for (const auto& c : cases) {
        const std::string text = TraceTimeField(c.Mode, Item(0x123, c.Tick), clock, c.Delta);
        EXPECT_EQ(text, c.Text);
        EXPECT_LE(static_cast<int>(text.size()), TraceTimeFieldWidth(c.Mode)) << c.Text;
    }
    // Across the tick's wrap the seconds since the opening go on.
    EXPECT_EQ(TraceTimeField(TTraceTimeMode::SinceOpen, Item(1, 500), {4294967000u, 0}),
              "t: 0.796000");
}

// An entry's microseconds show in the seconds and the time of day; the time of day is the
// entry's own wall clock when it has one, whatever the clock of the opening says.
TEST(TraceTimeTest, MicrosecondsOfTheEntryShow) {
    setenv("TZ", "UTC", 1);
    tzset();
    TTraceClock clock{1000, 1709301807100000};
    clock.TickUs = 250;
    TPelmoraTraceItem item = Item(0x123, 1023);
    item.TickUs = 999;
    EXPECT_EQ(TraceTimeField(TTraceTimeMode::SinceOpen, item, clock), "t: 0.023749");
    EXPECT_EQ(TraceTimeField(TTraceTimeMode::WallClock, item, clock), "time: 14:03:27.123749");
    item.WallUs = 1709301807100000 + 3600 * 1000000LL + 42; // the wall clock was set meanwhile
    EXPECT_EQ(TraceTimeField(TTraceTimeMode::WallClock, item, clock), "time: 15:03:27.100042");
    EXPECT_EQ(TraceTimeField(TTraceTimeMode::Tick, item, clock), "ts: 1023");
    // Before 1970 the fraction still counts forwards within its second.
    item.WallUs = -1;
    EXPECT_EQ(TraceTimeField(TTraceTimeMode::WallClock, item, clock), "time: 23:59:59.999999");

    // The difference of two entries in microseconds, across the tick's wrap too.
    TPelmoraTraceItem earlier = Item(0x123, 4294967295u);
    earlier.TickUs = 900;
    TPelmoraTraceItem later = Item(0x123, 1);
    later.TickUs = 100;
    EXPECT_EQ(later.MonoUsSince(earlier), 1200);
    EXPECT_EQ(earlier.MonoUsSince(later), -1200);
}

TEST(TraceTimeTest, LinePartsKeepTheLineAndFindItsFields) {
    const TPelmoraTraceItem item = Item(0x123, 980);
    const TTraceLineParts tick = TraceLineParts(item, "ts: 980");
    EXPECT_EQ(tick.Text, item.FormatLine());
    EXPECT_EQ(tick.Text.substr(tick.IdAt, 7), "id: 123");
    EXPECT_EQ(tick.Text.substr(tick.LengthAt, 4), "l: 2");
    EXPECT_EQ(tick.Text.substr(tick.DataAt), "data: 01 AB ");

    TPelmoraTraceItem remote = Item(0x18FF50E5, 42, 1, false);
    remote.IsRequest = true;
    remote.Dlc = 8;
    const TTraceLineParts parts = TraceLineParts(remote, "dt: 0.010");
    EXPECT_EQ(parts.Text, "OUT dt: 0.010  id: 18FF50E5  l: 8  Request");
    EXPECT_EQ(parts.Text.substr(parts.IdAt, 4), "id: ");
    EXPECT_EQ(parts.Text.substr(parts.LengthAt, 4), "l: 8");
    EXPECT_EQ(parts.Text.substr(parts.DataAt), "Request");
}

TEST(TraceTimeTest, DeltaToThePreviousFrameOfTheIdentifierAndDirection) {
    TPelmoraTraceList list;
    const TPelmoraTraceItem items[] = {
        Item(0x100, 1000),           // 0
        Item(0x200, 1003),           // 1
        Item(0x100, 1010, 1),        // 2: sent, its own stream
        Item(0x100, 1000, 0, false), // 3: extended 100, another identifier
        Item(0x100, 1011),           // 4
        Item(0x100, 1020, 1),        // 5
    };
    for (const TPelmoraTraceItem& item : items)
        list.Add(FrameOf(item), item.Direction);
    struct {
        int Index;
        TTraceDelta::TKind Kind;
        uint32_t Ms;
    } expected[] = {{0, TTraceDelta::First, 0},  {1, TTraceDelta::First, 0},
                    {2, TTraceDelta::First, 0},  {3, TTraceDelta::First, 0},
                    {4, TTraceDelta::Found, 11}, {5, TTraceDelta::Found, 10}};
    for (const auto& e : expected) {
        const TTraceDelta delta = FindTraceDelta(list, e.Index, 1000);
        EXPECT_EQ(delta.Kind, e.Kind) << e.Index;
        EXPECT_EQ(delta.Ms, e.Ms) << e.Index;
    }
    // Looking back no further than the bound.
    EXPECT_EQ(FindTraceDelta(list, 4, 3).Kind, TTraceDelta::TooFar);
    EXPECT_EQ(FindTraceDelta(list, 4, 4).Kind, TTraceDelta::Found);
    // Far apart, beyond one chunk of the backward scan.
    for (int n = 0; n < 5000; ++n)
        list.Add(FrameOf(Item(0x300, 2000)), 0);
    list.Add(FrameOf(Item(0x200, 2500)), 0);
    const TTraceDelta far = FindTraceDelta(list, list.GetCount() - 1, 100000);
    EXPECT_EQ(far.Kind, TTraceDelta::Found);
    EXPECT_EQ(far.Ms, 1497u);
}

// At the list's limit the entry before may have been dropped: the delta is then unknown, not
// "first", and a delta found among the entries kept is as before the drops.
TEST(TraceDeltaTest, AfterFrontDropsTheLookBackStopsAtTheOldestEntryKept) {
    TPelmoraTraceList list(4);
    list.Add(FrameOf(Item(0x100, 1000)), 0); // 0: dropped below
    list.Add(FrameOf(Item(0x200, 1001)), 0); // 1: dropped below
    list.Add(FrameOf(Item(0x300, 1002)), 0); // 2
    list.Add(FrameOf(Item(0x300, 1007)), 0); // 3
    list.Add(FrameOf(Item(0x100, 1010)), 0); // 4: its 100 was entry 0
    list.Add(FrameOf(Item(0x400, 1011)), 0); // 5: no 400 ever, but entries went before it
    ASSERT_EQ(list.DroppedCount(), 2);
    struct {
        int64_t Number;
        TTraceDelta::TKind Kind;
        uint32_t Ms;
    } expected[] = {{2, TTraceDelta::TooFar, 0},
                    {3, TTraceDelta::Found, 5},
                    {4, TTraceDelta::TooFar, 0},
                    {5, TTraceDelta::TooFar, 0}};
    for (const auto& e : expected) {
        const TTraceDelta delta = FindTraceDelta(list, e.Number, 1000);
        EXPECT_EQ(delta.Kind, e.Kind) << e.Number;
        EXPECT_EQ(delta.Ms, e.Ms) << e.Number;
    }
    // Numbered afresh after RemoveFirst, nothing dropped: the oldest kept has no earlier one.
    list.RemoveFirst(1);
    EXPECT_EQ(FindTraceDelta(list, 0, 1000).Kind, TTraceDelta::First);
    EXPECT_EQ(FindTraceDelta(list, 2, 1000).Kind, TTraceDelta::First); // entry 5 before
}
