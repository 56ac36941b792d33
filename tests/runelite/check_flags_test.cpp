// The check's warnings about the profile: RuneLite in safe mode, profiles some game account picks, and a
// profile synced to the player's RuneLite account.
#include <gtest/gtest.h>

#include <functional>

#include "runelite/check.h"
#include "support/fake_runelite.h"

namespace tickreel::runelite {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Changes the profile list RuneLite keeps: `change` gets each profile by name.
void edit_profiles(const fs::path& folder, const std::function<void(const std::string&, json&)>& change) {
    // The whole file is parsed and written back, so whatever `change` doesn't touch keeps its
    // value. Each profile is passed by reference, which is what makes the edits stick.
    auto profiles = json::parse(testing::read_text(folder / "profiles2" / "profiles.json"));
    for (auto& p : profiles["profiles"]) change(p["name"].get<std::string>(), p);
    testing::write_text(folder / "profiles2" / "profiles.json", profiles.dump(2));
}

void set_launcher_setting(const fs::path& folder, const char* key, json value) {
    auto settings = json::parse(testing::read_text(folder / "launcher" / "settings.json"));
    settings[key] = std::move(value);
    testing::write_text(folder / "launcher" / "settings.json", settings.dump());
}

// Only the named profiles get an account, and a name that isn't in the list does nothing. A
// misspelt name therefore shows up as a missing flag, not as an error here.
void picked_by_account(const fs::path& folder, std::initializer_list<const char*> names) {
    edit_profiles(folder, [&](const std::string& name, json& p) {
        for (const char* n : names)
            if (name == n) p["defaultForRsProfiles"] = json::array({"an-account"});
    });
}

void synced(const fs::path& folder, const char* profile) {
    // Sets the value on every profile, so at most the named one stays synced: synced(f, "Pvm")
    // also turns syncing off for Main.
    edit_profiles(folder, [&](const std::string& name, json& p) { p["sync"] = name == profile; });
}

// The check's flags for profile Main (123) of the RuneLite folder in `home`, with no client running.
json flags_for_main(const fs::path& home, const fs::path& folder) {
    state::Config config;
    config.runelite_dir = folder;
    fs::create_directories(home / "data");
    const state::AppState state(home / "data", config, home / "recordings", home / "clips");
    // Nothing is shown in this /proc, so a RuneLite open on the tester's machine can't influence
    // the result.
    testing::FakeProc no_clients;
    Machine machine;
    machine.proc_root = no_clients.root();
    // The flags are copied out of a temporary object, so the function has to return them by value.
    return check_json(state, machine, 123)["flags"];
}

// Each row prepares a fresh folder, runs the check on profile 123 and compares the ids of its
// flags. The comparison covers order and number, so a flag raised twice or in another place fails
// too.
TEST(RuneliteCheckFlags, EachFlagShowsWhenItsRuleHolds) {
    const struct {
        const char* what;
        // Runs on a folder that has just been made, so a row states only what differs from a plain
        // profile. Rows for account-picked profiles name ones other than Main: that flag looks at
        // the whole list, but a profile named $rsprofile doesn't raise it.
        std::function<void(const fs::path& folder)> prepare;
        // With nullopt the variable is absent. The option must be an argument by itself: "--debug
        // --safe-mode" raises the flag, "--safe-mode=true" doesn't.
        std::optional<std::string> runelite_args;
        std::vector<std::string> flags;
    } cases[] = {
        {"a plain profile", [](const fs::path&) {}, std::nullopt, {}},
        {"the launcher's safe mode",
         [](const fs::path& f) { set_launcher_setting(f, "safemode", true); },
         std::nullopt,
         {"safeMode"}},
        {"--safe-mode in RUNELITE_ARGS", [](const fs::path&) {}, "--debug --safe-mode", {"safeMode"}},
        {"RUNELITE_ARGS naming it only in part", [](const fs::path&) {}, "--safe-mode=true", {}},
        {"the launcher's client arguments aren't searched",
         [](const fs::path& f) { set_launcher_setting(f, "clientArguments", json::array({"--safe-mode"})); },
         std::nullopt,
         {}},
        {"a profile an account picks",
         [](const fs::path& f) { picked_by_account(f, {"Pvm"}); },
         std::nullopt,
         {"accountProfiles"}},
        {"two such profiles, one flag",
         [](const fs::path& f) {
             // The flag is about the list as a whole, so two profiles with an account still give
             // one entry.
             picked_by_account(f, {"Pvm", "Alt"});
         },
         std::nullopt,
         {"accountProfiles"}},
        {"a $ profile an account picks",
         [](const fs::path& f) { picked_by_account(f, {"$rsprofile"}); },
         std::nullopt,
         {}},
        {"the chosen profile synced, with a session",
         [](const fs::path& f) {
             synced(f, "Main");
             // An empty file is enough: the flag depends on the session file being there, not on
             // what it holds. Without it, a synced Main raises nothing.
             testing::write_text(f / "session", "");
         },
         std::nullopt,
         {"cloud"}},
        {"the chosen profile synced, no session", [](const fs::path& f) { synced(f, "Main"); }, std::nullopt, {}},
        {"another profile synced, with a session",
         [](const fs::path& f) {
             // Main is the profile checked, so syncing Pvm raises nothing even though a session
             // exists.
             synced(f, "Pvm");
             testing::write_text(f / "session", "");
         },
         std::nullopt,
         {}},
        {"all three, in their order",
         [](const fs::path& f) {
             // The causes are independent of each other, and the flags come out as safeMode,
             // accountProfiles, cloud. A new flag needs a fixed place in this order.
             set_launcher_setting(f, "safemode", true);
             picked_by_account(f, {"Alt"});
             synced(f, "Main");
             testing::write_text(f / "session", "");
         },
         std::nullopt,
         {"safeMode", "accountProfiles", "cloud"}},
    };
    for (const auto& c : cases) {
        // Made inside the loop so that no row sees the launcher settings, profile list or session
        // file of the row before.
        testing::TempDir home;
        testing::ScopedEnv home_env{"HOME", home.path().string()};
        // Set for every row, with nullopt too, so a value from outside the test can't raise
        // safeMode.
        testing::ScopedEnv args_env{"RUNELITE_ARGS", c.runelite_args};
        const fs::path folder = testing::make_runelite_folder(home.path());
        c.prepare(folder);
        std::vector<std::string> ids;
        for (const auto& flag : flags_for_main(home.path(), folder)) ids.push_back(flag["id"].get<std::string>());
        EXPECT_EQ(ids, c.flags) << c.what;
    }
}

// Compares the complete JSON, so a changed word, a new field or another order of flags fails here.
// The order of keys within one flag doesn't matter. Only accountProfiles is plain advice; the
// other two warn.
TEST(RuneliteCheckFlags, TheirTextsAndWhetherTheyWarn) {
    testing::TempDir home;
    testing::ScopedEnv home_env{"HOME", home.path().string()};
    // The three flags are raised together: safe mode by this variable, the account flag by Pvm,
    // and the cloud flag by a synced Main with a session file.
    testing::ScopedEnv args_env{"RUNELITE_ARGS", "--safe-mode"};
    const fs::path folder = testing::make_runelite_folder(home.path());
    picked_by_account(folder, {"Pvm"});
    synced(folder, "Main");
    testing::write_text(folder / "session", "");
    EXPECT_EQ(flags_for_main(home.path(), folder),
              json::parse(R"j([
        {"id": "safeMode", "warn": true,
         "text": "RuneLite starts in safe mode, which loads no Plugin Hub plugins (Dink, Loot Logger, Rivira Voveze)"
},
        {"id": "accountProfiles", "warn": false,
         "text": "Some profiles are picked by the account you log in to: make sure this is the one you play on"},
        {"id": "cloud", "warn": true,
         "text": "This profile is synced to your RuneLite account. Changes made here aren't uploaded, and RuneLite replaces them with your account's copy whenever the two differ (after playing on another PC, say). Check again after starting RuneLite, or use Copy Dink setup, which goes through RuneLite."}
    ])j"));
}

}  // namespace
}  // namespace tickreel::runelite
