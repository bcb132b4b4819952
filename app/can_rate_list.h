#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CAdapterCustom;

// One bit rate the user can choose, in bit/s.
class TCanRateItem {
public:
    explicit TCanRateItem(uint32_t rate) : Rate(rate) {}
    // "250 Kbit/sec", "1 Mbit/sec"; a rate that is no whole number of thousands is shown in
    // bit/sec ("33333 bit/sec"), and one above a million with thousands in Kbit/sec
    // ("1500 Kbit/sec").
    std::string GetCaption() const;

    uint32_t Rate;
};

// The bit rates of the rate combos, in the combos' order: 15 defaults unless the adapter
// supplies its own.
class TCanRateList {
public:
    TCanRateList();

    void Add(uint32_t rate);
    // Appends every caption in list order; what `strings` already holds stays in front.
    void FillCaptions(std::vector<std::string>& strings) const;
    // The position of the first item with this rate, -1 when there is none (a negative rate
    // never matches).
    int32_t IndexOfRate(int32_t rate) const;
    // The rate at `index`, 0 when the index is out of range.
    uint32_t RateAt(int32_t index) const;
    // The adapter's rates replace the items when it supplies at least one.
    void LoadFromAdapter(const CAdapterCustom& adapter);
    int GetCount() const { return static_cast<int>(Items.size()); }

private:
    std::vector<std::unique_ptr<TCanRateItem>> Items;
};
