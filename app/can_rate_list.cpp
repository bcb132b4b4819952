/*
 * Keeps the selectable bit rates in order and converts between a rate, its caption and its
 * position. The list starts with the defaults, and LoadFromAdapter swaps in the adapter's own
 * rates. Positions handed out earlier may then mean other rates.
 */
#include "app/can_rate_list.h"

#include "adapters/adapter_custom.h"

namespace {

constexpr uint32_t DefaultRates[] = {5000,   10000,  20000,  40000,  50000,  80000,  100000, 125000,
                                     200000, 250000, 400000, 500000, 666000, 800000, 1000000};

} // namespace

std::string TCanRateItem::GetCaption() const {
    const uint32_t m = Rate / 1000000;
    const uint32_t k = (Rate % 1000000) / 1000;
    const uint32_t r = Rate % 1000;
    // Tested first, so 1000000 gives "1 Mbit/sec" and 1000500 does too, while 1500000 has k = 500
    // and falls through to Kbit.
    if (m > 0 && k == 0)
        return std::to_string(m) + " Mbit/sec"; // the hundreds are not shown here
    if (r == 0 && Rate > 0)
        return std::to_string(Rate / 1000) + " Kbit/sec"; // 250 Kbit/sec, 1500 Kbit/sec
    return std::to_string(Rate) + " bit/sec";             // 33333 bit/sec, 1500500 bit/sec
}

TCanRateList::TCanRateList() {
    for (uint32_t rate : DefaultRates)
        Add(rate);
}

void TCanRateList::Add(uint32_t rate) {
    Items.push_back(std::make_unique<TCanRateItem>(rate));
}

void TCanRateList::FillCaptions(std::vector<std::string>& strings) const {
    for (const auto& item : Items)
        strings.push_back(item->GetCaption());
}

int32_t TCanRateList::IndexOfRate(int32_t rate) const {
    for (std::size_t i = 0; i < Items.size(); ++i) {
        // Both sides are widened to 64 bits, since as uint32_t a rate of -1 would equal
        // 4294967295.
        if (static_cast<int64_t>(Items[i]->Rate) == static_cast<int64_t>(rate))
            return static_cast<int32_t>(i);
    }
    return -1;
}

uint32_t TCanRateList::RateAt(int32_t index) const {
    if (index < 0 || index >= GetCount())
        return 0;
    return Items[static_cast<std::size_t>(index)]->Rate;
}

void TCanRateList::LoadFromAdapter(const CAdapterCustom& adapter) {
    std::vector<int32_t> rates;
    adapter.GetRateList(rates);
    // An adapter without rates leaves the current items as they are.
    if (rates.empty())
        return;
    Items.clear();
    for (int32_t rate : rates)
        Add(static_cast<uint32_t>(rate));
}
