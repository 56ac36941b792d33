/*
 * Runs fixes and undos of a RuneLite profile against real files and checks the settings, the
 * backups, the undo journal and the answers given. A fix reads the settings, plans edits, saves a
 * backup, writes a temp file and renames it over the settings, then adds a journal record that a
 * later undo uses. The refusal and failure tests stop this path at different points and check that
 * nothing is left changed. The last tests call the pruning of backups and the planning of undo
 * edits directly.
 */
#include "runelite/change_fixture.h"

#include <chrono>

#include "support/test_support.h"

namespace tickreel::runelite {
namespace {

using nlohmann::json;

// The nine lines a fix appends, in this order, because their keys aren't in the original. Together
// with the one value changed in place they make the 10 changes the tests count.
constexpr const char* kAdded =
    "runelite.externalPlugins=dink,loot-logger,combat-logger\n"
    "dinkplugin.killCountWebhook=http\\://127.0.0.1\\:37717/dink\n"
    "dinkplugin.killCountEnabled=true\n"
    "dinkplugin.killCountInterval=1\n"
    "dinkplugin.killCountSendImage=false\n"
    "dinkplugin.deathWebhook=http\\://127.0.0.1\\:37717/dink\n"
    "dinkplugin.deathEnabled=true\n"
    "screenshot.playerDeath=true\n"
    "reportButton.time=GAME_TICKS\n";

// The mask keeps the permission bits and drops the file type. The struct starts zeroed, so a
// failed stat gives 0.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST_F(SettingsChange, AFixChangesOnlyThePlannedLinesAndItsUndoPutsBackEveryByte) {
    // The rewritten file has to keep this mode, although it arrives by a rename; the backup and
    // its folder are for the owner alone whatever the mode here.
    fs::permissions(settings(), fs::perms(0640));
    auto fixed = fix();
    ASSERT_TRUE(fixed) << fixed.error().sentence;
    EXPECT_EQ((*fixed)["changed"].size(), 10u);
    EXPECT_EQ((*fixed)["changed"][0], "Install from the Plugin Hub");
    EXPECT_EQ((*fixed)["warning"], nullptr);
    std::string expected = original_;
    // 31 is the length of "screenshot.notifyWhenTaken=true". This key already exists, so its line
    // is edited where it stands instead of being appended.
    expected.replace(expected.find("screenshot.notifyWhenTaken=true"), 31, "screenshot.notifyWhenTaken=false");
    expected += kAdded;
    EXPECT_EQ(testing::read_text(settings()), expected);
    EXPECT_EQ(mode_of(settings()), 0640u);

    // The name is made of the settings file's stem, the clock's time in UTC down to the
    // millisecond, and the kind of change.
    auto backup = backups() / "Main-123-20251214-170000-000-fix.properties";
    EXPECT_EQ(testing::read_text(backup), original_);
    EXPECT_EQ(mode_of(backup), 0600u);
    EXPECT_EQ(mode_of(backups()), 0700u);
    auto journal = testing::read_text(backups() / "undo.json");
    EXPECT_TRUE(journal.starts_with("[\n  {\n    \"dir\": ")) << journal;
    EXPECT_EQ(json::parse(journal).size(), 1u);
    EXPECT_FALSE(testing::log_lines_containing(
                     "Changed 10 RuneLite settings in the profile \"Main\" (backup in runelite-backups)")
                     .empty());
    // The answer to a fix carries a new check, which already offers the undo of these ten changes.
    EXPECT_EQ((*fixed)["check"]["undo"]["count"], 10);

    auto undone = undo_route(work(), 123);
    ASSERT_TRUE(undone) << undone.error().sentence;
    EXPECT_EQ((*undone)["restored"].size(), 10u);
    // Nothing was edited since the fix, so no setting has to be kept: the nine appended lines go
    // and the tenth gets its old value back.
    EXPECT_EQ((*undone)["kept"].size(), 0u);
    EXPECT_EQ(testing::read_text(settings()), original_);
    // An undo uses up its record, so a second one finds nothing for this profile.
    auto again = undo_route(work(), 123);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().status, 404);
    EXPECT_EQ(again.error().sentence, "There's no fix of this profile to undo");
}

