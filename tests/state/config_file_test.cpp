/*
 * Exercises reading config.json at start and saving changed settings into it, using real files in
 * a temporary folder. Loading a valid file clamps the values in memory and rewrites the file in
 * full without clamping it, while a file that can't be read or parsed is left as it is and
 * defaults are used. Saving merges the caller's named keys into what the file holds, and refuses
 * when the file is broken. One fixture collects the lines reported by the latest load, and a
 * second builds on it for saving.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <vector>

#include "state/settings/config_file.h"
#include "state/core/helpers.h"
#include "support/test_support.h"

namespace tickreel::state {
namespace {

using nlohmann::json;
using tickreel::testing::read_text;
using tickreel::testing::ScopedEnv;
using tickreel::testing::TempDir;
using tickreel::testing::write_text;

class ConfigFile : public ::testing::Test {
protected:
    std::filesystem::path config() const { return dir.path() / "config.json"; }

    Config load() {
        // Drops the lines of an earlier load, so tests that load twice see only what the latest
        // one reported.
        lines.clear();
        return load_config(dir.path(), [this](std::string_view line) { lines.emplace_back(line); });
    }

    json file_json() const { return json::parse(read_text(config())); }

    TempDir dir;
    // Keeps a window override in the environment of whoever runs the tests from changing the
    // loaded title.
    ScopedEnv no_window{"TICKREEL_WINDOW", std::nullopt};
    std::vector<std::string> lines;
};

TEST_F(ConfigFile, FirstStartWritesDefaultsWithRecordingOff) {
    const Config c = load();
    Config want;
    // Recording is on by default in Config; only a first start, with no file yet, turns it off.
    want.recording_enabled = false;
    EXPECT_EQ(c, want);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(read_text(config()), *want.write_pretty());
    EXPECT_EQ(file_json().at("recordingEnabled"), false);
}

TEST_F(ConfigFile, FileThatIsNotUnicodeTextIsLeftAloneAndDefaultsUsed) {
    // The byte FF can't occur in UTF-8, so the text is refused as a whole and even the readable
    // fps of 40 isn't used.
    const std::string bytes = "{\"fps\": 40, \"x\": \"\xFF\"}";
    write_text(config(), bytes);
    const Config c = load();
    Config want;
    // An empty setup_done sets this apart from a first start, where it keeps its default value.
    // Recording also stays on here.
    want.setup_done.reset();
    EXPECT_EQ(c, want);
    EXPECT_EQ(read_text(config()), bytes);
    EXPECT_EQ(lines, std::vector<std::string>{
                         "Can't read config.json (it isn't UTF-8 or UTF-16 text; save it as UTF-8); using defaults"});
}

TEST_F(ConfigFile, UnreadableFileIsLeftAloneAndDefaultsUsed) {
    std::filesystem::create_directory(config());  // refuses reading even for root
    const Config c = load();
    EXPECT_FALSE(c.setup_done.has_value());
    EXPECT_TRUE(std::filesystem::is_directory(config()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Can't read config.json (Is a directory (os error 21)); using defaults");
}

// A FIFO in its place would read as an empty file: the start says what it is, and a save leaves it alone.
TEST_F(ConfigFile, AFifoIsNotAFileAndIsLeftAlone) {
    ASSERT_EQ(::mkfifo(config().c_str(), 0600), 0);
    const Config c = load();
    EXPECT_FALSE(c.setup_done.has_value());
    EXPECT_EQ(lines, std::vector<std::string>{"Can't read config.json (not a regular file); using defaults"});
    Config changed = Config::defaults();
    changed.fps = 40;
    const std::string_view keys[] = {"fps"};
    auto saved = save_settings(config(), changed, keys);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "Can't read config.json: not a regular file");
    EXPECT_TRUE(std::filesystem::is_fifo(config()));
}

TEST_F(ConfigFile, InvalidFileIsLeftAloneAndDefaultsUsed) {
    const std::string text = "{\"fps\": 30,,}";
    write_text(config(), text);
    const Config c = load();
    EXPECT_FALSE(c.setup_done.has_value());
    EXPECT_TRUE(c.recording_enabled);
    EXPECT_EQ(read_text(config()), text);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("config.json is invalid (")) << lines[0];
    // Column 12 is the second comma, the first character that can't stand there.
    EXPECT_TRUE(lines[0].ends_with(" at line 1 column 12); using defaults")) << lines[0];
}

// Dink's webhook URLs name the port: a broken file's port is still listened on when it reads as one.
TEST_F(ConfigFile, AnInvalidFilesPortIsKeptWhenItReadsAsOne) {
    // A port is kept only if it is a whole number that fits a port and is named once. 0 and 70000
    // are out of range, 401.5 isn't whole, "40125" is a string, and two ports leave it open which
    // one is meant; these all give the default 37717. The second case is well-formed JSON that
    // fails on the type of fps, with line breaks around the port's colon.
    const struct {
        std::string text;
        std::uint16_t port;
    } cases[] = {
        {"{\"port\": 40123, \"fps\": 30,,}", 40123},
        {"{\n  \"fps\": \"x\",\n  \"port\" :\n 40124\n}", 40124},
        {"{\"port\": 0, \"fps\": 30,,}", 37717},
        {"{\"port\": 70000,,}", 37717},
        {"{\"port\": 401.5,,}", 37717},
        {"{\"port\": \"40125\",,}", 37717},
        {"{\"port\": 40126, \"port\": 40127,,}", 37717},
    };
    for (const auto& c : cases) {
        write_text(config(), c.text);
        EXPECT_EQ(load().port, c.port) << c.text;
        EXPECT_EQ(read_text(config()), c.text);
        if (c.port != 37717) {
            // The first line reports the broken file, the second the port that was kept.
            ASSERT_EQ(lines.size(), 2u) << c.text;
            EXPECT_EQ(lines[1], "Using port " + std::to_string(c.port) + " from config.json all the same");
        }
    }
}

TEST_F(ConfigFile, ValidFileIsRewrittenInFullUnclampedAndClampedInMemory) {
    write_text(config(), R"({"fps": 500, "note": 1, "closeAction": " TRAY "})");
    const Config c = load();
    EXPECT_EQ(c.fps, 60u);
    EXPECT_EQ(c.close_action, CloseAction::Tray);
    EXPECT_TRUE(lines.empty());
    const json f = file_json();
    // The file keeps the 500 that was written there although the app runs with 60. The spelling of
    // closeAction is tidied in the file as well, and the unknown "note" is dropped.
    EXPECT_EQ(f.at("fps"), 500);
    EXPECT_EQ(f.at("closeAction"), "tray");
    EXPECT_FALSE(f.contains("note"));
    // The number of keys in a full file; it has to change when a setting that is always written is
    // added or removed.
    EXPECT_EQ(f.size(), 46u);
}

TEST_F(ConfigFile, OldTwentyMinuteBufferIsRaised) {
    // Without protectEncounters in the file, 20 is taken for the old default and not for a choice.
    write_text(config(), R"({"bufferMinutes": 20})");
    EXPECT_EQ(load().buffer_minutes, 60u);
    EXPECT_EQ(lines, std::vector<std::string>{"Raised the buffer from the old 20-minute default to 60 minutes"});
    EXPECT_EQ(file_json().at("bufferMinutes"), 60);
    // The rewritten file names protectEncounters, so the next start keeps whatever it holds.
    EXPECT_EQ(load().buffer_minutes, 60u);
    EXPECT_TRUE(lines.empty());
}

TEST_F(ConfigFile, TwentyMinutesChosenByANewerVersionStay) {
    // Naming protectEncounters marks the 20 as chosen, whatever that key's value is.
    write_text(config(), R"({"bufferMinutes": 20, "protectEncounters": false})");
    EXPECT_EQ(load().buffer_minutes, 20u);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(file_json().at("bufferMinutes"), 20);
}

TEST_F(ConfigFile, SaveLastHotkeyThatClashesIsRepaired) {
    struct Case {
        const char* hotkey;
        const char* bookmark;
        const char* clip;
        const char* want;
    };
    // Clashes are found regardless of case and outer spaces. The first substitute is
    // Ctrl+Alt+Shift+S; when another hotkey holds it, Ctrl+Shift+F11 is next, and when both are
    // taken the clash stays. Two other hotkeys clashing with each other don't concern this repair,
    // and text that is no hotkey isn't a clash even when it is equal.
    const Case cases[] = {
        {"Ctrl+Alt+R", "Ctrl+Alt+B", "ctrl+alt+r", "Ctrl+Alt+Shift+S"},
        {"Ctrl+Alt+R", "Ctrl+Alt+B", " Ctrl+Alt+B ", "Ctrl+Alt+Shift+S"},
        {"Ctrl+Alt+Shift+S", "Ctrl+Alt+B", "Ctrl+Alt+Shift+S", "Ctrl+Shift+F11"},
        {"Ctrl+Alt+Shift+S", "Ctrl+Shift+F11", "Ctrl+Alt+Shift+S", "Ctrl+Alt+Shift+S"},
        {"Ctrl+Alt+R", "Ctrl+Alt+R", "Ctrl+Alt+S", "Ctrl+Alt+S"},
        {"nonsense", "Ctrl+Alt+B", "nonsense", "nonsense"},
    };
    for (const Case& c : cases) {
        write_text(config(), json{{"hotkey", c.hotkey}, {"bookmarkHotkey", c.bookmark}, {"clipHotkey", c.clip}}.dump());
        EXPECT_EQ(load().clip_hotkey, c.want) << c.clip;
        EXPECT_EQ(file_json().at("clipHotkey"), c.want);
        // Only the "Save last" hotkey gives way; the one it clashed with keeps its text.
        EXPECT_EQ(file_json().at("hotkey"), c.hotkey);
        // An unchanged hotkey, including a clash that couldn't be resolved, is not reported.
        if (std::string(c.want) == c.clip) {
            EXPECT_TRUE(lines.empty()) << c.clip;
        } else {
            EXPECT_EQ(lines,
                      std::vector<std::string>{std::string("The \"Save last\" hotkey ") + c.clip +
                                               " is another hotkey of the app's already; it's " + c.want + " now"});
        }
    }
}

TEST_F(ConfigFile, Utf16FileIsRead) {
    const std::string text = R"({"fps": 41})";
    // FF FE marks little-endian UTF-16, in which each of these ASCII characters is followed by a
    // zero byte.
    std::string bytes = "\xFF\xFE";
    for (char ch : text) bytes += std::string{ch, '\0'};
    write_text(config(), bytes);
    EXPECT_EQ(load().fps, 41u);
    // The JSON is parsed here as UTF-8, so the load has also rewritten the file in that encoding.
    EXPECT_EQ(file_json().at("fps"), 41);
}

TEST_F(ConfigFile, WindowOverrideIsAppliedInMemoryOnly) {
    ScopedEnv window("TICKREEL_WINDOW", "Game");
    write_text(config(), R"({"windowTitle": "Mine", "windowClass": "Cls"})");
    const Config c = load();
    EXPECT_EQ(c.window_title, "Game");
    // The override clears the class too, so the class from the file can't narrow the search for
    // the overridden title.
    EXPECT_EQ(c.window_class, "");
    EXPECT_EQ(file_json().at("windowTitle"), "Mine");
}

class SaveSettings : public ConfigFile {
protected:
    Status save(const Config& record, std::vector<std::string_view> keys) {
        return save_settings(config(), record, keys);
    }
};

TEST_F(SaveSettings, NoFileYetWritesTheCallersValuesButNotTheSixFixedOnes) {
    Config record;
    record.recording_enabled = false;
    record.fps = 45;
    record.clips_dir = "/mnt/games/Tickreel";
    record.install_id = "id-1";
    record.port = 1;
    record.encoder = "libx264";
    record.window_title = "Title from the environment";
    record.window_class = "Cls";
    record.max_width = 7;
    record.ffmpeg_path = "/usr/bin/ffmpeg";
    // With no file to merge into, naming one key still writes the record's other values, such as
    // fps 45 and the clips folder. The six reset below are the exception: they get their defaults,
    // so a window title taken from the environment doesn't end up in the file.
    ASSERT_TRUE(save(record, {"recordingEnabled"}));
    Config want = record;
    const Config defaults;
    want.port = defaults.port;
    want.encoder = defaults.encoder;
    want.window_title = defaults.window_title;
    want.window_class = defaults.window_class;
    want.max_width = defaults.max_width;
    want.ffmpeg_path = defaults.ffmpeg_path;
    EXPECT_EQ(read_text(config()), *want.write_pretty());
}

TEST_F(SaveSettings, KeysNotNamedKeepTheFilesValues) {
    // The record's port of 37717 isn't named in the save, so the file's 40000 wins. The 1000
    // minutes also stay, because saving doesn't clamp either.
    write_text(config(), R"({"port": 40000, "note": "mine", "closeAction": " TRAY ", "bufferMinutes": 1000})");
    Config record;
    record.recording_enabled = false;
    record.port = 37717;
    ASSERT_TRUE(save(record, {"recordingEnabled", "askedAutostart"}));
    const json f = file_json();
    EXPECT_EQ(f.at("port"), 40000);
    EXPECT_EQ(f.at("recordingEnabled"), false);
    EXPECT_EQ(f.at("closeAction"), "tray");
    EXPECT_EQ(f.at("bufferMinutes"), 1000);
    EXPECT_FALSE(f.contains("note"));
}

TEST_F(SaveSettings, BrokenFileIsRefusedAndLeftAsItIs) {
    // An empty file is broken too. Treating it like a missing one would overwrite it with the
    // record's values.
    for (const std::string text : {R"({"fps": "x"})", ""}) {
        write_text(config(), text);
        const auto saved = save(Config{}, {"fps"});
        ASSERT_FALSE(saved.has_value());
        EXPECT_TRUE(saved.error().message.starts_with("config.json has an error (")) << saved.error().message;
        EXPECT_TRUE(saved.error().message.ends_with(" and wasn't changed. Fix or delete it, then save again."));
        EXPECT_EQ(read_text(config()), text);
    }
    write_text(config(), R"({"fps": "x"})");
    // Column 11 is the closing quote of "x", where the value of the wrong type ends.
    EXPECT_EQ(save(Config{}, {"fps"}).error().message,
              "config.json has an error (invalid type: string \"x\", expected u32 at line 1 column 11) and wasn't "
              "changed. Fix or delete it, then save again.");
}

TEST_F(SaveSettings, FileThatIsNotTextIsRefused) {
    // FE FF marks big-endian UTF-16, and the single byte after it is only half a character. The
    // length is given because the string would otherwise stop at the zero byte.
    write_text(config(), std::string("\xFE\xFF\x00", 3));
    EXPECT_EQ(save(Config{}, {"fps"}).error().message,
              "Can't read config.json: it isn't UTF-8 or UTF-16 text; save it as UTF-8");
}

TEST_F(SaveSettings, UnsetOptionalKeysAreClearedFromTheFile) {
    write_text(config(), R"({"pendingUpdate": "1.8.0", "pendingUpdateTried": "x", "skippedVersion": "1.7.9"})");
    ASSERT_TRUE(save(Config{}, {"pendingUpdate", "pendingUpdateTried", "skippedVersion"}));
    const json f = file_json();
    // The two kinds of unset key differ in the file: the pending ones disappear, while
    // skippedVersion stays with a null.
    EXPECT_FALSE(f.contains("pendingUpdate"));
    EXPECT_FALSE(f.contains("pendingUpdateTried"));
    EXPECT_TRUE(f.at("skippedVersion").is_null());
}

TEST_F(SaveSettings, UnknownKeyNameRewritesWithoutChangingAnything) {
    write_text(config(), R"({"fps": 50})");
    Config record;
    record.fps = 10;
    // "fsp" matches no setting, so the record's fps of 10 is not taken over. The save still
    // succeeds and writes the file out in full.
    ASSERT_TRUE(save(record, {"fsp"}));
    EXPECT_EQ(file_json().at("fps"), 50);
    EXPECT_EQ(file_json().size(), 46u);
}

TEST_F(SaveSettings, FailedWriteSaysWhy) {
    // The missing folder isn't created. The absent file itself counts as no file yet, so the
    // failure is reported as one of saving, not of reading.
    const auto saved = save_settings(dir.path() / "missing" / "config.json", Config{}, std::vector<std::string_view>{});
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message, "Can't save config.json: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tickreel::state
