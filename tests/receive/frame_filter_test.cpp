// The filter grammar: one table of texts with the frames each must show and hide.
#include "receive/frame_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs filter texts through TFrameFilter::Parse and probes the result with Matches, using
// identifiers on both sides of each boundary. An identifier is always paired with its width,
// because 0x123 standard and 0x123 extended are different frames to the filter. Refused texts are
// checked for leaving the earlier filter in force, and WithHidden for producing text that Parse
// accepts.
struct TFrameId {
    uint32_t Id;
    bool IsStandard;
};

struct TCase {
    const char* Text;
    std::vector<TFrameId> Shown;
    std::vector<TFrameId> Hidden;
};

constexpr bool Std = true;
constexpr bool Ext = false;

// The number of digits picks the width: 123 is standard, 00000123 extended. A mask compares only
// its set bits: with 120:7F0, 0x12F & 0x7F0 is 0x120 and is shown, 0x130 is not. Exclusions alone
// show everything else; beside a plain term, a frame must match that term and no exclusion.
const TCase Cases[] = {
    {"", {{0x000, Std}, {0x7FF, Std}, {0x18FF50E5, Ext}}, {}},
    {"   ", {{0x123, Std}}, {}},
    {"123", {{0x123, Std}}, {{0x124, Std}, {0x123, Ext}, {0x00000123, Ext}}},
    {"123:7FF", {{0x123, Std}}, {{0x122, Std}}},
    {"120:7F0", {{0x120, Std}, {0x12F, Std}}, {{0x130, Std}, {0x11F, Std}}},
    {"0:0", {{0x000, Std}, {0x7FF, Std}}, {{0x1, Ext}}},
    {"~100:700", {{0x200, Std}, {0x0FF, Std}, {0x100, Ext}}, {{0x100, Std}, {0x1FF, Std}}},
    {"100~700", {{0x200, Std}}, {{0x150, Std}}},
    {"123, 456", {{0x123, Std}, {0x456, Std}}, {{0x124, Std}}},
    {"100:700,~123", {{0x100, Std}, {0x1FF, Std}}, {{0x123, Std}, {0x200, Std}}},
    {"~123,~124", {{0x125, Std}, {0x123, Ext}}, {{0x123, Std}, {0x124, Std}}},
    {"18FF50E5", {{0x18FF50E5, Ext}}, {{0x18FF50E4, Ext}, {0x0E5, Std}}},
    {"00000123", {{0x123, Ext}}, {{0x123, Std}}},
    {"18FF0000:1FFF0000", {{0x18FF50E5, Ext}, {0x18FF0001, Ext}}, {{0x18FE50E5, Ext}}},
    {"~18FF50E5", {{0x18FF50E4, Ext}, {0x0E5, Std}}, {{0x18FF50E5, Ext}}},
    {"7df, 7E8:7F8", {{0x7DF, Std}, {0x7EF, Std}}, {{0x7E0, Std}}},
    {" 123 ,, 200 ", {{0x123, Std}, {0x200, Std}}, {{0x201, Std}}},
    // A mask wider than the identifier is cut to its width.
    {"123:FFFFFFFF", {{0x123, Std}}, {{0x122, Std}, {0x123, Ext}}},
};

// Among these, 800 exceeds the 11-bit maximum 7FF, 2FFFFFFF exceeds the 29-bit maximum 1FFFFFFF,
// and 123456789 has a digit too many.
const char* const BadTexts[] = {
    "xyz", "123:",     ":7FF",      "~",     "123~",    "~123~7FF",
    "800", "2FFFFFFF", "123456789", "12 34", "123:7FG", "0x123",
};

} // namespace

TEST(FrameFilterTest, TableOfTexts) {
    for (const TCase& c : Cases) {
        TFrameFilter filter;
        ASSERT_TRUE(filter.Parse(c.Text)) << '"' << c.Text << "\": " << filter.Error();
        EXPECT_EQ(filter.Text(), c.Text);
        for (const TFrameId& f : c.Shown)
            EXPECT_TRUE(filter.Matches(f.Id, f.IsStandard))
                << '"' << c.Text << "\" should show " << std::hex << f.Id
                << (f.IsStandard ? " std" : " ext");
        for (const TFrameId& f : c.Hidden)
            EXPECT_FALSE(filter.Matches(f.Id, f.IsStandard))
                << '"' << c.Text << "\" should hide " << std::hex << f.Id
                << (f.IsStandard ? " std" : " ext");
    }
}

TEST(FrameFilterTest, BadTextIsRefusedAndKeepsThePreviousFilter) {
    for (const char* text : BadTexts) {
        TFrameFilter filter;
        ASSERT_TRUE(filter.Parse("123"));
        EXPECT_FALSE(filter.Parse(text)) << '"' << text << '"';
        EXPECT_FALSE(filter.Error().empty()) << text;
        EXPECT_EQ(filter.Text(), "123") << text;
        EXPECT_TRUE(filter.Matches(0x123, true)) << text;
        // A refused text that emptied the filter would show every frame, and this identifier would
        // reveal it.
        EXPECT_FALSE(filter.Matches(0x124, true)) << text;
    }
}

TEST(FrameFilterTest, HideAnIdentifierAppendsATermThatParses) {
    // The identifier is padded to three digits, or eight for an extended one, since Parse reads
    // the width from the digit count.
    EXPECT_EQ(TFrameFilter::WithHidden("", 0x5, true), "~005");
    EXPECT_EQ(TFrameFilter::WithHidden(" 100:700 ", 0x123, true), "100:700, ~123");
    EXPECT_EQ(TFrameFilter::WithHidden("~123", 0x18FF50E5, false), "~123, ~18FF50E5");
    TFrameFilter filter;
    ASSERT_TRUE(filter.Parse(TFrameFilter::WithHidden("100:700", 0x123, true)));
    EXPECT_TRUE(filter.Matches(0x124, true));
    EXPECT_FALSE(filter.Matches(0x123, true));
    EXPECT_FALSE(filter.Matches(0x200, true));
}