TEST_F(SettingsChange, RefusalsChangeNothing) {
    struct Case {
        const char* what;
        std::function<void(SettingsChange&)> arrange;
        int status;
        const char* sentence;
    } cases[] = {
        {"a stale fingerprint", [](SettingsChange&) {}, 409,
         "RuneLite's settings changed since they were checked; check them again"},
        {"the stand-in running", [](SettingsChange& t) { t.run_stand_in(); }, 409,
         "RuneLite is running. Close it first (its settings are only read when it starts), or use Copy Dink setup."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange(*this);
        // The same stale fingerprint is sent in both cases. The second is still refused because
        // RuneLite runs, which shows that this is looked at before the fingerprint.
        auto fixed = fix(std::string("0000000000000000"));
        ASSERT_FALSE(fixed);
        EXPECT_EQ(fixed.error().status, c.status);
        EXPECT_EQ(fixed.error().sentence, c.sentence);
        expect_nothing_changed();
    }
    EXPECT_FALSE(testing::log_lines_containing("Not changing RuneLite's settings: found RuneLite running").empty());
}

// The check shows why no profile can be chosen; the fix refuses with the same sentence.
TEST_F(SettingsChange, AProfileListThatNamesNoProfileIsRefusedWithItsOwnSentence) {
    const auto profiles = folder_ / "profiles2" / "profiles.json";
    const struct {
        const char* what;
        std::function<void()> arrange;
        const char* sentence;
    } cases[] = {
        {"no usable profile", [&] { testing::write_text(profiles, R"({"profiles": [{"id": 1, "name": "$rs"}]})"); },
         "RuneLite has no profiles yet: start it once"},
        {"not the expected form", [&] { testing::write_text(profiles, R"({"profiles": {}})"); },
         "RuneLite's profiles2/profiles.json isn't in a format the app knows"},
        {"can't be read", [&] { testing::write_text(profiles, std::string((16u << 20) + 1, ' ')); },
         "Can't read RuneLite's profiles2/profiles.json (the file is too large)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        // Profile 123 is asked for by id, yet the trouble with the list is what gets reported, by
        // the check and the fix alike.
        EXPECT_EQ(check_json(*state_, setup_.machine, 123)["error"], c.sentence);
        auto fixed = fix(std::string("0000000000000000"));
        ASSERT_FALSE(fixed);
        EXPECT_EQ(fixed.error().status, 409);
        EXPECT_EQ(fixed.error().sentence, c.sentence);
        expect_nothing_changed();
    }
}

TEST_F(SettingsChange, AFileThatIsntUtf8IsLeftAlone) {
    // A lone \xe9 is é in Latin-1; in UTF-8 it would need two more bytes after it, so the text is
    // invalid.
    testing::write_text(settings(), original_ + "x=caf\xe9\n");
    // The baseline moves along, since this is now the content that has to stay as it is.
    original_ = testing::read_text(settings());
    auto fixed = fix(std::nullopt);
    ASSERT_FALSE(fixed);
    EXPECT_EQ(fixed.error().status, 400);
    EXPECT_EQ(fixed.error().sentence, "RuneLite's settings file isn't plain UTF-8 text, so the app left it alone");
    expect_nothing_changed();
}

// A settings file far larger than RuneLite writes would cost seconds and many times its size to parse: the
// check and the fix turn it down with the reason, and leave it as it is.
TEST_F(SettingsChange, ASettingsFileTooLargeToBeRuneLitesIsNotRead) {
    std::string huge = original_;
    // Each line adds 1012 bytes, so the text ends up past the limit by at most that much.
    const std::string line = "filler.key=" + std::string(1000, 'v') + "\n";
    while (huge.size() <= kMostSettingsFileBytes) huge += line;
    testing::write_text(settings(), huge);
    original_ = huge;
    auto check = check_json(*state_, setup_.machine, 123);
    EXPECT_EQ(check["error"], "Can't read RuneLite's settings file: the file is too large");
    auto fixed = fix(std::string("0000000000000000"));
    ASSERT_FALSE(fixed);
    EXPECT_EQ(fixed.error().sentence, "Can't read RuneLite's settings file: the file is too large");
    expect_nothing_changed();
}

TEST_F(SettingsChange, AProfileNameThatLeavesTheFolderIsNeverReadOrWritten) {
    auto profiles = folder_ / "profiles2" / "profiles.json";
    auto text = testing::read_text(profiles);
    // 13 is the length of "profiles": [ with its quotes, so the new profile goes in front of those
    // already listed.
    text.replace(text.find("\"profiles\": ["), 13, R"("profiles": [{"id": 5, "name": "../x"},)");
    testing::write_text(profiles, text);
    // This is where "../x" with id 5 would lead from profiles2. The file exists, yet the check
    // below must say there is none, and the fix must leave its text alone.
    testing::write_text(folder_ / "x-5.properties", "a=1\n");
    auto check = check_json(*state_, setup_.machine, 5);
    EXPECT_EQ(check["error"], "The profile \"../x\" has no settings file yet: start RuneLite once");
    FixRequest request;
    request.profile = 5;
    auto fixed = fix_route(work(), request);
    ASSERT_FALSE(fixed);
    EXPECT_EQ(fixed.error().status, 400);
    EXPECT_EQ(fixed.error().sentence, "The app doesn't change RuneLite's profile \"../x\"");
    EXPECT_EQ(testing::read_text(folder_ / "x-5.properties"), "a=1\n");
    expect_nothing_changed();
}

TEST_F(SettingsChange, KeysThatAreNeverChanged) {
    // Calls change_settings below the routes with a planner that returns a forbidden key. The
    // refusal therefore doesn't depend on which edits the usual planner would choose.
    runelite_setup::ChangeInput input{
        {folder_, {"Main", {}, 123, false, false}},
        "fix",
        [](const runelite_props::PropsFile&) {
            return std::vector<runelite_setup::SettingsEdit>{{"dinkplugin.discordWebhook", "https://x"}};
        },
        backups()};
    auto made = runelite_setup::change_settings(input, {setup_.machine, clock_, files_});
    ASSERT_FALSE(made);
    auto answer = runelite_setup::error_answer(made.error());
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.sentence, "The app never changes dinkplugin.discordWebhook");
    expect_nothing_changed();
}

TEST_F(SettingsChange, ALockHeldOnTheLockFileRefusesAfterFiveSeconds) {
    fs::path lock = settings().string() + ".lck";
    auto holder = testing::hold_settings_lock(lock);
    // Measured on the fixture's own clock: the fix keeps trying for the lock for about 5000 ms,
    // give or take 500, before it gives up.
    const auto started = clock_.steady_ms();
    auto fixed = fix();
    ASSERT_FALSE(fixed);
    EXPECT_EQ(fixed.error().status, 409);
    EXPECT_NEAR(clock_.since(started).count(), 5000, 500);
    // The lock file belongs to the holder, so a refused fix must not delete it. The test removes
    // it itself once the holder is gone.
    EXPECT_TRUE(fs::exists(lock));
    EXPECT_FALSE(testing::log_lines_containing("found RuneLite is saving its settings running").empty());
    holder.kill_and_wait();
    fs::remove(lock);
    expect_nothing_changed();
}

// The cases fail a write in the backups folder, the write of the temp file, its sync and the final
// rename. Whatever was made before that point has to be cleared away again, including a backup
// that was already complete.
TEST_F(SettingsChange, AFailedWriteLeavesTheSettingsAndNoBackup) {
    struct Case {
        const char* op;
        std::function<bool(const fs::path&)> matches;
    } cases[] = {
        {"write", [this](const fs::path& p) { return p.parent_path() == backups(); }},
        {"write", [](const fs::path& p) { return p.extension() == ".tmp"; }},
        {"sync", [](const fs::path& p) { return p.extension() == ".tmp"; }},
        {"rename", [](const fs::path&) { return true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        // Returning true makes the operation fail for that path. Wrapping op in a string_view
        // compares the text; two const char pointers would be compared by address.
        files_.fails = [&](const char* op, const fs::path& p) { return std::string_view(op) == c.op && c.matches(p); };
        auto fixed = fix();
        ASSERT_FALSE(fixed);
        EXPECT_EQ(fixed.error().status, 500);
        expect_nothing_changed();
    }
}

TEST_F(SettingsChange, FileSystemFailuresAreWordedWithTheSystemsTextAlone) {
    // With a plain file in the folder's place, making the folder fails with ENOTDIR, which is
    // error 20 on Linux.
    testing::write_text(backups(), "a file where the folder goes");
    auto no_folder = fix();
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().status, 500);
    EXPECT_EQ(no_folder.error().sentence, "Can't make the backups folder: Not a directory (os error 20)");
    EXPECT_EQ(testing::read_text(settings()), original_);
    fs::remove(backups());

    // Taken while the settings are still a readable file, because a directory takes their place
    // before the fix is called.
    const auto print = fingerprint();
    fs::rename(settings(), home_ / "settings.away");
    fs::create_directory(settings());
    auto unreadable = fix(print);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().status, 500);
    EXPECT_EQ(unreadable.error().sentence, "Can't read RuneLite's settings file: not a regular file");
}

TEST_F(SettingsChange, AChangeWrittenBetweenTheReadAndTheRenameStays) {
    const std::string theirs = original_ + "written.meanwhile=yes\n";
    // When the temp file is about to be synced, the settings have been read but not yet replaced.
    // Writing here plays another program saving in that gap, so the fix must notice, answer 409
    // and clear away its temp file and backup.
    files_.before_sync = [&](const fs::path& p) {
        if (p.extension() == ".tmp") testing::write_text(settings(), theirs);
    };
    auto fixed = fix();
    ASSERT_FALSE(fixed);
    EXPECT_EQ(fixed.error().status, 409);
    EXPECT_EQ(testing::read_text(settings()), theirs);
    EXPECT_EQ(files_in(backups(), ".properties"), 0u);
    EXPECT_EQ(files_in(folder_ / "profiles2", ".tmp"), 0u);
}

TEST_F(SettingsChange, TheJournalKeepsTwentyFixesAndTheBackupsTen) {
    for (int i = 0; i < 25; ++i) {
        // Putting the original back by hand gives the next fix something to change, and leaves the
        // journal record of the last one in place, which an undo would use up.
        testing::write_text(settings(), original_);
        clock_.advance(1000);
        ASSERT_TRUE(fix()) << i;
    }
    auto journal = runelite_setup::read_undo_journal(backups());
    ASSERT_EQ(journal.records.size(), 20u);
    // Fix number n is made n seconds after the clock's start. Of 25 fixes the last 20 are numbers
    // 6 to 25, so the oldest record left is at 6,000 ms.
    EXPECT_EQ(journal.records.front().atMs, 1'765'731'600'000u + 6'000u);
    EXPECT_EQ(runelite_setup::list_backups(backups(), "Main-123").size(), 10u);
}

TEST_F(SettingsChange, ADamagedJournalIsKeptAsideAndANewOneStarted) {
    fs::create_directories(backups());
    // JSON cut off in the middle, as after an interrupted write. It must neither stop the fix nor
    // be overwritten: its text moves to undo.unreadable.json and the new journal starts with one
    // record.
    testing::write_text(backups() / "undo.json", "[{\"dir\": ");
    EXPECT_TRUE(runelite_setup::read_undo_journal(backups()).unreadable);
    ASSERT_TRUE(fix());
    EXPECT_EQ(testing::read_text(backups() / "undo.unreadable.json"), "[{\"dir\": ");
    EXPECT_EQ(runelite_setup::read_undo_journal(backups()).records.size(), 1u);
}

// Renaming a temp file onto the link would replace the link with a plain file, so the new text has
// to go to the link's target. The folder of the link must hold no lock file afterwards.
TEST_F(SettingsChange, ALinkedSettingsFileKeepsItsLinkAndTheLinksLock) {
    fs::path elsewhere = home_ / "synced" / "Main-123.properties";
    fs::create_directories(elsewhere.parent_path());
    fs::rename(settings(), elsewhere);
    fs::create_symlink(elsewhere, settings());
    ASSERT_TRUE(fix());
    EXPECT_TRUE(fs::is_symlink(settings()));
    EXPECT_NE(testing::read_text(elsewhere), original_);
    EXPECT_EQ(files_in(home_ / "synced", ".tmp"), 0u);
    EXPECT_EQ(files_in(folder_ / "profiles2", ".lck"), 0u);
}

TEST_F(SettingsChange, LeftoverTempFilesOlderThanAMinuteGo) {
    fs::path old_temp = folder_ / "profiles2" / "tickreel-1-1.tmp";
    fs::path new_temp = folder_ / "profiles2" / "tickreel-2-2.tmp";
    testing::write_text(old_temp, "x");
    testing::write_text(new_temp, "x");
    // Dated back two minutes, past the one minute limit. The other file stays, as a temp file that
    // fresh could still be in use by another write.
    fs::last_write_time(old_temp, fs::file_time_type::clock::now() - std::chrono::minutes(2));
    ASSERT_TRUE(fix());
    EXPECT_FALSE(fs::exists(old_temp));
    EXPECT_TRUE(fs::exists(new_temp));
}

TEST(BackupPruning, TheEleventhBackupOfAStemDeletesTheOldest) {
    testing::TempDir dir;
    for (int i = 0; i < 10; ++i)
        testing::write_text(dir / runelite_setup::backup_name("Main-1", 1'700'000'000'000 + i * 1000, "fix"), "");
    // Main-12 begins with Main-1 too, so matching by prefix alone would count it, and being the
    // oldest it would be the one deleted.
    testing::write_text(dir / runelite_setup::backup_name("Main-12", 1'600'000'000'000, "undo"), "");
    testing::write_text(dir / "Main-1-20000101-000000-000-fix.properties.bak", "");
    // An undo backup counts towards the same ten as the fix backups, so this eleventh one pushes
    // out the oldest.
    auto newest = runelite_setup::backup_name("Main-1", 1'700'000'100'000, "undo");
    testing::write_text(dir / newest, "");
    runelite_setup::prune_backups(dir.path(), "Main-1", newest);
    EXPECT_FALSE(fs::exists(dir / runelite_setup::backup_name("Main-1", 1'700'000'000'000, "fix")));
    EXPECT_TRUE(fs::exists(dir / runelite_setup::backup_name("Main-1", 1'700'000'001'000, "fix")));
    EXPECT_TRUE(fs::exists(dir / newest));
    EXPECT_TRUE(fs::exists(dir / runelite_setup::backup_name("Main-12", 1'600'000'000'000, "undo")));
    EXPECT_EQ(runelite_setup::list_backups(dir.path(), "Main-1").size(), 10u);
    EXPECT_EQ(runelite_setup::backup_name("Main-1", 1'700'000'000'123, "fix"),
              "Main-1-20231114-221320-123-fix.properties");
}

// The plugin list is undone name by name. In the second row the fix added dink, then the user
// dropped def and added xyz: taking out dink alone leaves "abc, xyz" and doesn't bring def back.
// When no names are left and there was no old value, the edit has no value, which removes the key.
TEST(UndoEdits, PluginListKeepsWhatTheUserAdded) {
    struct Case {
        std::optional<std::string> old, wrote, present;
        bool restored;
        std::optional<std::string> value;
    } cases[] = {
        {std::nullopt, "dink,loot-logger,combat-logger", "dink,loot-logger,combat-logger,other", true, "other"},
        {"abc, def", "abc, def,dink", "abc,dink, xyz", true, "abc, xyz"},
        {std::nullopt, "dink", std::nullopt, false, std::nullopt},
        {std::nullopt, "dink", "dink", true, std::nullopt},
    };
    for (const auto& c : cases) {
        auto file = runelite_props::parse("").value();
        // Without a present value the key stays absent, which is the case of a user who removed
        // the setting after the fix.
        if (c.present) runelite_props::set(file, "runelite.externalPlugins", c.present);
        runelite_setup::UndoRecord record{
            "/r", "Main-1.properties", "Main", 1, "b", {{"runelite.externalPlugins", c.old, c.wrote}}};
        auto out = undo_edits(record, file.entries);
        EXPECT_EQ(out.restored.size(), c.restored ? 1u : 0u) << c.present.value_or("-");
        if (c.restored) {
            EXPECT_EQ(out.edits.at(0).value, c.value);
        }
    }
    auto file = runelite_props::parse("reportButton.time=IDLE_TIME\n").value();
    runelite_setup::UndoRecord record{"/r", "f", "n", 1, "b", {{"reportButton.time", std::nullopt, "GAME_TICKS"}}};
    // A plain setting is put back when it still holds what the fix wrote. Here IDLE_TIME has
    // replaced GAME_TICKS, so it is kept and reported by its display name.
    EXPECT_EQ(undo_edits(record, file.entries).kept, (std::vector<std::string>{"Report Button: Display options"}));
}

}  // namespace
}  // namespace tickreel::runelite
