// Loading the state at start: the log, config.json, the folders, stale temporaries and the FFmpeg in use.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "load_fixture.h"
#include "state/folders/folders.h"
#include "state/load.h"

namespace tickreel {
namespace {

namespace fs = std::filesystem;
using testing::LoadTest;
using testing::LogWatch;
using testing::read_text;
using testing::write_file;

// Looked for both as the start of a line and anywhere in it, so it has to match the log's wording
// exactly.
constexpr const char* kStoppedLine =
    "Recording is stopped; Start recording in the viewer or the tray menu turns it back on";

TEST_F(LoadTest, FirstStartWritesConfigWithRecordingOffAndMakesTheFolders) {
    LogWatch log;
    auto state = load();

    const std::string config = read_text(data_ / "config.json");
    EXPECT_NE(config.find("\"recordingEnabled\": false"), std::string::npos) << config;
    EXPECT_FALSE(state::read_settings(*state).recording_enabled);
    // The settings kept from the start and the ones read live must agree with the file just
    // written.
    EXPECT_FALSE(state->startup_settings.recording_enabled);
    for (const char* dir : {"buffer", "kept", "tmp"}) EXPECT_TRUE(fs::is_directory(data_ / dir)) << dir;
    // The default clips folder hangs off HOME, which the fixture points at a folder of the test's
    // own, so the user's real Videos folder isn't touched.
    EXPECT_EQ(folders::read_folder(state->clips_dir), home_ / "Videos" / "Tickreel");
    EXPECT_TRUE(fs::is_directory(home_ / "Videos" / "Tickreel"));
    EXPECT_EQ(folders::read_folder(state->recordings_dir), data_);

    const auto start = log.index_of("Tickreel 1.7.1 starting; data in " + data_.string() + "; ffmpeg: None");
    const auto stopped = log.index_of(kStoppedLine);
    ASSERT_TRUE(start && stopped);
    EXPECT_LT(*start, *stopped);
    // The recordings lie in the data folder itself here, so the load has no separate folder to
    // name or to miss.
    EXPECT_TRUE(log.containing("Recordings in").empty());
    EXPECT_TRUE(log.containing("isn't there").empty());
}

TEST_F(LoadTest, LogOverFiveMillionBytesIsRenamedAtStart) {
    struct Case {
        std::uintmax_t size;
        bool rotated;
    };
    // The limit itself is still allowed: 5'000'000 bytes stay in place, and one byte more moves
    // the log.
    for (const Case c : {Case{5'000'000, false}, Case{5'000'001, true}}) {
        // Each case starts from an empty data folder, or the files of the case before would decide
        // the result.
        fs::remove_all(data_);
        fs::create_directories(data_);
        write("app.old.log", "older");
        write("app.log", "");
        // Only the size matters, so the empty file is stretched to it rather than filled.
        fs::resize_file(data_ / "app.log", c.size);
        auto state = load();
        if (c.rotated) {
            // The rename replaces the older log: its text is gone and app.old.log has the full
            // size of the one moved.
            EXPECT_EQ(fs::file_size(data_ / "app.old.log"), c.size);
            EXPECT_EQ(fs::file_size(data_ / "app.log"), 0u);
        } else {
            EXPECT_EQ(read_text(data_ / "app.old.log"), "older");
            // The size is unchanged even after a load that logs, since those lines go to the test
            // program's own log, which took the slot in SetUp.
            EXPECT_EQ(fs::file_size(data_ / "app.log"), c.size);
        }
    }
}

TEST_F(LoadTest, InvalidConfigGivesDefaultsAndLeavesTheFileAlone) {
    const std::string broken = "{\n  \"fps\": 30,,\n}";
    write("config.json", broken);
    LogWatch log;
    auto state = load();

    EXPECT_EQ(read_text(data_ / "config.json"), broken);
    EXPECT_FALSE(state->startup_settings.setup_done.has_value());
    // Unlike a first start, where no config.json exists and recording is off, a file that can't be
    // parsed leaves recording on. The stopped line must therefore be missing from the log below.
    EXPECT_TRUE(state->startup_settings.recording_enabled);
    const auto invalid = log.index_of("config.json is invalid (");
    const auto start = log.index_of("Tickreel 1.7.1 starting; data in ");
    ASSERT_TRUE(invalid && start);
    // The complaint about the file comes before the starting line, because the settings are read
    // before that line is written.
    EXPECT_LT(*invalid, *start);
    EXPECT_TRUE(log.containing(kStoppedLine).empty());
}

TEST_F(LoadTest, ValidConfigIsRewrittenUnclampedAndClampedInMemory) {
    write("config.json", "{\"fps\": 500, \"protectEncounters\": true}");
    auto state = load();

    // The file keeps the 500 that was asked for, while both copies in memory are held to 60.
    // Saving the clamped number here would lose the user's own.
    EXPECT_NE(read_text(data_ / "config.json").find("\"fps\": 500"), std::string::npos);
    EXPECT_EQ(state->startup_settings.fps, 60u);
    EXPECT_EQ(state::read_settings(*state).fps, 60u);
}

TEST_F(LoadTest, StaleExportShareClipAndTickFilesInTmpAreDeletedButNotFolders) {
    const char* stale[] = {"export-1.mp4",
                           "share-x.part",
                           "clip-1700000000000-0.txt",
                           "clip-1700000000000-0.err",
                           "clip-1700000000000-0-start.txt",
                           "replay-1700000000000-3.txt",
                           "ticks-1700000000000-0.txt",
                           "pictures-1700000000000-4.txt"};
    for (const char* name : stale) write(std::string("tmp/") + name, "x");
    // This has the ending of some stale files but none of their beginnings, so it stays. The
    // folder made next has a matching beginning, export-, and stays because it's a folder.
    write("tmp/keep.txt", "x");
    fs::create_directories(data_ / "tmp" / "export-dir");
    auto state = load();

    for (const char* name : stale) EXPECT_FALSE(fs::exists(data_ / "tmp" / name)) << name;
    EXPECT_TRUE(fs::exists(data_ / "tmp" / "keep.txt"));
    EXPECT_TRUE(fs::is_directory(data_ / "tmp" / "export-dir"));
}

// A tmp that is a link leads out of the data folder: the files there aren't the program's to sweep.
TEST_F(LoadTest, ATmpFolderThatIsALinkIsNotSwept) {
    const fs::path outside = root_ / "outside";
    // Both files have names of the kind swept from a real tmp, so only the link can be what saves
    // them.
    write_file(outside / "export-1.mp4", "x");
    write_file(outside / "clip-2.txt", "x");
    fs::create_directories(data_);
    // The link has to be in place before the load, which would otherwise make a tmp folder of its
    // own. The data folder is made first because creating a link doesn't create its parents.
    fs::create_directory_symlink(outside, data_ / "tmp");
    LogWatch log;
    auto state = load();

    EXPECT_TRUE(fs::exists(outside / "export-1.mp4"));
    EXPECT_TRUE(fs::exists(outside / "clip-2.txt"));
    EXPECT_EQ(log.containing("Not clearing " + (data_ / "tmp").string() + ": it's a link").size(), 1u);
}

// A settings file that can't be used leaves every setting at its default, the recordings folder included, and
// one whose port can't be read moves the server to the default port, where Dink's posts may not come: the
// load says so for the status, not only in the log.
TEST_F(LoadTest, AConfigThatCantBeUsedIsAProblemForTheStatus) {
    const std::string kDefaultPort = "the app listens on port 37717";
    // The row with NULs gives its length, 13, because a string made from the bare literal would
    // end at the first NUL, after nine characters. In the row with two commas the file as a whole
    // is broken, but port 40000 can still be read and is kept, so the text names that port and not
    // the default one.
    const struct {
        const char* name;
        std::string text;
        std::optional<std::string> problem;  // how it starts; none: no problem
        std::string port;                    // what it says of the port
    } cases[] = {
        {"cut before the port", "{\n  \"fps\": 30,\n  \"po", "config.json is invalid (", kDefaultPort},
        {"a port out of range", "{\"port\": 99999}", "config.json is invalid (", kDefaultPort},
        {"a port in quotes", "{\"port\": \"8080\"}", "config.json is invalid (", kDefaultPort},
        {"a port in a list", "{\"port\": [1, 2]}", "config.json is invalid (", kDefaultPort},
        {"NULs", std::string("{\"port\": \0\0\0}", 13), "config.json ", kDefaultPort},
        {"a broken file with a readable port", "{\"port\": 40000,,}", "config.json is invalid (",
         "(only its port 40000 is used)"},
        {"a good file", "{\"port\": 40000}", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("config.json", c.text);
        // Called directly, as the fixture's load() hands back only the state and drops the problem
        // text.
        auto loaded = state::load_app_state(data_);
        // A case without a problem ends here: the checks below read the expected text, which it
        // doesn't have.
        if (!c.problem) {
            EXPECT_FALSE(loaded.settings_problem) << *loaded.settings_problem;
            continue;
        }
        // This has to stop the test on failure, since the lines below read the text without asking
        // again whether it's there.
        ASSERT_TRUE(loaded.settings_problem);
        EXPECT_TRUE(loaded.settings_problem->starts_with(*c.problem)) << *loaded.settings_problem;
        EXPECT_NE(loaded.settings_problem->find("the app runs on its default settings, the recordings folder included"),
                  std::string::npos)
            << *loaded.settings_problem;
        EXPECT_NE(loaded.settings_problem->find(c.port), std::string::npos) << *loaded.settings_problem;
    }
}

// The data folder holds the log, settings and crash records with names and paths in them.
TEST_F(LoadTest, AnOpenDataFolderAndItsFilesAreMadePrivate) {
    write("crash-pending.json", R"({"id":"1"})");
    write("pending-keeps.json", "[]");
    // The open modes are set by hand so that the test starts from the same place under any umask.
    fs::permissions(data_, fs::perms(0755));
    for (const char* name : {"crash-pending.json", "pending-keeps.json"}) fs::permissions(data_ / name, fs::perms(0644));
    auto state = load();
    auto mode = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()); };
    EXPECT_EQ(mode(data_), 0700u);
    // The test never writes config.json: the load makes it, and it has to be as private as the
    // files that were there before.
    for (const char* name : {"crash-pending.json", "pending-keeps.json", "config.json"})
        EXPECT_EQ(mode(data_ / name), 0600u) << name;
}

TEST_F(LoadTest, TemporaryFilesOfInterruptedWritesAreRemovedAndTheFootagesOnceTheProgramRuns) {
    // The first number in the ending is the process that wrote the file. This one carries the
    // test's own, while 4242 and 17 below stand for programs that stopped in the middle of a
    // write.
    const std::string own = ".tmp-" + std::to_string(::getpid()) + "-0-1";
    write("config.json.tmp-4242-0-12345", "{");
    write("pending-keeps.json.tmp-4242-3-99", "[");
    write("kept/1700000000000/meta.json.tmp-17-0-5", "{");
    write("buffer/1700000000000/sync.json.tmp-17-0-5", "{");
    write("buffer/1700000000000/index.jsonl" + own, "");
    // The name contains .tmp- but no numbers after it, so it isn't taken for one of the program's
    // temporaries.
    write("notes.tmp-draft", "mine");
    auto state = load();
    EXPECT_FALSE(fs::exists(data_ / "config.json.tmp-4242-0-12345"));
    EXPECT_FALSE(fs::exists(data_ / "pending-keeps.json.tmp-4242-3-99"));
    EXPECT_TRUE(fs::exists(data_ / "notes.tmp-draft"));
    // The footage's folders wait for the sweep that runs beside the program.
    EXPECT_TRUE(fs::exists(data_ / "buffer/1700000000000/sync.json.tmp-17-0-5"));
    // The data folder is passed as the recordings folder, which it is by default, so kept and
    // buffer are found right under it.
    state::sweep_recordings_leftovers(data_);
    EXPECT_FALSE(fs::exists(data_ / "kept/1700000000000/meta.json.tmp-17-0-5"));
    EXPECT_FALSE(fs::exists(data_ / "buffer/1700000000000/sync.json.tmp-17-0-5"));
    // This program's own writes may be at work.
    EXPECT_TRUE(fs::exists(data_ / ("buffer/1700000000000/index.jsonl" + own)));
}

TEST_F(LoadTest, OldIconsFolderIsRemovedUnlessAPickedFolderIsInside) {
    write("icons/1234.png", "png");
    (void)load();
    EXPECT_FALSE(fs::exists(data_ / "icons"));

    write("icons/1234.png", "png");
    // The second load has a clips folder inside icons. The whole of icons must then stay, the old
    // picture included, and not just the picked folder.
    write("config.json", "{\"clipsDir\": \"" + (data_ / "icons" / "clips").string() + "\"}");
    auto state = load();
    EXPECT_TRUE(fs::exists(data_ / "icons" / "1234.png"));
    EXPECT_TRUE(fs::is_directory(data_ / "icons" / "clips"));
}

TEST_F(LoadTest, RecordingsFolderThatIsNotAFullPathFallsBackToTheDataFolder) {
    write("config.json", "{\"recordingsDir\": \"Recordings\"}");
    LogWatch log;
    auto state = load();

    // The reason is taken from the parser itself, so the expected log line follows its wording.
    // The check after it makes sure there's an error to read.
    auto expected = folders::parse_folder("Recordings");
    ASSERT_FALSE(expected.has_value());
    EXPECT_EQ(log.containing("Ignoring recordingsDir in config.json: " + error_text(expected.error())).size(), 1u);
    EXPECT_EQ(folders::read_folder(state->recordings_dir), data_);
    EXPECT_EQ(folders::read_folder(state->buffer_dir), data_ / "buffer");
    // The setting keeps the text from the file; only the folders in use fall back to the data
    // folder.
    EXPECT_EQ(state->startup_settings.recordings_dir, fs::path("Recordings"));
}

TEST_F(LoadTest, RecordingsFolderElsewhereIsLoggedAndHoldsBufferAndKept) {
    // Not created here: the load has to make it, with buffer and kept inside.
    const fs::path recordings = root_ / "recordings";
    write("config.json", "{\"recordingsDir\": \"" + recordings.string() + "\"}");
    LogWatch log;
    auto state = load();

    EXPECT_EQ(log.containing("Recordings in " + recordings.string()).size(), 1u);
    EXPECT_EQ(folders::read_folder(state->buffer_dir), recordings / "buffer");
    EXPECT_EQ(folders::read_folder(state->kept_dir), recordings / "kept");
    EXPECT_TRUE(fs::is_directory(recordings / "buffer"));
    EXPECT_TRUE(fs::is_directory(recordings / "kept"));
}

TEST_F(LoadTest, RecordingsFolderThatCannotBeMadeIsReported) {
    // A plain file in the middle of the path makes creating the folder fail for every user, root
    // included, which taking away permissions wouldn't.
    write("blocker", "a file where a folder should be");
    const fs::path recordings = data_ / "blocker" / "recordings";
    write("config.json", "{\"recordingsDir\": \"" + recordings.string() + "\"}");
    LogWatch log;
    auto state = load();

    EXPECT_EQ(log.containing("The recordings folder " + recordings.string() +
                             " isn't there (a drive that isn't plugged in?): nothing is recorded until it's back or "
                             "another one is picked in the settings")
                  .size(),
              1u);
}

TEST_F(LoadTest, FfmpegSettingNamingAFolderIsReportedAndTheFirstExistingCandidateIsUsed) {
    const fs::path folder = root_ / "ffmpeg-folder";
    const fs::path program = root_ / "bin" / "ffmpeg";
    fs::create_directories(folder);
    fs::create_directories(program.parent_path());
    testing::write_text(program, "");
    write("config.json", "{\"ffmpegPath\": \"" + folder.string() + "\"}");

    std::optional<fs::path> asked_setting;
    // Stands in for the search for FFmpeg, so the result doesn't depend on what the machine has
    // installed. It also notes the setting it was given, which must be the configured path even
    // though that names a folder.
    auto find = [&](const std::optional<fs::path>& setting, const fs::path& data) {
        asked_setting = setting;
        EXPECT_EQ(data, data_);
        // The first candidate exists but is a folder and the second is missing, so the third, a
        // regular file, is taken. It's empty and was never made executable: the load doesn't try
        // to run it.
        return std::vector<fs::path>{folder, root_ / "missing" / "ffmpeg", program, root_ / "later"};
    };
    LogWatch log;
    const auto loaded = state::load_app_state(data_, find);

    EXPECT_EQ(asked_setting, folder);
    EXPECT_EQ(log.containing("\"ffmpegPath\" in config.json (" + folder.string() +
                             ") isn't there; looking for FFmpeg elsewhere")
                  .size(),
              1u);
    EXPECT_EQ(loaded.ffmpeg, std::optional<fs::path>(program));
    EXPECT_EQ(log.containing("; ffmpeg: Some(\"" + program.string() + "\")").size(), 1u);
}

TEST(FfmpegDebugForm, ShowsNoneOrTheQuotedPath) {
    EXPECT_EQ(state::ffmpeg_debug_form(std::nullopt), "None");
    EXPECT_EQ(state::ffmpeg_debug_form(fs::path("/usr/bin/ffmpeg")), "Some(\"/usr/bin/ffmpeg\")");
    // Backslashes and quotes inside the path each get a backslash in front, so a\b is shown as
    // a\\b and "x" as \"x\".
    EXPECT_EQ(state::ffmpeg_debug_form(fs::path("/opt/a\\b/\"x\"")), "Some(\"/opt/a\\\\b/\\\"x\\\"\")");
}

}  // namespace
}  // namespace tickreel
