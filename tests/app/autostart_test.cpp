// Starting at login with a real entry in a temp folder: the question the viewer asks once, and the tray's switch.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/autostart.h"
#include "support/test_support.h"

namespace tickreel::autostart {
namespace {

namespace fs = std::filesystem;

// A data folder, an app state and a login entry of its own for each instance, so one test can hold
// two that don't affect each other. The folder is declared first and so is removed last.
struct Login {
    testing::TempDir dir;
    std::shared_ptr<state::AppState> app;
    std::shared_ptr<const platform::StartAtLogin> handle;
    Cells cells;
    std::vector<bool> marks;  // the tray's check mark, each time it was set

    Login() {
        fs::create_directories(dir / "data");
        // saved_asked reads this file, so it has to exist before anything has been saved.
        testing::write_text(dir / "data" / "config.json", "{}\n");
        app = std::make_shared<state::AppState>(dir / "data", state::Config::defaults(), dir / "data", dir / "clips");
        handle = std::make_shared<platform::StartAtLogin>(dir / "autostart" / "tickreel.desktop", "/usr/bin/tickreel");
        // The callback keeps `this`, so a Login has to stay where it was built.
        cells.set(handle, [this](bool on) { marks.push_back(on); });
    }
    bool saved_asked() const {
        auto config = nlohmann::json::parse(testing::read_text(dir / "data" / "config.json"));
        // A config without the key counts as not asked yet.
        return config.value("askedAutostart", false);
    }
    nlohmann::json get() { return nlohmann::json::parse(get_state(*app, cells).body); }
};

TEST(StartAtLogin, TheViewerAsksOnceAndAnEntryAlreadyOnCountsAsSettled) {
    Login fresh;
    EXPECT_EQ(fresh.get(), (nlohmann::json{{"ask", true}, {"enabled", false}}));
    EXPECT_FALSE(fresh.saved_asked());
    EXPECT_EQ(nlohmann::json::parse(answer(*fresh.app, fresh.cells, false).body), (nlohmann::json{{"enabled", false}}));
    EXPECT_TRUE(fresh.saved_asked());
    EXPECT_EQ(fresh.get(), (nlohmann::json{{"ask", false}, {"enabled", false}}));
    EXPECT_EQ(fresh.handle->is_enabled(), false);

    Login on;
    // The entry is turned on behind the app's back, with no answer given. The get below is what
    // saves the question as asked, so it must come before the check of saved_asked.
    ASSERT_TRUE(on.handle->set_enabled(true));
    EXPECT_EQ(on.get(), (nlohmann::json{{"ask", false}, {"enabled", true}}));
    EXPECT_TRUE(on.saved_asked());
}

TEST(StartAtLogin, TheTraysSwitchTurnsTheEntryOnThenOffAndTheMarkFollows) {
    Login login;
    switch_from_tray(*login.app, login.cells);
    EXPECT_EQ(login.handle->is_enabled(), true);
    EXPECT_TRUE(login.saved_asked());
    switch_from_tray(*login.app, login.cells);
    EXPECT_EQ(login.handle->is_enabled(), false);
    // One mark for each switch, in order; reading the state or the entry adds none.
    EXPECT_EQ(login.marks, (std::vector<bool>{true, false}));
    EXPECT_EQ(login.get(), (nlohmann::json{{"ask", false}, {"enabled", false}}));
}

}  // namespace
}  // namespace tickreel::autostart
