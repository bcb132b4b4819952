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
        uint32_t diff = frame.TimeStamp - LastTimeStamp; // wrap-safe
        uint32_t period = static_cast<uint32_t>(Period);
        if (Count == 2)
            period = diff;
        else
            period = (diff >> 3) + period - (period >> 3);
        Period = static_cast<int32_t>(period);
        if (Period < 0)
            Period = 0;
    }
    LastTimeStamp = frame.TimeStamp;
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
    // from the front would stop at.
    auto it = std::lower_bound(Items.begin(), Items.end(), key,
                               [](const auto& item, uint32_t k) { return item->Key < k; });
    if (it == Items.end())
        return {nullptr, -1};
    int index = static_cast<int>(it - Items.begin());
    if ((*it)->Key == key)
        return {it->get(), index};
    return {nullptr, index};
}

void TPelmoraTable::AddFrame(const TCanFrame& frame) {
    auto [row, index] = Find(MakeKey(frame.Id, frame.IsRequest, frame.IsStandard));
    bool isNew = false;
    if (row == nullptr) {
        auto item =
            std::make_unique<TPelmoraTableItem>(frame.Id, frame.IsRequest, frame.IsStandard);
        row = item.get();
        if (index < 0) {
            Items.push_back(std::move(item));
            index = static_cast<int>(Items.size()) - 1;
        } else {
            Items.insert(Items.begin() + index, std::move(item));
        }
        isNew = true;
    }
    row->Update(frame);
    std::lock_guard guard(SlotLock);
    if (OnItemUpdated)
        OnItemUpdated(*row, index, isNew);
}

int TPelmoraTable::GetCount() const {
    return static_cast<int>(Items.size());
}

const TPelmoraTableItem* TPelmoraTable::GetItem(int index) const {
    if (index < 0 || index >= GetCount())
        return nullptr;
    return Items[static_cast<size_t>(index)].get();
}

void TPelmoraTable::Clear() {
    Items.clear();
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
