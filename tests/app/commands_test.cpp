// The page's commands, answered by the shell inside the test process (no window needed for them).
#include <gtest/gtest.h>

#include "app/main_loop.h"
#include "app/program.h"
#include "app/shell.h"
#include "app/startup.h"
#include "support/test_support.h"

namespace tickreel::testing {
namespace {

class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        process_log();
        write_config_with_port(dir_ / "data", port_);
        ASSERT_TRUE(main::set_up(rt_));
    }
    void TearDown() override { main::quit(rt_); }

    TempDir dir_;
    ScopedEnv data_{"TICKREEL_DATA", (dir_ / "data").string()};
    ScopedEnv home_{"HOME", dir_.path().string()};
    ScopedEnv display_{"DISPLAY", std::nullopt};
    std::uint16_t port_ = free_port();
    main::Runtime rt_;
    main::MainLoop loop_{""};
    main::Shell shell_{rt_, loop_, main::shell_calls(rt_)};
};

TEST_F(Commands, ApiBaseAnswersTheBoundPort) {
    EXPECT_EQ(shell_.command("api_base", {}), nlohmann::json("http://127.0.0.1:" + std::to_string(port_)));
}

TEST_F(Commands, TakeInstantReplayAnswersTrueOnce) {
    rt_.state->instant_replay_asked = true;
    EXPECT_EQ(shell_.command("take_instant_replay", {}), nlohmann::json(true));
    EXPECT_EQ(shell_.command("take_instant_replay", {}), nlohmann::json(false));
}

TEST_F(Commands, CloseQuestionShownTakesOnlyAWholeNumber) {
    rt_.closing->ask_question();
    for (const auto& bad : {nlohmann::json(-1), nlohmann::json(1.5), nlohmann::json("1"), nlohmann::json()}) {
        auto answer = shell_.command("close_question_shown", {{"question", bad}});
        ASSERT_FALSE(answer) << bad.dump();
        EXPECT_EQ(answer.error().message, "invalid args `question` for command `close_question_shown`");
    }
    EXPECT_EQ(rt_.closing->questions_shown(), 0u);
    EXPECT_EQ(shell_.command("close_question_shown", {{"question", 5}}), nlohmann::json());
    EXPECT_EQ(rt_.closing->questions_shown(), 1u);
}

TEST_F(Commands, CloseWindowRefusesAnAnswerThatIsntOneAndUnknownCommandsFail) {
    auto answer = shell_.command("close_window", {{"choice", "ask"}, {"remember", true}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "\"ask\" isn't an answer (\"tray\" or \"quit\")");
    EXPECT_FALSE(shell_.command("close_window", {{"choice", "tray"}}));
    EXPECT_FALSE(shell_.command("open_everything", {}));
}

TEST_F(Commands, WithoutADesktopTheClipboardRefuses) {
    EXPECT_EQ(shell_.clipboard()("x").error().message, "can't open the clipboard: there's no display");
}

}  // namespace
}  // namespace tickreel::testing
