#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/closing.h"
#include "base/text.h"
#include "state/app_state.h"
#include "support/test_support.h"

namespace tickreel::closing {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::shared_ptr<state::AppState> make_state(const TempDir& dir) {
    fs::create_directories(dir / "data");
    return std::make_shared<state::AppState>(dir / "data", state::Config::defaults(), dir / "recordings",
                                             dir / "clips");
}

TEST(Tooltip, TheBaseFollowsRecordingAndAPendingQuitWins) {
    Closing closing;
    std::vector<std::string> set;
    closing.install_tooltip_setter([&](const std::string& text) { set.push_back(text); });
    set_tray_recording(closing, true);
    set_tray_recording(closing, true);
    EXPECT_EQ(set, std::vector<std::string>{"Tickreel: not recording. Right-click it for Start recording"});
    set_tray_recording(closing, false);
    EXPECT_EQ(set.back(), "Tickreel");
    closing.set_status_line("Update 1.8.0 is out: open the replay to update");
    EXPECT_EQ(tray_tooltip(closing), "Tickreel\nUpdate 1.8.0 is out: open the replay to update");
    closing.begin_pending_quit("the export is done");
    EXPECT_EQ(tray_tooltip(closing), "Tickreel quits once the export is done");
    closing.cancel_pending_quit();
    EXPECT_EQ(tray_tooltip(closing), "Tickreel\nUpdate 1.8.0 is out: open the replay to update");
}

TEST(Tooltip, ALongStatusLineIsCutTo127Utf16UnitsWithoutSplittingACharacter) {
    const std::string astral = "\xF0\x9F\x8E\xAE";  // U+1F3AE, two UTF-16 units
    const struct {
        std::string base;
        std::string line;
    } cases[] = {
        {"Tickreel", std::string(200, 'a')},
        {"Tickreel",
         [&] {
             std::string s;
             for (int i = 0; i < 100; ++i) s += astral;
             return s;
         }()},
        {"Tickreel: not recording. Right-click it for Start recording", "word " + std::string(70, 'b') + "   tail"},
        {"Tickreel", std::string(112, 'c') + "      " + std::string(20, 'd')},
    };
    for (const auto& c : cases) {
        const auto tip = compose_tooltip(c.base, c.line);
        EXPECT_LE(utf16_length(tip), 127u) << tip;
        EXPECT_TRUE(text::valid_utf8(tip)) << tip;
        EXPECT_TRUE(tip.ends_with("…")) << tip;
        EXPECT_FALSE(tip.ends_with(" …")) << tip;
        EXPECT_TRUE(tip.starts_with(c.base + "\n")) << tip;
    }
    EXPECT_EQ(compose_tooltip("Tickreel", ""), "Tickreel");
    EXPECT_EQ(compose_tooltip(std::string(120, 'x'), "line"), std::string(120, 'x'));
    EXPECT_EQ(utf16_length(astral + "a"), 3u);
}

TEST(Closing, TheCloseDecisionHoldsOverTheFiveWaitReasons) {
    TempDir dir;
    auto app = make_state(dir);
    state::FootageGate gate(app);
    bool exporting = false;
    std::vector<state::FootageGate::Deletion> deletions;
    EXPECT_EQ(wait_reason(*app, gate, exporting), std::nullopt);
    EXPECT_EQ(decide_close(state::CloseAction::Quit, false), CloseStep::QuitNow);
    const struct {
        std::function<void()> start;
        std::string reason;
    } cases[] = {
        {[&] { app->saving = 1; }, "the clip is saved"},
        {[&] { deletions.push_back(std::move(*gate.begin_deletion())); }, "the footage is deleted"},
        {[&] { exporting = true; }, "the export is done"},
        {[&] { gate.set_installing(true); }, "the update is installed"},
        {[&] { app->moves.begin("/from", "/to", 1); }, "the recordings are moved"},
    };
    // Each new kind of work comes before the ones already running.
    for (const auto& c : cases) {
        c.start();
        EXPECT_EQ(wait_reason(*app, gate, exporting), c.reason);
        EXPECT_EQ(decide_close(state::CloseAction::Quit, true), CloseStep::QuitWhenIdle);
        EXPECT_EQ(decide_close(state::CloseAction::Tray, true), CloseStep::ToTray);
        EXPECT_EQ(decide_close(state::CloseAction::Ask, true), CloseStep::AskViewer);
    }
}

TEST(Closing, AnAnswerOfQuitRememberedSavesCloseAction) {
    testing::process_log();
    TempDir dir;
    auto app = make_state(dir);
    testing::write_text(dir / "data" / "config.json", "{}");
    auto answered = answer_close(*app, " Quit ", true);
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, state::CloseAction::Quit);
    EXPECT_EQ(state::read_settings(*app).close_action, state::CloseAction::Quit);
    EXPECT_NE(testing::read_text(dir / "data" / "config.json").find("\"closeAction\": \"quit\""), std::string::npos);
    EXPECT_FALSE(testing::log_lines_containing("Closing the window now quits").empty());
}

TEST(Closing, AskAndOtherWordsArentAnswers) {
    TempDir dir;
    auto app = make_state(dir);
    for (const char* choice : {"ask", "later", " trays"}) {
        auto answered = answer_close(*app, choice, true);
        ASSERT_FALSE(answered);
        EXPECT_EQ(answered.error().message, fmt::format("\"{}\" isn't an answer (\"tray\" or \"quit\")", choice));
    }
    EXPECT_EQ(state::read_settings(*app).close_action, state::CloseAction::Ask);
}

TEST(Closing, AQuestionCanOnlyBeAcknowledgedOnceAsked) {
    Closing closing;
    closing.ask_question();
    closing.ask_question();
    closing.question_shown(5);
    EXPECT_EQ(closing.questions_shown(), 2u);
    closing.question_shown(1);
    EXPECT_EQ(closing.questions_shown(), 2u);
}

TEST(Closing, OnlyTheNewestPendingQuitCanBeTaken) {
    Closing closing;
    const auto first = closing.begin_pending_quit("the clip is saved");
    const auto second = closing.begin_pending_quit("the export is done");
    EXPECT_FALSE(closing.take_pending_quit(first));
    EXPECT_TRUE(closing.take_pending_quit(second));
    EXPECT_EQ(closing.pending_reason(), std::nullopt);
}

}  // namespace
}  // namespace tickreel::closing
