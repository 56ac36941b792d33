// An Updates object over a temporary data folder and program folder, talking to the fake site.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "state/app_state.h"
#include "state/settings/config_file.h"
#include "state/this_copy.h"
#include "support/test_support.h"
#include "update/check.h"
#include "update/updates.h"
#include "update_site.h"

namespace tickreel::update {

// A test may replace app or set encounters first, then calls make_updates, which builds the
// Updates object from whatever they hold at that moment. Until then updates is null, so
// slot_status and wait_for_state can't be used.
class UpdateFixture : public ::testing::Test {
protected:
    // The order of these members matters: web, site and program are built from dir, and site needs
    // the web folder to exist.
    testing::TempDir dir;
    std::filesystem::path web = make(dir / "web");
    testing::UpdateSite site{web};
    ManualClock clock{1'800'000'000'000};
    std::shared_ptr<state::AppState> app;
    std::filesystem::path program = make(dir / "bin") / "tickreel";
    std::unique_ptr<Updates> updates;
    // The game's instances as the updater sees them; none: the updater knows of no instance.
    std::shared_ptr<storage::Encounters> encounters;

    // Returns the folder it made, so that member initializers can create and use it in one
    // expression.
    static std::filesystem::path make(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        return folder;
    }

    void SetUp() override {
        testing::write_text(program, "the running program");
        std::filesystem::permissions(program, std::filesystem::perms(0755));
        // This file next to the program stands for an installed copy; make_updates removes it to
        // get a portable one.
        testing::write_text(program.parent_path() / "uninstall", "");
        app = std::make_shared<state::AppState>(make(dir / "data"), state::Config::defaults(), dir / "rec",
                                                dir / "clips");
    }

    // Ends the updater while the clock, the site and the folders it works with are still there.
    void TearDown() override { updates.reset(); }

    // The Updates object with its updater (no check loop).
    Updates& make_updates(bool portable = false, std::vector<std::string> args = {}) {
        // Has to come before program_at_start_for, which looks at the folder to set the portable
        // flag. The file isn't put back, so a later call in the same test gets a portable copy
        // too.
        if (portable) std::filesystem::remove(program.parent_path() / "uninstall");
        // The program's own path goes first, as in argv; tests pass only what follows it.
        args.insert(args.begin(), program.string());
        updates = std::make_unique<Updates>(app, std::make_shared<state::FootageGate>(app),
                                            std::make_shared<export_::Exports>(SystemClock::instance()),
                                            program_at_start_for(program, std::move(args)), encounters, clock);
        EXPECT_TRUE(set_up_updater(*updates));
        return *updates;
    }

    // program_at_start with the test's program instead of /proc/self/exe.
    static Program program_at_start_for(const std::filesystem::path& path, std::vector<std::string> args) {
        Program p;
        p.path = path;
        p.portable = state::is_portable(path);
        p.args = std::move(args);
        return p;
    }

    UpdateStatus slot_status() const {
        // Returns a copy of the status, so the caller holds nothing of the slot afterwards.
        return updates->with_slot([](const Slot& slot) { return slot.status; });
    }

    // Waits up to 60 s for `holds`.
    template <typename F>
    static bool wait_until(F holds) {
        // Real time, not the fixture's manual clock: the limit has to run out even when nothing
        // moves that clock.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            if (holds()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    bool wait_for_state(UpdateState state) const {
        // Looks every 20 ms, so a state that passes sooner can be missed; wait for one that lasts.
        return wait_until([&] { return slot_status().state == state; });
    }

    std::string config_text() const { return testing::read_text(app->data_dir / "config.json"); }
};

}  // namespace tickreel::update
