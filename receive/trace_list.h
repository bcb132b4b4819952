#pragma once

#include "core/can_frame.h"

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One traced frame, received (Direction 0) or sent (Direction 1). Never changes once made.
// The fields are ordered so that the entry packs into 32 bytes.
struct TPelmoraTraceItem {
    uint32_t Id = 0;
    uint32_t TimeStamp = 0; // the frame's millisecond tick
    int64_t WallUs = 0;     // the frame's wall clock in microseconds; 0: not known
    std::array<uint8_t, 8> Data{};
    int16_t Dlc = 0;     // as carried by the frame (0..255 as received), not limited
    uint16_t TickUs = 0; // microseconds past TimeStamp's millisecond, 0..999
    bool IsRequest = false;
    bool IsStandard = false;
    uint8_t Direction = 0;

    // The monotonic time in microseconds from the tick wrapped at 2^32 ms, and the
    // difference of two such times, right also across the tick's wrap.
    int64_t MonoUsSince(const TPelmoraTraceItem& earlier) const {
        return static_cast<int64_t>(static_cast<int32_t>(TimeStamp - earlier.TimeStamp)) * 1000 +
               (static_cast<int64_t>(TickUs) - earlier.TickUs);
    }

    // The trace page's text line, without line end, for example
    // "IN  ts: 980  id: 123  l: 2  data: 01 AB ".
    std::string FormatLine() const;

    // The entry of `frame` in `direction` (a length beyond 16 bits is held at its limit).
    static TPelmoraTraceItem Of(const TCanFrame& frame, uint8_t direction);

    // The frame this entry was made from (the direction is the entry's own).
    TCanFrame ToFrame() const {
        return {Id, Dlc, Data, IsRequest, IsStandard, TimeStamp, TickUs, WallUs};
    }
};

// The frames received and sent on one channel, in order: the newest Limit() of them. Each
// entry has a number, counted from 0 at construction or the last Clear; once the list holds
// Limit() entries, every new one drops the oldest, so the entries kept are numbered
// DroppedCount() .. DroppedCount() + GetCount() - 1 and a reader that remembers a number
// finds the same entry under it later, or none. Any thread may call any operation; each
// takes the list's lock once. Entries are stored by value (32 bytes) in a deque, with no
// heap allocation of their own; the deque frees its blocks as the front moves on, so memory
// stays flat at the limit.
class TPelmoraTraceList {
public:
    // About 330 MB of entries.
    static constexpr int DefaultLimit = 10'000'000;

    // `limit`: the most entries kept, at least 1.
    explicit TPelmoraTraceList(int limit = DefaultLimit);

    // Appends an entry made from `frame`, dropping the oldest when the list is full, and
    // returns the new entry's number.
    int64_t Add(const TCanFrame& frame, uint8_t direction);
    // Removes every entry; numbering starts again at 0 and DroppedCount() is 0.
    void Clear();
    // Removes the `count` oldest entries (all when there are fewer); later ones stay and are
    // numbered afresh from 0, as after Clear.
    void RemoveFirst(int count);
    // Entries removed by Clear and RemoveFirst since the list was made: with the count of
    // entries seen before a removal, what went unseen is known exactly.
    uint64_t GetRemovedCount() const;
    // Entries kept.
    int GetCount() const;
    // Entries dropped from the front since construction or the last Clear: the number of the
    // oldest entry kept.
    int64_t DroppedCount() const;
    // DroppedCount() and GetCount() of one moment.
    struct TSpan {
        int64_t Dropped = 0;
        int Count = 0;
        int64_t End() const { return Dropped + Count; } // the number the next entry gets
    };
    TSpan Span() const;

    int Limit() const;
    // A new limit (at least 1); entries beyond it are dropped at once, the oldest first.
    void SetLimit(int limit);

    // A copy of the entry numbered `number`, or nothing when it is not kept.
    std::optional<TPelmoraTraceItem> GetItem(int64_t number) const;
    // Replaces `out` with copies of the kept entries numbered first .. first+count-1, under
    // one lock; returns the number copied. Entries already dropped are left out, so the
    // copies may begin after `first`: out[0] is entry max(first, DroppedCount()), which
    // `copiedFrom` receives when given.
    int CopyItems(int64_t first, int count, std::vector<TPelmoraTraceItem>& out,
                  int64_t* copiedFrom = nullptr) const;

private:
    void DropBeyondLimit(); // with Lock held

    mutable std::mutex Lock;
    std::deque<TPelmoraTraceItem> Items;
    uint64_t Removed = 0;
    int64_t Dropped = 0;
    int MaxItems;
};
