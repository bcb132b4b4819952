// The slcan link without a port: the adapter's time stamps turned into host ticks, the frame
// bytes for each identifier format, and the rate list.
#include "engine/slcan_link.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SlcanStampClock, FollowsTheAdapterSpacingBehindTheHostClock) {
    struct TStep {
        uint16_t Stamp;
        uint32_t Host;
        uint32_t Tick;
    };
    // Anchored at the host's tick; then the adapter's spacing, across the 60000 wrap; a
    // stamp ahead of the host (a fast adapter clock) is pulled back to the host's tick; one
    // more than a second behind (a long silence) anchors anew.
    const TStep steps[] = {
        {59000, 100000, 100000}, {59500, 100600, 100500}, {200, 101300, 101200},
        {900, 101700, 101700},   {1000, 101750, 101750},  {1100, 150000, 150000},
        {1150, 150060, 150050},
    };
    TSlcanStampClock clock;
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Stamp);
        EXPECT_EQ(clock.ToTick(step.Stamp, step.Host), step.Tick);
    }
    clock.Reset();
    EXPECT_EQ(clock.ToTick(5, 7), 7u);
}

TEST(SlcanLink, FramesGoOutInTheFormatAsked) {
    TSlcanLink link;
    TCanSettings standard(250000, 0), extended(250000, 1);
    TCanFrame frame;
    frame.Id = 0x123;
    frame.Dlc = 2;
    frame.Data[0] = 0xAB;
    frame.Data[1] = 0x01;
    frame.IsStandard = false;
    std::string out;
    link.EncodeFrame(frame, standard, TFrameFormat::ChannelMode, out);
    EXPECT_EQ(out, "t1232AB01\r");
    link.EncodeFrame(frame, extended, TFrameFormat::ChannelMode, out);
    EXPECT_EQ(out, "T000001232AB01\r");
    link.EncodeFrame(frame, standard, TFrameFormat::FromFrame, out);
    EXPECT_EQ(out, "T000001232AB01\r");
    EXPECT_EQ(link.RateList().size(), 9u);
    EXPECT_EQ(link.ClosingBytes(), "C\r");
    EXPECT_EQ(link.PollBytes(), "F\r");
}

} // namespace
