// When the window takes a timer tick or a port wake-up: held through a pause, or left to the
// hand-over that is running.
#include "console/event_hold.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace k4::test {
namespace {

constexpr int kWake = EventHold::kPortWake;

TEST(EventHoldTest, APauseHoldsEachTickAndWakeUpOnceAndHandsThemOverInOrderAfterIt) {
    struct Case {
        const char* what;
        std::vector<int> during;  // ticks (timer ids) and wake-ups as they come
        std::vector<int> after;   // what the end of the pause hands over
    };
    const Case cases[] = {
        {"nothing came", {}, {}},
        {"a wake-up", {kWake}, {kWake}},
        {"a timer ticking thrice", {1, 1, 1}, {1}},
        {"wake-ups and ticks mixed", {3, kWake, 1, 3, kWake, 1}, {3, kWake, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EventHold hold;
        EXPECT_TRUE(hold.BeginPause());
        EXPECT_FALSE(hold.BeginPause());  // a longer pause is the same pause
        for (int event : c.during) EXPECT_TRUE(hold.Hold(event));
        std::vector<int> delivered;
        hold.EndPause([&](int event) { delivered.push_back(event); });
        EXPECT_EQ(delivered, c.after);
        EXPECT_FALSE(hold.Paused());
        // Held events are handed over once: a second end hands over nothing.
        hold.EndPause([&](int event) { delivered.push_back(event); });
        EXPECT_EQ(delivered, c.after);
    }
}

TEST(EventHoldTest, WithoutAPauseEventsAreTakenNowAndNotKept) {
    EventHold hold;
    EXPECT_FALSE(hold.Hold(kWake));
    EXPECT_FALSE(hold.Hold(1));
    EXPECT_TRUE(hold.BeginPause());
    std::vector<int> delivered;
    hold.EndPause([&](int event) { delivered.push_back(event); });
    EXPECT_TRUE(delivered.empty());
}

TEST(EventHoldTest, AHandlerThatPausesAgainLeavesTheRestToTheNewPause) {
    EventHold hold;
    hold.BeginPause();
    for (int event : {1, kWake, 2}) hold.Hold(event);
    std::vector<int> delivered;
    hold.EndPause([&](int event) {
        delivered.push_back(event);
        if (event == 1)
            hold.BeginPause();  // the timer's handler sends the switch packet again
    });
    EXPECT_EQ(delivered, std::vector<int>{1});
    EXPECT_TRUE(hold.Paused());
    EXPECT_TRUE(hold.Hold(1));  // comes again during the new pause, after the others
    hold.EndPause([&](int event) { delivered.push_back(event); });
    EXPECT_EQ(delivered, (std::vector<int>{1, kWake, 2, 1}));
}

// A hand-over whose handler shows a box: wake-ups that come meanwhile are taken when it returns
// (one more hand-over for any number of them), or at once beside a box without an owner.
TEST(EventHoldTest, AWakeUpDuringAHandOverIsTakenAfterItOrInsideABoxWithoutAnOwner) {
    struct Case {
        const char* what;
        bool ownerless;
        int wakesDuring;
        std::vector<std::string> trace;
    };
    const Case cases[] = {
        {"no wake-up meanwhile", false, 0, {"hand-over 1", "end 1"}},
        {"one during a box", false, 1, {"hand-over 1", "left", "end 1", "hand-over 2", "end 2"}},
        {"two during a box",
         false,
         2,
         {"hand-over 1", "left", "left", "end 1", "hand-over 2", "end 2"}},
        {"one during a box without an owner",
         true,
         1,
         {"hand-over 1", "hand-over 2", "end 2", "end 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EventHold hold;
        std::vector<std::string> trace;
        int handOvers = 0;
        std::function<bool()> handOver = [&] {
            const int n = ++handOvers;
            trace.push_back("hand-over " + std::to_string(n));
            if (n == 1) {
                EXPECT_TRUE(hold.InHandOver());
                for (int i = 0; i < c.wakesDuring; ++i) {
                    if (hold.TakesWake(c.ownerless))
                        hold.RunHandOvers(handOver);
                    else
                        trace.push_back("left");
                }
            }
            trace.push_back("end " + std::to_string(n));
            return true;
        };
        ASSERT_TRUE(hold.TakesWake(false));
        hold.RunHandOvers(handOver);
        EXPECT_EQ(trace, c.trace);
        EXPECT_FALSE(hold.InHandOver());
        EXPECT_TRUE(hold.TakesWake(false));
    }
}

TEST(EventHoldTest, NoHandOverRunsOnceTheLogicIsGone) {
    EventHold hold;
    int handOvers = 0;
    hold.RunHandOvers([&] {
        ++handOvers;
        EXPECT_FALSE(hold.TakesWake(false));  // a wake-up came, then the window ended
        return false;
    });
    EXPECT_EQ(handOvers, 1);
}

}  // namespace
}  // namespace k4::test
