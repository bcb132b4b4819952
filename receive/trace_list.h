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
struct TPelmoraTraceItem {
    uint32_t Id = 0;
    uint32_t TimeStamp = 0;
    bool IsRequest = false;
    bool IsStandard = false;
    int32_t Dlc = 0; // as carried by the frame, not limited
    uint8_t Direction = 0;
    std::array<uint8_t, 8> Data{};

    // The trace page's text line, without line end, for example
    // "IN  ts: 980  id: 123  l: 2  data: 01 AB ".
    std::string FormatLine() const;
};

// Every frame received and sent on one channel, in order. Any thread may call any
// operation; each takes the list's lock once. Entries are stored by value, with no heap
// allocation of their own.
class TPelmoraTraceList {
public:
    // Appends an entry made from `frame` and returns its index.
    int Add(const TCanFrame& frame, uint8_t direction);
    void Clear();
    // Removes the `count` oldest entries (all when there are fewer); later ones stay.
    void RemoveFirst(int count);
    // Entries removed by Clear and RemoveFirst since the list was made: with the count of
    // entries seen before a removal, what went unseen is known exactly.
    uint64_t GetRemovedCount() const;
    int GetCount() const;
    // A copy of the entry at `index`, or nothing when out of range.
    std::optional<TPelmoraTraceItem> GetItem(int index) const;
    // Replaces `out` with copies of the entries first .. first+count-1 that exist, under one
    // lock; returns the number copied.
    int CopyItems(int first, int count, std::vector<TPelmoraTraceItem>& out) const;

private:
    mutable std::mutex Lock;
    std::deque<TPelmoraTraceItem> Items;
    uint64_t Removed = 0;
};
