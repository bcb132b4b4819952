#include "engine/frame_listeners.h"

#include <gtest/gtest.h>

#include <string>

// Several takers of a channel's frames (a recorder beside the signal view) each get every
// frame; one withdrawn or replaced leaves the others alone.
TEST(FrameListeners, EveryTakerGetsEveryFrameUntilItIsWithdrawn) {
    TFrameListeners listeners;
    std::string seen;
    auto taker = [&seen](char name) {
        return [&seen, name](const TCanFrame& frame) {
            seen += name;
            seen += std::to_string(frame.Id);
        };
    };
    TCanFrame frame;
    frame.Id = 1;
    listeners(frame); // none yet
    const auto recorder = listeners.Add(taker('r'));
    const auto signalView = listeners.Add(taker('s'));
    listeners.Set(taker('t'));
    listeners(frame);
    EXPECT_EQ(seen, "r1s1t1");

    seen.clear();
    frame.Id = 2;
    listeners.Set(taker('u')); // replaces only what Set put there
    listeners.Remove(recorder);
    listeners(frame);
    EXPECT_EQ(seen, "s2u2");

    seen.clear();
    listeners.Set(nullptr);
    listeners.Remove(signalView);
    listeners.Remove(signalView); // twice: nothing more happens
    listeners(frame);
    EXPECT_EQ(seen, "");
    EXPECT_TRUE(listeners.Empty());
}
