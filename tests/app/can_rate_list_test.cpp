/*
 * Checks how bit rates are captioned, listed and looked up, against expected values written out in
 * the tests. A new TCanRateList starts with fifteen default rates, so positions 0 to 14 are known
 * before a test adds its own at the end. The last test replaces those defaults through
 * TRateAdapter, a stub that hands over whatever rates it was built with. Each test builds its own
 * lists, so none depends on another having run.
 */
#include "app/can_rate_list.h"

#include "adapters/adapter_custom.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// The order is part of the check: the index tests below count on the same positions, such as 250
// Kbit/sec at 9 and 1 Mbit/sec at 14.
const Strings DefaultCaptions = {"5 Kbit/sec",   "10 Kbit/sec",  "20 Kbit/sec",  "40 Kbit/sec",
                                 "50 Kbit/sec",  "80 Kbit/sec",  "100 Kbit/sec", "125 Kbit/sec",
                                 "200 Kbit/sec", "250 Kbit/sec", "400 Kbit/sec", "500 Kbit/sec",
                                 "666 Kbit/sec", "800 Kbit/sec", "1 Mbit/sec"};

TEST(TCanRateItem, Captions) {
    struct Case {
        uint32_t Rate;
        const char* Caption;
    };
    // The last two rates lie above the signed 32-bit maximum of 2147483647, so a caption computed
    // in int32_t would come out negative.
    const Case cases[] = {
        {1000000, "1 Mbit/sec"},
        {2000000, "2 Mbit/sec"},
        {2000500, "2 Mbit/sec"}, // whole millions: the hundreds are not looked at
        {250000, "250 Kbit/sec"},
        {1000, "1 Kbit/sec"},
        {1500000, "1500 Kbit/sec"}, // millions and thousands: all in Kbit/sec
        {1500500, "1500500 bit/sec"},
        {33333, "33333 bit/sec"},
        {666666, "666666 bit/sec"},
        {999, "999 bit/sec"},
        {0, "0 bit/sec"},
        {4294967295u, "4294967295 bit/sec"},
        {4000000000u, "4000 Mbit/sec"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TCanRateItem(c.Rate).GetCaption(), c.Caption) << c.Rate;
}

TEST(TCanRateList, DefaultsInOrderAndFillCaptionsAppends) {
    TCanRateList list;
    ASSERT_EQ(list.GetCount(), 15);
    Strings captions = {"kept", "in front"};
    list.FillCaptions(captions);
    Strings expected = {"kept", "in front"};
    expected.insert(expected.end(), DefaultCaptions.begin(), DefaultCaptions.end());
    EXPECT_EQ(captions, expected);

    list.Add(33333);
    // FillCaptions appends, so without this the size would be 17 + 16 = 33 instead of 16.
    captions.clear();
    list.FillCaptions(captions);
    ASSERT_EQ(captions.size(), 16u);
    EXPECT_EQ(captions.back(), "33333 bit/sec");
}

TEST(TCanRateList, IndexOfRateAndRateAt) {
    TCanRateList list;
    EXPECT_EQ(list.IndexOfRate(250000), 9);
    EXPECT_EQ(list.IndexOfRate(5000), 0);
    EXPECT_EQ(list.IndexOfRate(666000), 12);
    EXPECT_EQ(list.IndexOfRate(1000000), 14);
    EXPECT_EQ(list.IndexOfRate(300000), -1);
    EXPECT_EQ(list.IndexOfRate(666666), -1);
    EXPECT_EQ(list.IndexOfRate(-1), -1);

    // A rate that reads as -1 in 32 signed bits still never matches a negative rate.
    list.Add(0xFFFFFFFFu);
    EXPECT_EQ(list.IndexOfRate(-1), -1);
    list.Add(250000);
    EXPECT_EQ(list.IndexOfRate(250000), 9) << "the first match counts";

    EXPECT_EQ(list.RateAt(0), 5000u);
    EXPECT_EQ(list.RateAt(14), 1000000u);
    EXPECT_EQ(list.RateAt(15), 0xFFFFFFFFu);
    // The list now holds 17 rates: 15 defaults, 0xFFFFFFFF at 15 and the second 250000 at 16, so
    // 17 is the first index past the end.
    EXPECT_EQ(list.RateAt(17), 0u);
    EXPECT_EQ(list.RateAt(-1), 0u);
    EXPECT_EQ(TCanRateList().RateAt(15), 0u);
    EXPECT_EQ(TCanRateList().RateAt(INT32_MIN), 0u);
}

class TRateAdapter : public CAdapterCustom {
public:
    explicit TRateAdapter(std::vector<int32_t> rates) : Rates(std::move(rates)) {}
    int32_t GetChannelCount() const override { return 1; }
    bool OpenChannel(int32_t) override { return false; }
    void CloseChannel(int32_t) override {}
    // Appends and leaves existing entries alone; with no rates it adds nothing, which is how an
    // adapter without rates is played.
    void GetRateList(std::vector<int32_t>& list) const override {
        list.insert(list.end(), Rates.begin(), Rates.end());
    }
    std::string GetKindName() const override { return "RateTest"; }

private:
    std::vector<int32_t> Rates;
};

TEST(TCanRateList, LoadFromAdapter) {
    TCanRateList list;
    list.LoadFromAdapter(TRateAdapter({}));
    Strings captions;
    list.FillCaptions(captions);
    EXPECT_EQ(captions, DefaultCaptions) << "an adapter without rates keeps the defaults";

    // A non-empty answer replaces the whole list, so 250000 is no longer found.
    list.LoadFromAdapter(TRateAdapter({500000, 33333}));
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.RateAt(0), 500000u);
    EXPECT_EQ(list.RateAt(1), 33333u);
    EXPECT_EQ(list.RateAt(2), 0u);
    EXPECT_EQ(list.IndexOfRate(250000), -1);
    captions.clear();
    list.FillCaptions(captions);
    EXPECT_EQ(captions, (Strings{"500 Kbit/sec", "33333 bit/sec"}));

    list.LoadFromAdapter(TRateAdapter({}));
    EXPECT_EQ(list.GetCount(), 2) << "the adapter's rates stay when the next has none";
}

} // namespace
