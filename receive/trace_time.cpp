/*
 * Turns the tick and wall-clock stamps of trace entries into the text of a time field.
 * TraceClockNow takes the reference pair, FindTraceDelta looks back in the list for the previous
 * frame of the same identifier, and TraceTimeField writes the form the mode asks for.
 * TraceLineParts then puts that field into the line from FormatLine in place of the tick. Nothing
 * is kept between calls, so the caller supplies the clock and the delta.
 */
#include "receive/trace_time.h"

#include "platform/tick.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// Milliseconds as seconds with three decimals; negative values keep their sign.
std::string Seconds(const char* prefix, int64_t ms) {
    char text[48];
    // The sign is split off first, because -250 / 1000 is 0 and would lose the minus; this way
    // -250 becomes "-0.250".
    const char* sign = ms < 0 ? "-" : "";
    const int64_t magnitude = ms < 0 ? -ms : ms;
    std::snprintf(text, sizeof text, "%s%s%lld.%03lld", prefix, sign,
                  static_cast<long long>(magnitude / 1000),
                  static_cast<long long>(magnitude % 1000));
    return text;
}

// Microseconds as seconds with six decimals; negative values keep their sign.
std::string SecondsUs(const char* prefix, int64_t us) {
    char text[48];
    const char* sign = us < 0 ? "-" : "";
    const int64_t magnitude = us < 0 ? -us : us;
    // The fraction is padded to six digits: 120 microseconds give "0.000120", not "0.120".
    std::snprintf(text, sizeof text, "%s%s%lld.%06lld", prefix, sign,
                  static_cast<long long>(magnitude / 1000000),
                  static_cast<long long>(magnitude % 1000000));
    return text;
}

} // namespace

int64_t TTraceClock::WallOfItem(const TPelmoraTraceItem& item) const {
    // WallUs belongs to a moment TickUs past Tick, so that part comes off before the entry's own
    // is added. With Tick 1000, TickUs 400 and WallUs 5000000, an entry at 1002 and 100 gets
    // 5002000 - 400 + 100 = 5001700.
    return item.WallUs != 0 ? item.WallUs : WallOf(item.TimeStamp) - TickUs + item.TickUs;
}

int64_t TTraceClock::WallOf(uint32_t timeStamp) const {
    // The unsigned difference of two ticks is the time between them, also across a wrap.
    if (EntriesAfter)
        return WallUs + static_cast<int64_t>(static_cast<uint32_t>(timeStamp - Tick)) * 1000;
    // Knowing which side the entries lie on lets the whole 32-bit range count: stamp 4294967290
    // against Tick 5 is 11 ms earlier, not billions later.
    return WallUs - static_cast<int64_t>(static_cast<uint32_t>(Tick - timeStamp)) * 1000;
}

// The tick difference is read as signed, so an entry stamped 990 against a clock Tick of 1000
// comes out 10 ms before the opening. The clock matters only to SinceOpen and WallClock, the delta
// only to the last three modes.
std::string TraceTimeField(TTraceTimeMode mode, const TPelmoraTraceItem& item,
                           const TTraceClock& clock, TTraceDelta delta) {
    // Ticks wrap after 49.7 days; the difference of two ticks stays right across the wrap.
    const int64_t sinceOpenUs =
        static_cast<int64_t>(static_cast<int32_t>(item.TimeStamp - clock.Tick)) * 1000 +
        item.TickUs - clock.TickUs;
    switch (mode) {
    case TTraceTimeMode::Tick:
        return "ts: " + std::to_string(item.TimeStamp);
    case TTraceTimeMode::SinceOpen:
        return SecondsUs("t: ", sinceOpenUs);
    case TTraceTimeMode::WallClock: {
        const int64_t wall = clock.WallOfItem(item);
        // Whole seconds rounded down, also before 1970, so the fraction is never negative.
        const int64_t wholeSeconds = wall >= 0 ? wall / 1000000 : -((-wall + 999999) / 1000000);
        // A wall time of -1 gives second -1 and fraction 999999; plain division would give second
        // 0 and fraction -1.
        const std::time_t seconds = static_cast<std::time_t>(wholeSeconds);
        std::tm local{};
        // localtime_r fills the caller's own tm, so threads formatting at once do not share a
        // buffer.
        localtime_r(&seconds, &local);
        char text[40];
        std::snprintf(text, sizeof text, "time: %02d:%02d:%02d.%06lld", local.tm_hour, local.tm_min,
                      local.tm_sec, static_cast<long long>(wall - wholeSeconds * 1000000));
        return text;
    }
    case TTraceTimeMode::DeltaPerId:
        if (delta.Kind == TTraceDelta::Found)
            return Seconds("dt: ", delta.Ms);
        // "-" means there is no earlier frame, "?" that the look back ended before this could be
        // known.
        return delta.Kind == TTraceDelta::First ? "dt: -" : "dt: ?";
    case TTraceTimeMode::DeltaLine:
        return delta.Kind == TTraceDelta::Found ? SecondsUs("d: ", delta.Us) : "d: -";
    case TTraceTimeMode::SinceMark:
        return delta.Kind == TTraceDelta::Found ? SecondsUs("rt: ", delta.Us) : "rt: -";
    }
    return std::string();
}

