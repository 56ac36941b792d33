/*
 * Checks how the RuneLite folder is found and remembered. Command lines, environment variables,
 * launcher settings and the running client are each read by a function of their own; their results
 * go in as probes to find_folder, which picks a folder and says where it came from. FolderStore
 * then keeps the finding and counts real moves. The search tests fill in the probes by hand, while
 * the running-client tests need a virtual display with a fake game window.
 */
#include <gtest/gtest.h>

#include <thread>

#include "capture/peers.h"
#include "runelite/folders.h"
#include "runelite/probes.h"
#include "support/fake_runelite.h"
#include "support/test_support.h"

namespace tickreel::runelite {
namespace {

namespace fs = std::filesystem;

// Content doesn't matter here: a profiles2/profiles.json holding "{}" is enough for find_folder to
// use the folder.
void make_runelite(const fs::path& dir) {
    fs::create_directories(dir / "profiles2");
    testing::write_text(dir / "profiles2" / "profiles.json", "{}");
}

void touch_client_log(const fs::path& dir, fs::file_time_type when) {
    fs::create_directories(dir / "logs");
    testing::write_text(dir / "logs" / "client.log", "x");
    // Has to follow the write, which would set the time to now again.
    fs::last_write_time(dir / "logs" / "client.log", when);
}

// A backslash matters only before a quote. One makes the quote an ordinary character, so a \"b c
// splits into three; two become one backslash and the quote still groups, so a\\"b c" is the
// single argument a\b c. In C:\dir\x they stay as they are. Empty quotes give an empty argument,
// and Unicode blanks separate arguments unless they are quoted.
TEST(CommandLineSplitting, QuotesBackslashesAndBlanks) {
    struct Case {
        const char* text;
        std::vector<std::string> args;
    } cases[] = {
        {R"(a \"b c)", {"a", "\"b", "c"}},
        {R"(a\\"b c" d)", {"a\\b c", "d"}},
        {R"(C:\dir\x "two words")", {"C:\\dir\\x", "two words"}},
        {R"(a "" b)", {"a", "", "b"}},
        {"  ", {}},
        {"a\u00A0b\u3000c", {"a", "b", "c"}},
        {"\"a\u00A0b\" \u2028", {"a\u00A0b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_command_line(c.text), c.args) << c.text;
}

// A last option without a value means no home at all; it doesn't fall back to the earlier /a. The
// launcher's -J prefix and quotes around the value are removed.
TEST(UserHomeOption, LastArgumentWithTheOptionDecides) {
    EXPECT_EQ(user_home_option({"-J-Duser.home=/x"}), "/x");
    EXPECT_EQ(user_home_option({"-Duser.home=/a", "-Duser.home=/b"}), "/b");
    EXPECT_EQ(user_home_option({"-Duser.home=/a", "-Duser.home="}), std::nullopt);
    EXPECT_EQ(user_home_option({"-Duser.home=\"/q\""}), "/q");
    EXPECT_EQ(user_home_option({"-Xmx1g"}), std::nullopt);
}

// Only a value made up entirely of blanks counts as missing, no-break and em spaces included.
// Anything else comes back untouched, so " x " keeps its spaces and trimming is left to the
// caller.
TEST(EnvText, BlankValuesCountAsMissing) {
    testing::ScopedEnv blank("RUNELITE_VMARGS", "   ");
    EXPECT_EQ(env_text(platform::EnvVar::runelite_vm_args), std::nullopt);
    testing::ScopedEnv set("RUNELITE_VMARGS", " x ");
    EXPECT_EQ(env_text(platform::EnvVar::runelite_vm_args), " x ");
    testing::ScopedEnv no_break("RUNELITE_VMARGS", "\u00A0\u2003");
    EXPECT_EQ(env_text(platform::EnvVar::runelite_vm_args), std::nullopt);
}

// The two functions have to agree on what a blank is. If the splitter took U+00A0 for a letter,
// both options would become one argument and user.home would be lost.
TEST(EnvText, SplitsAtANoBreakSpace) {
    testing::ScopedEnv options("_JAVA_OPTIONS", "-Xmx1g\u00A0-Duser.home=/h");
    auto text = env_text(platform::EnvVar::java_options);
    ASSERT_TRUE(text);
    EXPECT_EQ(split_command_line(*text), (std::vector<std::string>{"-Xmx1g", "-Duser.home=/h"}));
}

// The number among the arguments is skipped without losing the string beside it.
TEST(Launcher, ReadsArgumentsAndReflectMode) {
    testing::TempDir dir;
    testing::write_text(dir / "settings.json",
                        R"({"jvmArguments":["-Duser.home=rel", 5],"launchMode":"reflect","safemode":true})");
    auto s = read_launcher_in(dir.path());
    EXPECT_EQ(s.jvmArguments, std::vector<std::string>{"-Duser.home=rel"});
    EXPECT_TRUE(s.reflect);
    EXPECT_TRUE(s.safeMode);
    testing::write_text(dir / "settings.json", "{broken");
    // Broken JSON gives empty settings, not an error, so the folder search can go on without the
    // launcher.
    EXPECT_TRUE(read_launcher_in(dir.path()).jvmArguments.empty());
}

// The client is the process behind the game window; other RuneLite-like processes don't count.
TEST(RunningClient, IsTheGameWindowsProcess) {
    // Declared first so that the display is there before the window opens and goes away after it.
    testing::Xvfb x;
    testing::TempDir dir;
    testing::FakeProc proc;
    auto stand_in = testing::start_stand_in({"-Duser.home=/stand-in"});
    proc.show(stand_in.pid());
    EXPECT_EQ(running_client_args("RuneLite", "", proc.root()), std::nullopt) << "no game window, no client";

    // A copy of the fake window running as the JVM: its arguments are the client's.
    fs::copy_file(testing::fake_game_window_program(), dir / "java");
    // Running the copy under the name java is what lets the window's process pass as a client.
    testing::FakeGameWindow game("320x200", "RuneLite - Zezima", {"-Duser.home=/client", "-jar"}, dir / "java");
    EXPECT_EQ(running_client_args("RuneLite", "", proc.root()), std::nullopt) << "its process isn't in this /proc";
    proc.show(game.pid());
    auto args = running_client_args("RuneLite", "", proc.root());
    ASSERT_TRUE(args);
    EXPECT_EQ(user_home_option(*args), "/client");
    // The arguments include the program itself as the first entry.
    EXPECT_EQ(args->front(), (dir / "java").string());

    // The title and class settings choose the window.
    EXPECT_EQ(running_client_args("OSRS", "", proc.root()), std::nullopt);
    // An empty class, as in the calls above, leaves the window's class out of the choice; a given
    // one has to match.
    EXPECT_TRUE(running_client_args("RuneLite", "RuneLite", proc.root()));
    EXPECT_EQ(running_client_args("RuneLite", "SunAwtFrame", proc.root()), std::nullopt);
}

// A window whose process runs some other program is not RuneLite's.
TEST(RunningClient, NoneWhenTheWindowsProgramIsNotAClient) {
    testing::Xvfb x;
    testing::FakeGameWindow game("320x200");
    // Reads the real /proc, where the window's process is listed, so the lack of a result can't
    // come from a process that isn't found.
    EXPECT_EQ(running_client_args("RuneLite", "", platform::kProcRoot), std::nullopt);
}

// One home folder is filled step by step, and each result depends on the folders and probes set up
// before it. Moving or removing a step changes the expectations further down.
TEST(FindFolder, SearchOrderAndResults) {
    testing::TempDir home;
    FolderProbes probes;
    probes.home = home.path();

    // Nothing usable anywhere: the default folder, not valid.
    auto none = find_folder(std::nullopt, probes);
    // There is always a folder to show: without a candidate the default path is returned, marked
    // as not valid.
    EXPECT_EQ(none.dir, home / ".runelite");
    EXPECT_EQ(none.via, RuneliteDirSource::Default);
    EXPECT_FALSE(none.valid);

    // A setting naming a missing folder with nothing found: the setting's text, no problem noted.
    auto missing_setting = find_folder(home / "gone", probes);
    EXPECT_EQ(missing_setting.via, RuneliteDirSource::Setting);
    // The problem is noted only when another folder is used in place of the setting, as happens
    // next.
    EXPECT_FALSE(missing_setting.settingProblem);

    make_runelite(home / ".runelite");
    auto fallback = find_folder(home / "gone", probes);
    EXPECT_EQ(fallback.via, RuneliteDirSource::Default);
    EXPECT_EQ(fallback.settingProblem, (home / "gone").string() + " isn't there");

    // An existing folder in the setting decides even without profiles.
    fs::create_directories(home / "empty");
    // A usable default exists by now and is still passed over: a folder the player named is kept
    // if it exists, and `valid` tells that it holds no profiles.
    auto setting = find_folder(home / "empty", probes);
    EXPECT_EQ(setting.via, RuneliteDirSource::Setting);
    EXPECT_FALSE(setting.valid);

    // The environment candidate comes first unless the default's client.log is newer.
    make_runelite(home / "alt" / ".runelite");
    probes.java_options = "-Xmx1g -Duser.home=" + (home / "alt").string();
    auto env = find_folder(std::nullopt, probes);
    EXPECT_EQ(env.dir, home / "alt" / ".runelite");
    EXPECT_EQ(env.via, RuneliteDirSource::JavaOptions);
    // The default folder is usable as well, so it is listed as the one not chosen.
    ASSERT_EQ(env.others.size(), 1u);
    auto now = fs::file_time_type::clock::now();
    touch_client_log(home / ".runelite", now);
    // Until now neither folder had a client.log, and the environment won. With the default's log
    // an hour newer, the order turns round.
    touch_client_log(home / "alt" / ".runelite", now - std::chrono::hours(1));
    EXPECT_EQ(find_folder(std::nullopt, probes).via, RuneliteDirSource::Default);

    // A running client wins, and its folder is remembered once it closes.
    make_runelite(home / "client" / ".runelite");
    probes.java_options.reset();
    probes.running_client_args = std::vector<std::string>{"-Duser.home=" + (home / "client").string()};
    EXPECT_EQ(find_folder(std::nullopt, probes).via, RuneliteDirSource::RunningClient);
    probes.running_client_args.reset();
    // Relies on the call just before, which found the running client. The default folder is still
    // usable, so this also shows that the last client goes ahead of it.
    auto last = find_folder(std::nullopt, probes);
    EXPECT_EQ(last.via, RuneliteDirSource::LastClient);
    EXPECT_EQ(last.dir, home / "client" / ".runelite");
}

// A relative user.home is taken from the launcher's folder, not from the directory the test runs
// in: "profiles" leads to launcher/profiles/.runelite.
TEST(FindFolder, LauncherRelativeHomeAndReflect) {
    testing::TempDir home;
    FolderProbes probes;
    probes.launcher.folder = home / "launcher";
    probes.launcher.jvmArguments = {"-Duser.home=profiles"};
    make_runelite(home / "launcher" / "profiles" / ".runelite");
    auto found = find_folder(std::nullopt, probes);
    EXPECT_EQ(found.via, RuneliteDirSource::Launcher);
    EXPECT_EQ(found.dir, home / "launcher" / "profiles" / ".runelite");
    // In reflect mode the launcher's JVM arguments don't lead to a folder, and with no other
    // usable candidate the result isn't valid.
    probes.launcher.reflect = true;
    EXPECT_FALSE(find_folder(std::nullopt, probes).valid);
}

// With neither folder present the old path is returned, though nothing is there yet. The new one
// is used while it stands alone, and the old one takes over again once both exist.
TEST(PluginDataFolder, OldPlaceUnlessOnlyTheNewOneExists) {
    testing::TempDir dir;
    EXPECT_EQ(plugin_data_folder(dir.path(), "loots", "loot-logger"), dir / "loots");
    fs::create_directories(dir / "plugin-data" / "loot-logger");
    EXPECT_EQ(plugin_data_folder(dir.path(), "loots", "loot-logger"), dir / "plugin-data" / "loot-logger");
    fs::create_directories(dir / "loots");
    EXPECT_EQ(plugin_data_folder(dir.path(), "loots", "loot-logger"), dir / "loots");
}

// The first finding isn't a change, as there was nothing to move away from. Later ones are
// compared by folder only.
TEST(StoredFolders, OnlyAChangeOfFoldersCountsAndTheStatusShowsTheLast) {
    FolderStore store;
    EXPECT_TRUE(store.status_json().is_null());
    EXPECT_FALSE(store.plugin_folders());
    FolderFinding first{"/home/p/.runelite", {}, std::nullopt, true, RuneliteDirSource::Default};
    EXPECT_FALSE(store.store(first));
    EXPECT_EQ(store.changes(), 0u);
    FolderFinding same_other_way = first;
    same_other_way.via = RuneliteDirSource::JavaOptions;
    EXPECT_FALSE(store.store(same_other_way));
    EXPECT_EQ(store.changes(), 0u);
    // The second finding was stored although it didn't count as a change: the status now says
    // javaOptions instead of default.
    EXPECT_EQ(store.status_json().dump(), R"({"dir":"/home/p/.runelite","valid":true,"via":"javaOptions"})");
    FolderFinding moved{"/mnt/rl/.runelite", {}, std::nullopt, false, RuneliteDirSource::Setting};
    EXPECT_TRUE(store.store(moved));
    EXPECT_EQ(store.changes(), 1u);
    // The plugin folders follow the move even though the new finding isn't valid.
    EXPECT_EQ(store.plugin_folders()->runelite, "/mnt/rl/.runelite");
}

}  // namespace
}  // namespace tickreel::runelite
