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

int TPelmoraTraceList::Add(const TCanFrame& frame, uint8_t direction) {
    TPelmoraTraceItem item;
    item.Id = frame.Id;
    item.TimeStamp = frame.TimeStamp;
    item.IsRequest = frame.IsRequest;
    item.IsStandard = frame.IsStandard;
    item.Dlc = frame.Dlc;
    item.Direction = direction;
    item.Data = frame.Data;
    std::lock_guard guard(Lock);
    Items.push_back(item);
    return static_cast<int>(Items.size()) - 1;
}

void TPelmoraTraceList::Clear() {
    // Millions of entries are freed outside the lock, so adding threads are not held up.
    std::deque<TPelmoraTraceItem> old;
    {
        std::lock_guard guard(Lock);
        old.swap(Items);
        Removed += old.size();
    }
}

void TPelmoraTraceList::RemoveFirst(int count) {
    std::lock_guard guard(Lock);
    const size_t n = std::min(Items.size(), static_cast<size_t>(std::max(count, 0)));
    Items.erase(Items.begin(), Items.begin() + static_cast<std::ptrdiff_t>(n));
    Removed += n;
}

uint64_t TPelmoraTraceList::GetRemovedCount() const {
    std::lock_guard guard(Lock);
    return Removed;
}

int TPelmoraTraceList::GetCount() const {
    std::lock_guard guard(Lock);
    return static_cast<int>(Items.size());
}

std::optional<TPelmoraTraceItem> TPelmoraTraceList::GetItem(int index) const {
    std::lock_guard guard(Lock);
    if (index < 0 || static_cast<size_t>(index) >= Items.size())
        return std::nullopt;
    return Items[static_cast<size_t>(index)];
}

int TPelmoraTraceList::CopyItems(int first, int count, std::vector<TPelmoraTraceItem>& out) const {
    out.clear();
    std::lock_guard guard(Lock);
    if (first < 0 || count <= 0 || static_cast<size_t>(first) >= Items.size())
        return 0;
    size_t end = std::min(Items.size(), static_cast<size_t>(first) + static_cast<size_t>(count));
    out.assign(Items.begin() + first, Items.begin() + static_cast<std::ptrdiff_t>(end));
    return static_cast<int>(out.size());
}
