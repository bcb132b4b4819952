/*
 * Checks that the platform tick counter moves across a sleep, and that an event releases one wait
 * for each Set and otherwise times out.
 */
#include "platform/event.h"
#include "platform/tick.h"

#include <gtest/gtest.h>

TEST(Tick, AdvancesAndElapsedIsAnUnsignedDifference) {
    uint32_t t1 = platform::GetTickCount();
    platform::Sleep(20);
    uint32_t t2 = platform::GetTickCount();
    uint32_t elapsed = t2 - t1;
    EXPECT_GE(elapsed, 15u);
    // The upper bound only catches a wrong unit or a wild value, so a loaded machine still passes.
    EXPECT_LT(elapsed, 5000u);
    // The wrap is harmless to the difference.
    EXPECT_EQ(uint32_t(5) - uint32_t(0xFFFFFFFBu), 10u);
}

TEST(Event, AutoResetAndTimeoutCode) {
    platform::Event e;
    EXPECT_EQ(e.Wait(5), platform::WaitTimeout);
    EXPECT_EQ(platform::WaitTimeout, 258u);
    e.Set();
    EXPECT_EQ(e.Wait(5), platform::WaitSignalled);
    EXPECT_EQ(e.Wait(5), platform::WaitTimeout); // reset itself
    e.Set();
    e.Reset();
    EXPECT_EQ(e.Wait(5), platform::WaitTimeout);
}
