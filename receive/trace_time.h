#pragma once

#include "receive/trace_list.h"

#include <cstdint>
#include <string>
#include <string_view>

// How the Trace page writes an entry's time. An entry holds the millisecond tick with the
// microseconds past it, and the wall clock of its arrival: seconds since the channel opened
// come from the tick and the tick taken at the opening, the time of day from the entry's
// wall clock (or, for an entry without one, from the wall clock read at the opening), the
// deltas by looking back in the list.
enum class TTraceTimeMode : uint8_t {
    Tick,       // "ts: 980", the trace line as it is everywhere else
    SinceOpen,  // "t: 12.345678", seconds since the channel opened
    WallClock,  // "time: 14:03:27.123456", local time of day
    DeltaPerId, // "dt: 0.010" since the previous frame of that identifier and direction
    DeltaLine,  // "d: 0.000120" since the line above, whatever its identifier
    SinceMark,  // "rt: -1.250000" relative to the line marked as time zero
};

// The wall-clock time of trace entries, which carry the 32-bit millisecond tick: a pair of
// the tick and the wall clock read at one moment. A pair taken when the channel opened
// places every entry of that opening exactly for 49 days, whatever the wall clock did
// since (a pair taken at save time would move the whole capture with a clock change).
struct TTraceClock {
    uint32_t Tick = 0;  // the millisecond tick of the moment
    int64_t WallUs = 0; // microseconds since 1970-01-01 00:00 UTC at Tick
    // True: the entries were stamped at or after the pair (taken before an opening); false:
    // before it (taken at save time for a trace whose opening is not known).
    bool EntriesAfter = true;
    uint16_t TickUs = 0; // the microseconds past Tick's millisecond at the moment

    // The wall-clock time, in microseconds since 1970, of an entry stamped `timeStamp`.
    //   {Tick 1000, WallUs 5'000'000}.WallOf(1250) -> 5'250'000
    int64_t WallOf(uint32_t timeStamp) const;
    // The wall-clock time of `item`: its own when it has one, otherwise from its tick.
    int64_t WallOfItem(const TPelmoraTraceItem& item) const;
};

// The tick and the wall clock of this moment.
TTraceClock TraceClockNow(bool entriesAfter);

// The delta of one entry, as found by looking back, or its time relative to the marked
// entry.
struct TTraceDelta {
    enum TKind : uint8_t {
        Found,  // Ms and Us hold it
        First,  // no earlier entry of that identifier in the list (no line above, no mark)
        TooFar, // none within the entries looked at
    };
    TKind Kind = First;
    uint32_t Ms = 0;
    int64_t Us = 0;
};

// The time field of `item`, without blanks around it.
std::string TraceTimeField(TTraceTimeMode mode, const TPelmoraTraceItem& item,
                           const TTraceClock& clock, TTraceDelta delta = {});
// The widest time field `mode` writes, in characters.
int TraceTimeFieldWidth(TTraceTimeMode mode);

// An entry's line with its time field in the form asked for, and where its fields begin.
// With the Tick field the text is exactly FormatLine().
struct TTraceLineParts {
    std::string Text;
    size_t IdAt = 0;     // "id: "
    size_t LengthAt = 0; // "l: "
    size_t DataAt = 0;   // "data: " or "Request"
};
TTraceLineParts TraceLineParts(const TPelmoraTraceItem& item, std::string_view timeField);

// The delta of the entry numbered `number` to the previous entry with its identifier,
// format and direction, looking back over at most `bound` entries. When the look back
// reaches entries the list dropped at its limit, the delta is unknown (TooFar): the one
// before may have been among them.
TTraceDelta FindTraceDelta(const TPelmoraTraceList& list, int64_t number, int bound);
