// What waits for the line: counted at the line's rate while the port says nothing, the
// port's own figure once it has given one.
#include "engine/line_backlog.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = TLineBacklog::Clock;

// 21 bytes, one frame packet: 1.823 ms at 11520 bytes/s.
constexpr std::size_t Packet = 21;

} // namespace

TEST(LineBacklog, WithoutTheQueueTheBytesLeaveAtTheLinesRate) {
    TLineBacklog line;
    const Clock::time_point t0 = Clock::now();
    EXPECT_EQ(line.Waiting(0, t0), Clock::duration::zero());
    EXPECT_EQ(line.UntilRoom(0, t0), Clock::duration::zero());
    // Three packets written at once: 5.5 ms of the line, more than the limit.
    for (int i = 0; i < 3; ++i)
        line.Wrote(Packet, t0);
    EXPECT_EQ(line.Waiting(0, t0), 3 * TLineBacklog::BytesTime(Packet));
    EXPECT_GT(line.UntilRoom(0, t0), Clock::duration::zero());
    const Clock::time_point roomAt = t0 + line.UntilRoom(0, t0);
    EXPECT_LT(line.Waiting(0, roomAt), TLineBacklog::Limit);
    EXPECT_EQ(line.UntilRoom(0, roomAt), Clock::duration::zero());
    // Once it has all left, a write after a pause starts from then, not from the past.
    const Clock::time_point later = t0 + 1s;
    EXPECT_EQ(line.Waiting(0, later), Clock::duration::zero());
    line.Wrote(Packet, later);
    EXPECT_EQ(line.Waiting(0, later), TLineBacklog::BytesTime(Packet));
}

TEST(LineBacklog, APortThatReportsItsQueueIsTakenAtItsWord) {
    TLineBacklog line;
    const Clock::time_point t0 = Clock::now();
    line.Wrote(10 * Packet, t0);
    // The port says 21 bytes wait: that, not the 210 the count would say.
    EXPECT_EQ(line.Waiting(Packet, t0), TLineBacklog::BytesTime(Packet));
    EXPECT_EQ(line.UntilRoom(Packet, t0), Clock::duration::zero());
    // And from then on, also when it says 0.
    EXPECT_EQ(line.Waiting(0, t0), Clock::duration::zero());
    EXPECT_GT(line.UntilRoom(10 * Packet, t0), Clock::duration::zero());
}
