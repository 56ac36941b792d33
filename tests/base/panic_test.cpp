/*
 * Makes code fail in a named thread, in a pool job, under a guard and through a direct report, and
 * checks what the panic hook is told. The fixture installs a hook that appends to a locked,
 * process-wide list and puts the previous hook back afterwards. The tests do the failing work
 * first, then compare a copy of that list.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "base/job_pool.h"
#include "base/named_thread.h"
#include "base/panic.h"

namespace tickreel {
namespace {

struct Seen {
    std::mutex lock;
    std::vector<panic::Report> reports;
};
Seen& seen() {
    static Seen s;
    return s;
}
void record(const panic::Report& r) {
    std::lock_guard hold(seen().lock);
    seen().reports.push_back(r);
}

// Installs the recording hook for one test and puts the old one back.
class PanicHook : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = panic::set_hook(&record);
        seen().reports.clear();
    }
    void TearDown() override { panic::set_hook(previous_); }
    std::vector<panic::Report> reports() {
        // Copies under the lock, so the caller can read the result while another thread might
        // still report.
        std::lock_guard hold(seen().lock);
        return seen().reports;
    }
    panic::Hook previous_ = nullptr;
};

TEST_F(PanicHook, AThreadThatThrowsIsReportedWithItsNameAndWhereItWasStarted) {
    auto thread = NamedThread::start("combat-log", [] { throw std::runtime_error("boom"); });
    ASSERT_TRUE(thread);
    thread->join();
    EXPECT_EQ(thread->failure(), "boom");
    const auto got = reports();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, "boom");
    EXPECT_EQ(got[0].thread, "combat-log");
    // rfind with position 0 can match only at the very start, so this asks whether the location
    // begins with this path; what follows the colon is left open because it shifts with edits.
    EXPECT_EQ(got[0].location.rfind("tests/base/panic_test.cpp:", 0), 0u) << got[0].location;
}

TEST_F(PanicHook, AFailedJobIsAPanicAndItsWaiterIsTold) {
    JobPool pool("route-job", 1);
    // An int carries no text, so the report has no message, while the caller still learns of the
    // failure from the empty result.
    auto result = pool.run([]() -> int { throw 7; });
    EXPECT_FALSE(result);
    const auto got = reports();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].message);
    EXPECT_EQ(got[0].thread, "route-job");
}

TEST_F(PanicHook, GuardedCodeGivesTheMessageAndAThreadWithoutANameIsUnnamed) {
    std::optional<std::string> failure;
    std::thread plain([&] { failure = panic::run_guarded([] { throw std::logic_error("bad"); }); });
    plain.join();
    EXPECT_EQ(failure, "bad");
    // Code that does not throw gives nothing back and adds no report, so the count below stays at
    // one.
    EXPECT_EQ(panic::run_guarded([] {}), std::nullopt);
    const auto got = reports();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].thread, "unnamed");
}

TEST_F(PanicHook, APanicInsideTheHookIsNotReportedAgain) {
    // This hook panics itself; were that passed to the hook again, it would recurse without end.
    // TearDown still restores the hook saved in SetUp, so the one returned here can be dropped.
    panic::set_hook([](const panic::Report& r) {
        record(r);
        panic::report("inside");
    });
    panic::report("outside");
    const auto got = reports();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, "outside");
}

}  // namespace
}  // namespace tickreel
