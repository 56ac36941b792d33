/*
 * Checks a counter of permits whose takers are served strictly in the order they asked, and whose
 * timed take gives up at its limit. The threads are lined up by watching waiting() rather than by
 * sleeping, so the queue's order is settled before a permit is given back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/permits.h"

namespace tickreel {
namespace {

using namespace std::chrono_literals;

TEST(FifoPermits, ATimedTakeOfAllWaitsForTheHoldersAndGivesUpInTime) {
    FifoPermits permits(2);
    permits.take();
    EXPECT_FALSE(permits.take_within(2, 20ms));  // one is held
    // The take that gave up must not keep the one permit that was free.
    EXPECT_EQ(permits.available(), 1u);
    permits.give_back();
    EXPECT_TRUE(permits.take_within(2, 1000ms));
    EXPECT_EQ(permits.available(), 0u);
    permits.give_back(2);
}

TEST(FifoPermits, PermitsGoInTheOrderAskedSoATakerOfAllIsNotPassedOver) {
    FifoPermits permits(2);
    permits.take();
    // Each taker draws its number while it holds permits, so 0 marks the first one served.
    std::atomic<int> order{0};
    std::atomic<int> all_at{-1};
    std::atomic<int> single_at{-1};
    std::thread taker_of_all([&] {
        ASSERT_TRUE(permits.take_within(2, 10s));
        all_at = order++;
        permits.give_back(2);
    });
    while (permits.waiting() != 1) std::this_thread::yield();
    std::thread single([&] {
        permits.take();
        single_at = order++;
        permits.give_back();
    });
    while (permits.waiting() != 2) std::this_thread::yield();
    // A permit is free, yet the single taker waits behind the taker of all.
    EXPECT_EQ(permits.available(), 1u);
    // Now both permits are free: the taker of all goes first, and the single one is served after
    // it gives them back.
    permits.give_back();
    taker_of_all.join();
    single.join();
    EXPECT_EQ(permits.available(), 2u);
    EXPECT_EQ(all_at.load(), 0);
    EXPECT_EQ(single_at.load(), 1);
}

}  // namespace
}  // namespace tickreel
