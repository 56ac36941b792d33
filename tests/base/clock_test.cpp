/*
 * Measures sleeps and deadlines on a clock moved by hand, so no test time is spent on them, then
 * checks on a real thread that a stop request cuts an hour's pause short.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "base/clock.h"
#include "base/named_thread.h"

namespace tickreel {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, ASleepMovesItByItsLengthAtOnceUnlessStopped) {
    ManualClock clock(1'000, 50);
    EXPECT_TRUE(clock.sleep_for(5s));
    EXPECT_EQ(clock.steady_ms(), 5'050);
    // Wall time began at 1,000 ms and steady time at 50, and both moved by the same 5,000.
    EXPECT_EQ(clock.wall_ms(), 6'000);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(clock.sleep_for(5s, stop.get_token()));
    EXPECT_EQ(clock.steady_ms(), 5'050) << "a stopped sleep doesn't move the clock";
}

TEST(Deadline, PassesWhenItsClockGetsThereAndSaysWhatIsLeft) {
    ManualClock clock;
    const auto began = clock.steady_ms();
    const auto deadline = clock.deadline_in(2s);
    EXPECT_FALSE(deadline.passed());
    EXPECT_EQ(deadline.left(), 2s);
    clock.advance(1'500);
    EXPECT_EQ(deadline.left(), 500ms);
    EXPECT_EQ(clock.since(began), 1'500ms);
    clock.advance(500);
    EXPECT_TRUE(deadline.passed());
    clock.advance(1'000);
    // The clock is now 1,000 ms past the deadline, and what is left stops at zero instead of going
    // negative.
    EXPECT_EQ(deadline.left(), 0ms);
}

TEST(PauseFor, AStopEndsALongPause) {
    // Starts as true, so the false read after the join can only come from the pause.
    std::atomic<bool> paused_whole{true};
    auto thread = NamedThread::start("pause test", [&](std::stop_token stop) { paused_whole = pause_for(1h, stop); });
    ASSERT_TRUE(thread);
    thread->request_stop();
    EXPECT_TRUE(thread->join_within(60s));
    EXPECT_FALSE(paused_whole.load());
    EXPECT_TRUE(pause_for(0ms));
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(SystemClock::instance().sleep_for(1h, stopped.get_token()));
}

}  // namespace
}  // namespace tickreel
