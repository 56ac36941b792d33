/*
 * Drives the task that carries update statuses to the tray menu and the tooltip, with both ends
 * replaced by recorders. A test sets the status, calls pass() by hand and looks at what was
 * recorded, so the number of entries tells whether a pass changed anything. The status line
 * travels through the shared Closing object, which feeds the tooltip. The last test runs the same
 * task on a real thread until it is told to stop.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/tray_status.h"
#include "base/named_thread.h"

namespace tickreel::main {
namespace {

using update::UpdateState;

update::UpdateStatus status(UpdateState state, std::optional<std::string> version = "1.8.0") {
    update::UpdateStatus s;
    s.state = state;
    s.version = std::move(version);
    return s;
}

// The task with a status the test sets, and what reached the menu and the tooltip.
struct Fixture {
    update::UpdateStatus now = status(UpdateState::UpToDate, std::nullopt);
    std::vector<tray::StatusPass> menus;
    std::vector<std::string> tooltips;
    std::shared_ptr<closing::Closing> closing = std::make_shared<closing::Closing>();
    // The callbacks hold this fixture's address, so it must not be copied or moved once built. The
    // task also takes `closing`, which therefore has to be declared before it.
    TrayStatusTask task{{[this] { return now; }, [this](const tray::StatusPass& p) { menus.push_back(p); }}, closing};

    Fixture() {
        closing->install_tooltip_setter([this](const std::string& text) { tooltips.push_back(text); });
    }
};

TEST(TrayStatusTask, TheFirstPassAppliesWhatTheStatusCallsForAndAnUnchangedOneTouchesNothing) {
    Fixture f;
    f.now = status(UpdateState::Available);
    f.task.pass();
    ASSERT_EQ(f.menus.size(), 1u);
    ASSERT_TRUE(f.menus[0].update);
    EXPECT_EQ(f.menus[0].update->text, "Update to 1.8.0…");
    EXPECT_EQ(f.tooltips, std::vector<std::string>{"Tickreel\nUpdate 1.8.0 is out: open the replay to update"});
    f.task.pass();
    EXPECT_EQ(f.menus.size(), 1u);
    EXPECT_EQ(f.tooltips.size(), 1u);
}

TEST(TrayStatusTask, ACheckKeepsWhatTheTrayShowedAndASkippedVersionLeavesTheMenu) {
    Fixture f;
    f.now = status(UpdateState::Ready);
    f.now.install_on_quit = true;
    f.task.pass();
    EXPECT_EQ(f.menus.back().quit_text, "Quit and install 1.8.0");
    // A running check adds no menu pass, so the "Quit and install 1.8.0" entry stays until a later
    // status replaces it.
    f.now = status(UpdateState::Checking);
    f.task.pass();
    EXPECT_EQ(f.menus.size(), 1u);
    f.now = status(UpdateState::Available);
    f.now.skipped = "1.8.0";
    f.task.pass();
    ASSERT_EQ(f.menus.size(), 2u);
    EXPECT_EQ(f.menus.back(), tray::StatusPass{});
    EXPECT_EQ(f.tooltips.back(), "Tickreel");
    EXPECT_EQ(f.closing->status_line(), std::nullopt);
}

TEST(TrayStatusTask, AnInstallKeepsTheStatusLineOutAndTheTooltipIsSetOnlyWhenTheLineChanges) {
    Fixture f;
    f.now = status(UpdateState::Downloading);
    f.task.pass();
    f.now = status(UpdateState::Installing);
    f.task.pass();
    // Only the percentage differs from the pass before, and no text shows it: the menu count stays
    // at 2, one for Downloading and one for Installing.
    f.now = status(UpdateState::Installing);
    f.now.percent = 100;
    f.task.pass();
    ASSERT_EQ(f.menus.size(), 2u);
    EXPECT_EQ(f.menus.back().update, (tray::UpdateEntry{"Installing 1.8.0…", false}));
    EXPECT_EQ(f.tooltips, (std::vector<std::string>{"Tickreel\nUpdating to 1.8.0…", "Tickreel"}));
}

TEST(TrayStatusTask, RunsItsPassesUntilStopped) {
    std::mutex lock;
    std::condition_variable applied;
    int passes = 0;
    // The status never changes, so of the passes run every millisecond only the first reaches this
    // callback: `passes` counts menu changes, not rounds.
    TrayStatusTask task{{[] { return status(UpdateState::Failed); },
                         [&](const tray::StatusPass&) {
                             std::lock_guard held(lock);
                             ++passes;
                             applied.notify_all();
                         }},
                        std::make_shared<closing::Closing>()};
    auto thread = NamedThread::start(
        "tray-status", [&task](std::stop_token stop) { tray_status_task(stop, task, std::chrono::milliseconds(1)); });
    ASSERT_TRUE(thread);
    {
        std::unique_lock held(lock);
        ASSERT_TRUE(applied.wait_for(held, std::chrono::seconds(30), [&] { return passes > 0; }));
    }
    thread->request_stop();
    EXPECT_TRUE(thread->join_within(std::chrono::seconds(30)));
    // Read without the lock because the thread has been joined by now.
    EXPECT_EQ(passes, 1);
}

}  // namespace
}  // namespace tickreel::main
