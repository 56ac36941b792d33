/*
 * Starts real threads through NamedThread and checks the cut of a name to what the kernel holds,
 * stopping and joining, and what becomes of an exception that leaves a body. Results that a body
 * writes to captured variables are read after the thread has been joined, which is what lets a
 * plain string or bool be shared without a lock. Deaths go through a process-wide sink to a locked
 * list; the test that needs the sink installs it and takes it out again at its end.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <condition_variable>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "base/named_thread.h"

namespace tickreel {
namespace {

using namespace std::chrono_literals;

// What the death sink was told, for the tests that read it.
struct Deaths {
    std::mutex lock;
    std::vector<std::string> lines;
};
// A function-local static is built on first use, and C++ makes that safe even when two threads ask
// for it at the same moment.
Deaths& deaths() {
    static Deaths d;
    return d;
}
void record_death(std::string_view name, std::string_view what) {
    std::lock_guard hold(deaths().lock);
    deaths().lines.push_back(thread_death_text(name, what));
}

// Blocks until the thread's stop token is asked to stop.
void wait_for_stop(std::stop_token stop) {
    // Nothing notifies this condition variable and its predicate is never true, so the stop
    // request alone ends the wait. A stop asked for before the wait begins also ends it, so there
    // is no race with an early request_stop().
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock hold(m);
    cv.wait(hold, stop, [] { return false; });
}

// The kernel keeps 16 bytes with the closing zero, which leaves 15. In the last case é would take
// bytes 15 and 16, so the cut falls back to the 14 bytes before it.
TEST(KernelThreadName, KeepsFifteenBytesWithoutSplittingACharacter) {
    struct Case {
        std::string name;
        std::string kept;
    } cases[] = {
        {"recorder", "recorder"},
        {"audio-discord-pipe", "audio-discord-p"},
        {"exactly-fifteen", "exactly-fifteen"},
        {"fourteen-bytes\xC3\xA9", "fourteen-bytes"},  // é would straddle the 15th byte
    };
    for (const auto& c : cases) EXPECT_EQ(kernel_thread_name(c.name), c.kept) << c.name;
}

TEST(NamedThread, TheSystemSeesTheCutNameAndTheProgramTheWholeOne) {
    std::string seen;
    auto thread = NamedThread::start("audio-discord-pipe", [&] {
        // pthread_getname_np refuses a buffer shorter than 16 bytes on Linux.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen = name;
    });
    ASSERT_TRUE(thread);
    thread->join();
    EXPECT_EQ(seen, "audio-discord-p");
    EXPECT_EQ(thread->name(), "audio-discord-pipe");
    EXPECT_TRUE(thread->done());
    EXPECT_FALSE(thread->failure());
}

TEST(NamedThread, StopsThroughItsStopTokenAndJoinsWithinTheLimit) {
    auto thread = NamedThread::start("waiter", wait_for_stop);
    ASSERT_TRUE(thread);
    thread->request_stop();
    // The ten seconds are a ceiling for a slow machine, not a delay.
    EXPECT_TRUE(thread->join_within(10s));
    EXPECT_FALSE(thread->joinable());
}

TEST(NamedThread, AJoinWithinALimitThatPassesLeavesTheThreadRunning) {
    std::latch release(1);
    // This body takes no stop token and waits on the latch, so it cannot end before count_down()
    // and the 20 ms are bound to pass.
    auto thread = NamedThread::start("held", [&] { release.wait(); });
    ASSERT_TRUE(thread);
    EXPECT_FALSE(thread->join_within(20ms));
    EXPECT_TRUE(thread->joinable());
    EXPECT_FALSE(thread->done());
    // Must come before the handle's end, whose wait for the thread would otherwise never finish: a
    // stop request does not wake a latch.
    release.count_down();
    EXPECT_TRUE(thread->join_within(10s));
}

TEST(NamedThread, DestroyingItStopsAndWaitsForTheThread) {
    bool finished = false;
    {
        auto thread = NamedThread::start("short-lived", [&](std::stop_token stop) {
            wait_for_stop(stop);
            finished = true;
        });
        ASSERT_TRUE(thread);
    }
    // Leaving the inner scope has joined the thread, so its write to the plain bool comes before
    // this read.
    EXPECT_TRUE(finished);
}

TEST(NamedThread, AnExceptionIsToldToTheSinkAndRecordedAndTheProgramGoesOn) {
    set_thread_death_sink(&record_death);
    // A thrown int has no text to offer: the failure is then an empty string, and the line ends
    // without a colon.
    struct Case {
        std::function<void()> body;
        std::string failure;
        std::string line;
    } cases[] = {
        {[] { throw std::runtime_error("boom"); }, "boom", "The thread audio-discord-pipe stopped: boom"},
        {[] { throw 42; }, "", "The thread audio-discord-pipe stopped"},
    };
    for (auto& c : cases) {
        // No lock is needed, since the thread of the round before has been joined.
        deaths().lines.clear();
        auto thread = NamedThread::start("audio-discord-pipe", c.body);
        ASSERT_TRUE(thread);
        thread->join();
        EXPECT_EQ(thread->failure(), c.failure);
        std::lock_guard hold(deaths().lock);
        EXPECT_EQ(deaths().lines, std::vector<std::string>{c.line});
    }
    set_thread_death_sink(nullptr);
}

TEST(NamedThread, AnEmptyHandleHasNothingToWaitFor) {
    // No thread was started, so it counts as done and even a limit of zero is met.
    NamedThread none;
    EXPECT_TRUE(none.done());
    EXPECT_TRUE(none.join_within(0ms));
    EXPECT_EQ(none.name(), "");
}

}  // namespace
}  // namespace tickreel
