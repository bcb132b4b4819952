/*
 * Keeps a bounded, numbered history of CAN frames behind one mutex. A frame becomes an entry
 * before the lock is taken, goes in at the back, and pushes the oldest out once the limit is
 * reached. Dropped ties entry numbers to deque positions: a position is the number minus Dropped,
 * so the two must change under the same lock. Entries taken out by Clear or RemoveFirst count in
 * Removed instead, and numbering restarts at 0.
 */
#include "receive/trace_list.h"

#include <algorithm>
#include <cstdint>

#include "core/frame_text.h"

std::string TPelmoraTraceItem::FormatLine() const {
    using namespace frame_text;
    // Longest line: "OUT ts: 4294967295  id: FFFFFFFF  l: -2147483648  data: " plus eight
    // "XX " groups, well inside the buffer.
    char buffer[96];
    // The blank in "IN " keeps both directions equally wide, so the time field starts at offset 4;
    // TraceLineParts cuts the line there.
    char* out = WriteText(buffer, Direction != 0 ? "OUT" : "IN ");
    out = WriteText(out, " ts: ");
    out = WriteDecimal(out, TimeStamp);
    out = WriteText(out, "  id: ");
    out = WriteId(out, Id, IsStandard);
    out = WriteText(out, "  l: ");
    // The length is printed as carried while the data stops at eight bytes: a Dlc of 12 gives "l:
    // 12" and eight bytes, a negative one gives none.
    out = WriteSignedDecimal(out, Dlc);
    out = WriteText(out, "  ");
    if (IsRequest) {
        out = WriteText(out, RequestText);
    } else {
        out = WriteText(out, "data: ");
        out = WriteSpacedData(out, Data.data(), std::clamp<int>(Dlc, 0, 8));
    }
    return std::string(buffer, out);
}

// With a limit of at least 1, a full list is never empty, so the pop_front in Add has an entry to
// take.
TPelmoraTraceList::TPelmoraTraceList(int limit) : MaxItems(std::max(1, limit)) {}

TPelmoraTraceItem TPelmoraTraceItem::Of(const TCanFrame& frame, uint8_t direction) {
    TPelmoraTraceItem item;
    item.Id = frame.Id;
    item.TimeStamp = frame.TimeStamp;
    item.IsRequest = frame.IsRequest;
    item.IsStandard = frame.IsStandard;
    // Clamped before narrowing, so 40000 is kept as 32767 instead of wrapping to a negative
    // length.
    item.Dlc = static_cast<int16_t>(std::clamp<int32_t>(frame.Dlc, INT16_MIN, INT16_MAX));
    item.TickUs = frame.TickUs;
    item.WallUs = frame.WallUs;
    item.Direction = direction;
    item.Data = frame.Data;
    return item;
}

int64_t TPelmoraTraceList::Add(const TCanFrame& frame, uint8_t direction) {
    const TPelmoraTraceItem item = TPelmoraTraceItem::Of(frame, direction);
    std::lock_guard guard(Lock);
    // One out for one in: pop_front is constant time and frees a deque block (16 entries)
    // each time one empties, so the list never holds more than the limit.
    if (Items.size() >= static_cast<size_t>(MaxItems)) {
        Items.pop_front();
        ++Dropped;
    }
    Items.push_back(item);
    // With a limit of 3 and entries 0 to 2 kept, the next Add drops entry 0: Dropped is 1, the
    // size 3, and the new number 3.
    return Dropped + static_cast<int64_t>(Items.size()) - 1;
}

void TPelmoraTraceList::DropBeyondLimit() {
    const size_t limit = static_cast<size_t>(MaxItems);
    if (Items.size() > limit) {
        const size_t excess = Items.size() - limit;
        Items.erase(Items.begin(), Items.begin() + static_cast<std::ptrdiff_t>(excess));
        // Raising Dropped by what was erased keeps the numbers of the rest: entries 0 to 4 cut to
        // a limit of 2 leave 3 and 4 at positions 0 and 1.
        Dropped += static_cast<int64_t>(excess);
    }
}

void TPelmoraTraceList::Clear() {
    // Millions of entries are freed outside the lock, so adding threads are not held up.
    std::deque<TPelmoraTraceItem> old;
    {
        std::lock_guard guard(Lock);
        old.swap(Items);
        Removed += old.size();
        Dropped = 0;
    }
}

void TPelmoraTraceList::RemoveFirst(int count) {
    std::lock_guard guard(Lock);
    // A negative count becomes 0 before the cast, which would otherwise turn it into a huge size
    // and empty the list.
    const size_t n = std::min(Items.size(), static_cast<size_t>(std::max(count, 0)));
    Items.erase(Items.begin(), Items.begin() + static_cast<std::ptrdiff_t>(n));
    Removed += n;
    // As after Clear, the entries kept are numbered afresh from 0: what went before is not
    // part of this capture, and not "dropped" by the limit either.
    Dropped = 0;
}

uint64_t TPelmoraTraceList::GetRemovedCount() const {
    std::lock_guard guard(Lock);
    return Removed;
}

int TPelmoraTraceList::GetCount() const {
    std::lock_guard guard(Lock);
    return static_cast<int>(Items.size());
}

int64_t TPelmoraTraceList::DroppedCount() const {
    std::lock_guard guard(Lock);
    return Dropped;
}

TPelmoraTraceList::TSpan TPelmoraTraceList::Span() const {
    std::lock_guard guard(Lock);
    // Both values are read under one lock; with two calls an Add in between could give a range
    // that never existed.
    return {Dropped, static_cast<int>(Items.size())};
}

int TPelmoraTraceList::Limit() const {
    std::lock_guard guard(Lock);
    return MaxItems;
}

void TPelmoraTraceList::SetLimit(int limit) {
    std::lock_guard guard(Lock);
    MaxItems = std::max(1, limit);
    DropBeyondLimit();
}

std::optional<TPelmoraTraceItem> TPelmoraTraceList::GetItem(int64_t number) const {
    std::lock_guard guard(Lock);
    const int64_t index = number - Dropped;
    if (index < 0 || static_cast<uint64_t>(index) >= Items.size())
        return std::nullopt;
    return Items[static_cast<size_t>(index)];
}

int TPelmoraTraceList::CopyItems(int64_t first, int count, std::vector<TPelmoraTraceItem>& out,
                                 int64_t* copiedFrom) const {
    // Emptied before the early returns, so a caller reusing the vector never sees entries of its
    // previous read.
    out.clear();
    std::lock_guard guard(Lock);
    if (copiedFrom)
        *copiedFrom = std::max(first, Dropped);
    if (count <= 0)
        return 0;
    const int64_t end = first + count;
    // With Dropped 100 and 50 entries kept, first 90 and count 20 give positions 0 to 10: entries
    // 100 to 109 are copied and copiedFrom is 100.
    const int64_t begin = std::max(first, Dropped) - Dropped;
    const int64_t stop = std::min<int64_t>(end - Dropped, static_cast<int64_t>(Items.size()));
    if (begin >= stop)
        return 0;
    out.assign(Items.begin() + static_cast<std::ptrdiff_t>(begin),
               Items.begin() + static_cast<std::ptrdiff_t>(stop));
    return static_cast<int>(out.size());
}
