#include "receive/trace_list.h"

#include <algorithm>

namespace {

const char HexDigits[] = "0123456789ABCDEF";

char* WriteDecimal(char* out, uint64_t value) {
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

char* WriteHex(char* out, uint32_t value, int minDigits) {
    int digits = 1;
    while (digits < 8 && (value >> (4 * digits)) != 0)
        ++digits;
    digits = std::max(digits, minDigits);
    for (int i = digits - 1; i >= 0; --i)
        *out++ = HexDigits[(value >> (4 * i)) & 0xF];
    return out;
}

char* WriteText(char* out, const char* text) {
    while (*text != '\0')
        *out++ = *text++;
    return out;
}

} // namespace

std::string TPelmoraTraceItem::FormatLine() const {
    // Longest line: "OUT ts: 4294967295  id: FFFFFFFF  l: -2147483648  data: " plus eight
    // "XX " groups, well inside the buffer.
    char buffer[96];
    char* out = WriteText(buffer, Direction != 0 ? "OUT" : "IN ");
    out = WriteText(out, " ts: ");
    out = WriteDecimal(out, TimeStamp);
    out = WriteText(out, "  id: ");
    out = WriteHex(out, Id, IsStandard ? 3 : 8);
    out = WriteText(out, "  l: ");
    if (Dlc < 0) {
        *out++ = '-';
        out = WriteDecimal(out, static_cast<uint64_t>(-static_cast<int64_t>(Dlc)));
    } else {
        out = WriteDecimal(out, static_cast<uint64_t>(Dlc));
    }
    out = WriteText(out, "  ");
    if (IsRequest) {
        out = WriteText(out, "Request");
    } else {
        out = WriteText(out, "data: ");
        int bytes = std::clamp(Dlc, 0, 8);
        for (int i = 0; i < bytes; ++i) {
            uint8_t b = Data[static_cast<size_t>(i)];
            *out++ = HexDigits[b >> 4];
            *out++ = HexDigits[b & 0xF];
            *out++ = ' ';
        }
    }
    return std::string(buffer, out);
}

TPelmoraTraceList::TPelmoraTraceList(int limit) : MaxItems(std::max(1, limit)) {}

int64_t TPelmoraTraceList::Add(const TCanFrame& frame, uint8_t direction) {
    TPelmoraTraceItem item;
    item.Id = frame.Id;
    item.TimeStamp = frame.TimeStamp;
    item.IsRequest = frame.IsRequest;
    item.IsStandard = frame.IsStandard;
    item.Dlc = frame.Dlc;
    item.Direction = direction;
    item.Data = frame.Data;
    std::lock_guard guard(Lock);
    // One out for one in: pop_front is constant time and frees a deque block (18 entries)
    // each time one empties, so the list never holds more than the limit.
    if (Items.size() >= static_cast<size_t>(MaxItems)) {
        Items.pop_front();
        ++Dropped;
    }
    Items.push_back(item);
    return Dropped + static_cast<int64_t>(Items.size()) - 1;
}

void TPelmoraTraceList::DropBeyondLimit() {
    const size_t limit = static_cast<size_t>(MaxItems);
    if (Items.size() > limit) {
        const size_t excess = Items.size() - limit;
        Items.erase(Items.begin(), Items.begin() + static_cast<std::ptrdiff_t>(excess));
        Dropped += static_cast<int64_t>(excess);
    }
}

void TPelmoraTraceList::Clear() {
    // Millions of entries are freed outside the lock, so adding threads are not held up.
    std::deque<TPelmoraTraceItem> old;
    {
        std::lock_guard guard(Lock);
        old.swap(Items);
        Dropped = 0;
    }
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
    out.clear();
    std::lock_guard guard(Lock);
    if (copiedFrom)
        *copiedFrom = std::max(first, Dropped);
    if (count <= 0)
        return 0;
    const int64_t end = first + count;
    const int64_t begin = std::max(first, Dropped) - Dropped;
    const int64_t stop = std::min<int64_t>(end - Dropped, static_cast<int64_t>(Items.size()));
    if (begin >= stop)
        return 0;
    out.assign(Items.begin() + static_cast<std::ptrdiff_t>(begin),
               Items.begin() + static_cast<std::ptrdiff_t>(stop));
    return static_cast<int>(out.size());
}
