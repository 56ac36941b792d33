// The set of short-lived threads: stopping it (or its end) asks every thread to stop and waits for it,
// adopted threads included.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "base/thread_set.h"

namespace tickreel {
namespace {

using namespace std::chrono_literals;

// A thread body that waits for its stop and counts itself out.
NamedThread::Body until_stopped(std::atomic<int>& stopped) {
    return [&stopped](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait(lock, stop, [] { return false; });
        ++stopped;
    };
}

TEST(ThreadSet, StoppingAsksEveryThreadToStopAndWaitsForIt) {
    std::atomic<int> stopped{0};
    ThreadSet set;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(set.start("waiter", until_stopped(stopped)));
    auto adopted = NamedThread::start("adopted", until_stopped(stopped));
    ASSERT_TRUE(adopted);
    set.adopt(std::move(*adopted));
    set.stop_all();
    EXPECT_EQ(stopped.load(), 4);

    ASSERT_TRUE(set.start("again", until_stopped(stopped)));
    EXPECT_TRUE(set.stop_within(60s));
    EXPECT_EQ(stopped.load(), 5);
}

TEST(ThreadSet, TheSetsEndStopsItsThreads) {
    std::atomic<int> stopped{0};
    {
        ThreadSet set;
        ASSERT_TRUE(set.start("waiter", until_stopped(stopped)));
        std::atomic<bool> ran{false};
        ASSERT_TRUE(set.start("quick", [&ran] { ran = true; }));
        ASSERT_TRUE(set.start("later", until_stopped(stopped)));  // lets go of "quick" once it has ended
    }
    EXPECT_EQ(stopped.load(), 2);
}

}  // namespace
}  // namespace tickreel
