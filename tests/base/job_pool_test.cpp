/*
 * Checks that a pool hands back a job's value or its failure, runs jobs on its own named threads
 * up to a limit, and still finishes accepted jobs after it is closed. Latches hold jobs at known
 * points, so the checks on threads and closing don't depend on timing.
 */
#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/job_pool.h"

namespace tickreel {
namespace {

TEST(JobPool, RunGivesTheJobsValueOrItsFailure) {
    JobPool pool;
    EXPECT_EQ(pool.run([] { return 42; }), 42);
    EXPECT_TRUE(pool.run([] {}).has_value());
    auto thrown = pool.run([]() -> int { throw std::runtime_error("disk on fire"); });
    ASSERT_FALSE(thrown.has_value());
    EXPECT_EQ(thrown.error().message, "The job stopped unexpectedly: disk on fire");
}

TEST(JobPool, JobsRunOnThreadsOfThePoolsName) {
    JobPool pool("route-job");
    auto name = pool.run([] {
        // Linux allows a thread name 15 characters and the ending zero, so 16 bytes hold any name.
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        return std::string(buffer);
    });
    EXPECT_EQ(name, "route-job");
    EXPECT_NE(pool.run([] { return std::this_thread::get_id(); }), std::this_thread::get_id());
}

TEST(JobPool, StartsThreadsAsJobsNeedThemUpToItsLimit) {
    JobPool pool("route-job", 3);
    std::latch started(3);
    std::latch release(1);
    std::vector<std::future<Result<int>>> futures;
    for (int i = 0; i < 5; ++i) {
        // The number is captured by value, since the loop variable has moved on or gone by the
        // time the job runs.
        futures.push_back(pool.submit([&, i] {
            if (i < 3) {
                started.count_down();
                release.wait();
            }
            return i;
        }));
    }
    started.wait();  // three jobs hold the three threads; the other two wait their turn
    EXPECT_EQ(pool.thread_count(), 3u);
    release.count_down();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(futures[i].get(), i);
    EXPECT_EQ(pool.thread_count(), 3u);
}

TEST(JobPool, AClosedPoolRefusesNewJobsButFinishesTakenOnes) {
    JobPool pool("route-job", 1);
    std::latch started(1);
    std::latch release(1);
    auto running = pool.submit([&] {
        started.count_down();
        release.wait();
        return 1;
    });
    auto queued = pool.submit([] { return 2; });
    // Makes sure the only thread is inside the first job, so the second is still queued when the
    // pool closes.
    started.wait();
    pool.close();
    auto refused = pool.run([] { return 3; });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, kJobCancelled);
    // Released only after closing, so close() must return while a job is still running.
    release.count_down();
    EXPECT_EQ(running.get(), 1);
    EXPECT_EQ(queued.get(), 2);
}

}  // namespace
}  // namespace tickreel
