#include "dbc/dbc_database.h"

#include "core/can_frame.h"

#include <algorithm>

namespace dbc {

namespace {

uint32_t Key(uint32_t id, bool isExtended) {
    return isExtended ? (id | ExtendedIdFlag) : id;
}

} // namespace

const std::string* TSignal::FindValueText(int64_t raw) const {
    auto it = std::lower_bound(ValueTexts.begin(), ValueTexts.end(), raw,
                               [](const TValueText& v, int64_t r) { return v.Raw < r; });
    if (it == ValueTexts.end() || it->Raw != raw)
        return nullptr;
    return &it->Text;
}

int64_t TSignal::RawMinimum() const {
    if (!IsSigned || ValueType != EValueType::Integer || Length <= 0)
        return 0;
    if (Length >= 64)
        return INT64_MIN;
    return -(int64_t{1} << (Length - 1));
}

uint64_t TSignal::RawMaximum() const {
    if (Length <= 0)
        return 0;
    if (IsSigned && ValueType == EValueType::Integer)
        return Length >= 64 ? uint64_t{INT64_MAX} : (uint64_t{1} << (Length - 1)) - 1;
    return Length >= 64 ? UINT64_MAX : (uint64_t{1} << Length) - 1;
}

int TMessage::FindSignal(std::string_view name) const {
    for (std::size_t i = 0; i < Signals.size(); ++i)
        if (Signals[i].Name == name)
            return static_cast<int>(i);
    return -1;
}

const TMessage* TDatabase::Find(uint32_t id, bool isExtended) const {
    auto it = ByFileId.find(Key(id, isExtended));
    return it == ByFileId.end() ? nullptr : &Messages[it->second];
}

const TMessage* TDatabase::FindByFileId(uint32_t fileId) const {
    auto it = ByFileId.find((fileId & ExtendedIdFlag) != 0 || fileId <= MaxStandardId
                                ? fileId
                                : (fileId | ExtendedIdFlag));
    return it == ByFileId.end() ? nullptr : &Messages[it->second];
}

const TMessage* TDatabase::FindByName(std::string_view name) const {
    for (const TMessage& m : Messages)
        if (m.Name == name)
            return &m;
    return nullptr;
}

std::size_t TDatabase::SignalCount() const {
    std::size_t n = 0;
    for (const TMessage& m : Messages)
        n += m.Signals.size();
    return n;
}

void TDatabase::Index() {
    ByFileId.clear();
    ByFileId.reserve(Messages.size());
    MostSignals = 0;
    for (std::size_t i = 0; i < Messages.size(); ++i) {
        const TMessage& m = Messages[i];
        ByFileId.emplace(Key(m.Id, m.IsExtended), static_cast<uint32_t>(i));
        MostSignals = std::max(MostSignals, m.Signals.size());
    }
}

} // namespace dbc
