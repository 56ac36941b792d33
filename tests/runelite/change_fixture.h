// A RuneLite folder as RuneLite writes it (profile Main is 123), the program's state reading it, and the
// set-up's change procedure with a clock and file operations the test controls.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <memory>

#include "runelite/check.h"
#include "runelite/fix.h"
#include "support/fake_runelite.h"

namespace tickreel::runelite {

namespace fs = std::filesystem;

// Fails the operation that `fails` picks; `before_sync` runs ahead of every sync.
class ScriptedFiles : public runelite_setup::SettingsFiles {
public:
    // Gets "write", "sync" or "rename" and the path; for a rename that is the path being moved,
    // not its target. A test that replaces it must leave something callable, since an empty
    // std::function throws when called.
    std::function<bool(const char* op, const fs::path&)> fails = [](const char*, const fs::path&) { return false; };
    std::function<void(const fs::path&)> before_sync = [](const fs::path&) {};

    Status write_file(const fs::path& path, std::string_view bytes, mode_t mode, bool exclusive) override {
        if (fails("write", path)) return fail("refused by the test");
        return SettingsFiles::write_file(path, bytes, mode, exclusive);
    }
    Status sync(const fs::path& path) override {
        // Comes before the refusal, so a test can alter the folder at this moment even when the
        // sync itself is going to fail.
        before_sync(path);
        if (fails("sync", path)) return fail("refused by the test");
        return SettingsFiles::sync(path);
    }
    Status rename(const fs::path& from, const fs::path& to) override {
        if (fails("rename", from)) return fail("refused by the test");
        return SettingsFiles::rename(from, to);
    }
};

class SettingsChange : public ::testing::Test {
public:
    void SetUp() override {
        testing::process_log();
        state::Config config;
        // The folder is given as the configured one, so the state doesn't depend on a search for
        // it.
        config.runelite_dir = folder_;
        fs::create_directories(home_ / "data");
        state_ = std::make_shared<state::AppState>(home_ / "data", config, home_ / "recordings", home_ / "clips");
        setup_.machine.proc_root = proc_.root();
        // Read before the test body runs. A test that edits the settings itself has to read them
        // into original_ again, or expect_nothing_changed compares with the older text.
        original_ = testing::read_text(settings());
    }
    void TearDown() override {
        // Empty unless the test called run_stand_in; otherwise the process would outlive the test.
        if (stand_in_) stand_in_->kill_and_wait();
    }

    fs::path settings() const { return folder_ / "profiles2" / "Main-123.properties"; }
    fs::path backups() const { return home_ / "data" / "runelite-backups"; }
    // Put together anew on each call, so a test can alter the clock, the set-up or the file
    // operations between two requests.
    ChangeWork work() { return {*state_, setup_, clock_, files_}; }

    std::string fingerprint() {
        return check_json(*state_, setup_.machine, 123)["plan"]["fingerprint"].get<std::string>();
    }
    // Without `print` the fingerprint is taken just before the request and so fits the settings as
    // they are now. To play a request whose plan has gone stale, take a fingerprint first, change
    // the settings, then pass the old one.
    std::expected<nlohmann::json, Refusal> fix(std::optional<std::string> print = std::nullopt) {
        FixRequest request;
        request.profile = 123;
        request.fingerprint = print ? print : fingerprint();
        return fix_route(work(), request);
    }
    std::size_t files_in(const fs::path& folder, std::string_view suffix) const {
        // A folder that doesn't exist counts as zero files: the iterator's constructor sets ec and
        // the loop never starts. That lets expect_nothing_changed look into the backups folder
        // before one has been made.
        std::size_t n = 0;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            n += it->path().filename().string().ends_with(suffix);
        return n;
    }
    // What a refused change must leave: the settings as they were and nothing of the program's.
    void expect_nothing_changed() {
        EXPECT_EQ(testing::read_text(settings()), original_);
        EXPECT_EQ(files_in(backups(), ".properties"), 0u);
        EXPECT_FALSE(fs::exists(backups() / "undo.json"));
        EXPECT_EQ(files_in(folder_ / "profiles2", ".tmp"), 0u);
        EXPECT_EQ(files_in(folder_ / "profiles2", ".lck"), 0u);
    }
    void run_stand_in() {
        stand_in_ = testing::start_stand_in();
        // The process has to be shown in proc_ as well, because the set-up looks for clients in
        // that folder and not in the real /proc.
        proc_.show(stand_in_->pid());
    }

    // Members are built in the order they are declared: the environment and folder_ below use this
    // path, so home_ has to stay first.
    testing::TempDir home_;
    testing::ScopedEnv home_env_{"HOME", home_.path().string()};
    // Keeps the tester's own RUNELITE_ARGS from reaching the check.
    testing::ScopedEnv no_args_{"RUNELITE_ARGS", std::nullopt};
    fs::path folder_ = testing::make_runelite_folder(home_.path());
    testing::FakeProc proc_;
    std::shared_ptr<state::AppState> state_;
    ::tickreel::runelite::Setup setup_;
    ManualClock clock_{1'765'731'600'000};
    ScriptedFiles files_;
    std::string original_;
    std::optional<platform::Child> stand_in_;
};

}  // namespace tickreel::runelite
