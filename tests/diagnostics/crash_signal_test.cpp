#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "diagnostics/crash_hook.h"
#include "support/test_support.h"

namespace tickreel::crashreport {
namespace {

using testing::TempDir;

// Runs `fault` in a child with the hook installed; the child's end, as a wait status.
template <typename F>
int status_of_child(const std::filesystem::path& data, F fault) {
    const pid_t child = ::fork();
    if (child == 0) {
        install_panic_hook(data, nullptr);
        fault();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

volatile int* volatile g_nowhere = nullptr;

// The write must reach the processor: the sanitized build's null check would stop it first, with no
// signal for the hook to see.
__attribute__((no_sanitize("null"))) void write_through_null() { *g_nowhere = 1; }

TEST(FatalSignal, ARealFaultNamesTheProgramsOffsetAndTheProcessDiesByTheSignal) {
    TempDir dir;
    const int status = status_of_child(dir.path(), write_through_null);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const auto crash = nlohmann::json::parse(testing::read_text(dir / "crash.json"));
    EXPECT_EQ(crash["message"], "Fatal signal SIGSEGV");
    EXPECT_EQ(crash["thread"], "main");
    EXPECT_EQ(crash["location"].get<std::string>().rfind("test_diagnostics+0x", 0), 0u) << crash.dump();
}

TEST(FatalSignal, AfterAPanicTheSignalBecomesItsLastAndTerminateIsRecordedOnce) {
    TempDir dir;
    const int status = status_of_child(dir.path(), [] {
        panic::report("first");
        std::terminate();
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    const auto crash = nlohmann::json::parse(testing::read_text(dir / "crash.json"));
    EXPECT_EQ(crash["message"], "first");
    EXPECT_EQ(crash["later"], 1);  // the abort after terminate isn't a third
    EXPECT_EQ(crash["last"]["message"], "terminate called");

    TempDir second;
    const int signalled = status_of_child(second.path(), [] {
        panic::report("first");
        ::raise(SIGBUS);
    });
    EXPECT_EQ(WTERMSIG(signalled), SIGBUS);
    const auto with_last = nlohmann::json::parse(testing::read_text(second / "crash.json"));
    EXPECT_EQ(with_last["later"], 1);
    EXPECT_EQ(with_last["last"]["message"], "Fatal signal SIGBUS");
    EXPECT_EQ(with_last["last"]["location"], "?");
}

}  // namespace
}  // namespace tickreel::crashreport