// These widths must follow the prefixes and decimals of TraceTimeField. The signed forms reach
// -2^31 ms less another 999 microseconds; DeltaPerId holds an unsigned tick difference and needs
// no sign.
int TraceTimeFieldWidth(TTraceTimeMode mode) {
    switch (mode) {
    case TTraceTimeMode::Tick:
        return 14; // "ts: 4294967295"
    case TTraceTimeMode::SinceOpen:
        return 18; // "t: -2147483.648999"
    case TTraceTimeMode::WallClock:
        return 21; // "time: 23:59:59.999999"
    case TTraceTimeMode::DeltaPerId:
        return 15; // "dt: 4294967.295"
    case TTraceTimeMode::DeltaLine:
        return 18; // "d: -2147483.648999"
    case TTraceTimeMode::SinceMark:
        return 19; // "rt: -2147483.648999"
    }
    return 14;
}

TTraceLineParts TraceLineParts(const TPelmoraTraceItem& item, std::string_view timeField) {
    const std::string line = item.FormatLine();
    // "OUT ts: N  id: ...  l: N  data: ..."
    const size_t id = line.find("  id: ", 4);
    TTraceLineParts parts;
    parts.Text.reserve(line.size() + timeField.size());
    // Takes "OUT " or "IN  "; the tick field between here and `id` is left out.
    parts.Text.append(line, 0, 4);
    parts.Text.append(timeField);
    // A field shorter than the tick's makes this unsigned value wrap, and the additions below wrap
    // it back: with `id` 18 and a new size of 15, IdAt is 18 + 2 - 3 = 17.
    const size_t shift = parts.Text.size() - id;
    parts.Text.append(line, id, std::string::npos);
    const size_t length = line.find("  l: ", id + 2);
    // The search starts past the blanks before "l: ", so the next double blank is the one before
    // the data.
    const size_t data = line.find("  ", length + 2);
    parts.IdAt = id + 2 + shift;
    parts.LengthAt = length + 2 + shift;
    parts.DataAt = data + 2 + shift;
    return parts;
}

TTraceDelta FindTraceDelta(const TPelmoraTraceList& list, int64_t number, int bound) {
    const std::optional<TPelmoraTraceItem> entry = list.GetItem(number);
    if (!entry)
        return {};
    constexpr int Chunk = 1024;
    std::vector<TPelmoraTraceItem> items;
    const int64_t lowest = std::max<int64_t>(0, number - bound);
    for (int64_t end = number; end > lowest;) {
        const int64_t first = std::max(lowest, end - Chunk);
        int64_t from = first;
        const int copied = list.CopyItems(first, static_cast<int>(end - first), items, &from);
        // Newest first, so the first hit is the nearest earlier frame.
        for (int k = copied - 1; k >= 0; --k) {
            const TPelmoraTraceItem& item = items[static_cast<size_t>(k)];
            if (item.Id == entry->Id && item.IsStandard == entry->IsStandard &&
                item.Direction == entry->Direction) {
                return {TTraceDelta::Found, entry->TimeStamp - item.TimeStamp,
                        entry->MonoUsSince(item)};
            }
        }
        // Tested only after the scan, since a match among the entries still kept is valid whatever
        // was dropped before them.
        if (from > first)
            return {TTraceDelta::TooFar, 0}; // the entries before `from` were dropped
        end = first;
    }
    // Only a look back that reached entry 0 proves there is no earlier frame; with number 5000 and
    // bound 2000 it stops at 3000 and stays undecided.
    return {lowest == 0 ? TTraceDelta::First : TTraceDelta::TooFar, 0};
}

TTraceClock TraceClockNow(bool entriesAfter) {
    const platform::TArrivalTime now = platform::GetArrivalTime();
    TTraceClock clock;
    clock.Tick = now.Tick;
    clock.TickUs = now.TickUs;
    clock.WallUs = now.WallUs;
    clock.EntriesAfter = entriesAfter;
    return clock;
}
