#include "receive/trace_list.h"

#include <algorithm>

#include "core/frame_text.h"

std::string TPelmoraTraceItem::FormatLine() const {
    using namespace frame_text;
    // Longest line: "OUT ts: 4294967295  id: FFFFFFFF  l: -2147483648  data: " plus eight
    // "XX " groups, well inside the buffer.
    char buffer[96];
    char* out = WriteText(buffer, Direction != 0 ? "OUT" : "IN ");
    out = WriteText(out, " ts: ");
    out = WriteDecimal(out, TimeStamp);
    out = WriteText(out, "  id: ");
    out = WriteId(out, Id, IsStandard);
    out = WriteText(out, "  l: ");
    out = WriteSignedDecimal(out, Dlc);
    out = WriteText(out, "  ");
    if (IsRequest) {
        out = WriteText(out, RequestText);
    } else {
        out = WriteText(out, "data: ");
        out = WriteSpacedData(out, Data.data(), std::clamp(Dlc, 0, 8));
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
