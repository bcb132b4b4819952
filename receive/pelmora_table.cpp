#include "receive/pelmora_table.h"

#include <algorithm>
#include <cstring>
#include <limits>

uint32_t MakeKey(uint32_t id, bool isRequest, bool isStandard) {
    return (id << 2) | (isRequest ? 0u : 1u) | (isStandard ? 0u : 2u);
}

TPelmoraTableItem::TPelmoraTableItem(uint32_t id, bool isRequest, bool isStandard)
    : Key(MakeKey(id, isRequest, isStandard)), Id(id), IsRequest(isRequest),
      IsStandard(isStandard) {}

void TPelmoraTableItem::Update(const TCanFrame& frame) {
    // The counter stops at its maximum instead of turning negative after 2^31 frames.
    if (Count < std::numeric_limits<int32_t>::max())
        ++Count;
    Dlc = std::clamp(frame.Dlc, 0, 8);
    std::memcpy(Data.data(), frame.Data.data(), static_cast<size_t>(Dlc));
    if (Count >= 2) {
        const uint32_t diff = frame.TimeStamp - LastTimeStamp; // wrap-safe
        const uint64_t interval = static_cast<uint64_t>(diff) << PeriodFractionBits;
        if (Count == 2)
            PeriodAverage = interval;
        else
            PeriodAverage = (interval >> 3) + PeriodAverage - (PeriodAverage >> 3);
        constexpr uint64_t Half = uint64_t{1} << (PeriodFractionBits - 1);
        const uint64_t rounded = (PeriodAverage + Half) >> PeriodFractionBits;
        // An interval that does not fit a signed 32-bit count of milliseconds (a tick that
        // went backwards) restarts the average at 0.
        if (rounded > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
            PeriodAverage = 0;
            Period = 0;
        } else {
            Period = static_cast<int32_t>(rounded);
        }
    }
    LastTimeStamp = frame.TimeStamp;
    LastWallUs = frame.WallUs;
}

uint8_t TPelmoraTableItem::GetDataByte(int pos) const {
    if (pos < 0 || pos > 7)
        return 0xFF;
    return Data[static_cast<size_t>(pos)];
}

TPelmoraTable::TPelmoraTable() = default;
TPelmoraTable::~TPelmoraTable() = default;

void TPelmoraTable::SetCallbacks(ItemUpdatedHandler onItemUpdated, NotifyHandler onClear,
                                 NotifyHandler onRefresh) {
    // The old functions are destroyed after the lock is released, in case their targets'
    // destructors do more work.
    ItemUpdatedHandler oldUpdated;
    NotifyHandler oldClear;
    NotifyHandler oldRefresh;
    std::lock_guard guard(SlotLock);
    oldUpdated = std::exchange(OnItemUpdated, std::move(onItemUpdated));
    oldClear = std::exchange(OnClear, std::move(onClear));
    oldRefresh = std::exchange(OnRefresh, std::move(onRefresh));
}

std::pair<TPelmoraTableItem*, int> TPelmoraTable::Find(uint32_t key) {
    // Keys are unique and ascending, so the first key not below `key` is the row the walk
    // from the front would stop at, and its index is the number of keys below `key`.
    auto [item, index] =
        Items.LowerBound([key](const TPelmoraTableItem& row) { return row.Key < key; });
    if (item == nullptr)
        return {nullptr, -1};
    if (item->Key == key)
        return {item, index};
    return {nullptr, index};
}

void TPelmoraTable::AddFrame(const TCanFrame& frame) {
    auto [row, index] = Find(MakeKey(frame.Id, frame.IsRequest, frame.IsStandard));
    bool isNew = false;
    if (row == nullptr) {
        if (index < 0)
            index = Items.Size();
        row = &Items.Insert(index, TPelmoraTableItem(frame.Id, frame.IsRequest, frame.IsStandard));
        isNew = true;
    }
    row->Update(frame);
    std::lock_guard guard(SlotLock);
    if (OnItemUpdated)
        OnItemUpdated(*row, index, isNew);
}

int TPelmoraTable::GetCount() const {
    return Items.Size();
}

const TPelmoraTableItem* TPelmoraTable::GetItem(int index) const {
    return Items.At(index);
}

void TPelmoraTable::Clear() {
    Items.Clear();
    ClearPending = false;
    std::lock_guard guard(SlotLock);
    if (OnClear)
        OnClear();
}

void TPelmoraTable::Refresh() {
    RefreshPending = false;
    std::lock_guard guard(SlotLock);
    if (OnRefresh)
        OnRefresh();
}

void TPelmoraTable::RequestClear() {
    ClearPending = true;
    if (OnRequest)
        OnRequest();
}

void TPelmoraTable::RequestRefresh() {
    RefreshPending = true;
    if (OnRequest)
        OnRequest();
}

void TPelmoraTable::SetOnRequest(NotifyHandler onRequest) {
    OnRequest = std::move(onRequest);
}

void TPelmoraTable::ProcessPending() {
    if (RefreshPending.load())
        Refresh();
    if (ClearPending.load())
        Clear();
}
