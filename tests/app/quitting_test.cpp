// The quit sequence inside the test process, with the program's own start-up and a stand-in for the
// main loop's exit.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "app/program.h"
#include "app/startup.h"
#include "capture/peers.h"
#include "support/test_support.h"

namespace tickreel::testing {
namespace {

using namespace std::chrono_literals;

// Runs the program's start-up and quit inside the test process, with the exit turned into a stored
// number. SetUp puts in exit_program and the tooltip setter before main::set_up runs, and the
// tests then call choose_quit and poll for what follows. The tooltip is read and written under
// lock_, the exit code is atomic.
class QuitInProcess : public ::testing::Test {
protected:
    void SetUp() override {
        process_log();  // the process's one log, whatever data folder the start-up is given
        write_config_with_port(dir_ / "data", free_port());
        rt_.exit_program = [this](int code) { exit_code_ = code; };
        rt_.closing->install_tooltip_setter([this](const std::string& text) {
            std::lock_guard lock(lock_);
            tooltip_ = text;
        });
        ASSERT_TRUE(main::set_up(rt_));
    }
    // Runs even when the test has already quit or an assertion in SetUp failed.
    void TearDown() override { main::quit(rt_); }

    std::string tooltip() {
        std::lock_guard lock(lock_);
        return tooltip_;
    }

    TempDir dir_;
    // Stands after dir_, whose path it uses, and before rt_, so the environment is set when rt_ is
    // built.
    ScopedEnv data_{"TICKREEL_DATA", (dir_ / "data").string()};
    ScopedEnv home_{"HOME", dir_.path().string()};
    ScopedEnv display_{"DISPLAY", std::nullopt};
    main::Runtime rt_;
    // Stays -1 until exit_program is called, which tells a held quit from one that ended with 0.
    std::atomic<int> exit_code_{-1};
    std::mutex lock_;
    std::string tooltip_;
};

TEST_F(QuitInProcess, NothingRunningQuitsWithExitCode0) {
    main::choose_quit(rt_);
    ASSERT_TRUE(wait_until([&] { return exit_code_ == 0; }, 10s));
    EXPECT_TRUE(rt_.state->recorder_stopped);
}

TEST_F(QuitInProcess, AClipBeingSavedHoldsTheQuitUntilQuitIsChosenAgain) {
    const auto log = [] { return read_text(process_log()); };
    // Nothing lowers this again, so the first quit can't finish by itself.
    rt_.state->saving = 1;
    main::choose_quit(rt_);
    ASSERT_TRUE(
        wait_until([&] { return log().find("Quitting once the clip being saved is done") != std::string::npos; }, 10s));
    ASSERT_TRUE(
        wait_until([&] { return tooltip() == "Tickreel quits once the clip is saved. Quit again to quit now"; }, 60s));
    EXPECT_EQ(exit_code_, -1);
    main::choose_quit(rt_);
    EXPECT_NE(log().find("Quit was chosen again: quitting now"), std::string::npos);
    ASSERT_TRUE(wait_until([&] { return exit_code_ == 0; }, 60s));
}

}  // namespace
}  // namespace tickreel::testing
