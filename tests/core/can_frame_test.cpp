/*
 * Checks that a new frame and new settings start out zeroed, and that Assign carries over every
 * field.
 */
#include "core/can_frame.h"

#include <gtest/gtest.h>

TEST(CanFrame, FreshFrameIsAllZeroAndExtended) {
    TCanFrame f;
    EXPECT_EQ(f.Id, 0u);
    EXPECT_EQ(f.Dlc, 0);
    for (auto b : f.Data)
        EXPECT_EQ(b, 0);
    EXPECT_FALSE(f.IsRequest);
    EXPECT_FALSE(f.IsStandard);
    EXPECT_EQ(f.TimeStamp, 0u);
    TCanSettings s;
    EXPECT_EQ(s.Rate, 0);
    EXPECT_EQ(s.Mode, 0);
}

TEST(CanFrame, AssignCopiesAllEightBytesAndTimeStamp) {
    TCanFrame src;
    src.Id = 0x18FF50E5;
    src.Dlc = 2;
    // Dlc is 2 but all eight bytes are set, so a copy limited to Dlc bytes would fail.
    src.Data = {1, 2, 3, 4, 5, 6, 7, 8};
    src.IsRequest = true;
    src.IsStandard = true;
    src.TimeStamp = 4294967295u;
    TCanFrame dst;
    dst.Assign(src);
    EXPECT_EQ(dst.Id, src.Id);
    EXPECT_EQ(dst.Dlc, 2);
    EXPECT_EQ(dst.Data, src.Data);
    EXPECT_TRUE(dst.IsRequest);
    EXPECT_TRUE(dst.IsStandard);
    EXPECT_EQ(dst.TimeStamp, 4294967295u);
}
