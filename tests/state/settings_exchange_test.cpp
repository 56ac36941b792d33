/*
 * Checks how a JSON change is merged into a Config record, giving either the new record or a
 * sentence that says why it was refused. Most cases go through two helpers: applied expects
 * success and hands back the merged record, refusal expects failure and hands back the sentence.
 * Both take the starting record by const reference, so nothing passes from one case to the next.
 * The later tests cover the way back, from a record to the JSON a viewer gets, and the shortcut
 * parser and checks that the hotkey rules rest on.
 */
#include <gtest/gtest.h>

#include "state/settings/settings_exchange.h"
#include "state/settings/shortcut.h"

namespace tickreel::state {
namespace {

using nlohmann::json;

// A refusal fails the test with the change and its error, then falls back to the current record,
// so the caller's own comparison still runs instead of reading a value that isn't there.
Config applied(const Config& current, const json& change) {
    auto record = apply_settings_json(current, change);
    EXPECT_TRUE(record.has_value()) << change.dump() << ": " << (record ? "" : record.error().message);
    return record.value_or(current);
}

// An unexpected success fails here and answers "", which then differs from the sentence the caller
// expects as well.
std::string refusal(const Config& current, const json& change) {
    auto record = apply_settings_json(current, change);
    EXPECT_FALSE(record.has_value()) << change.dump();
    return record ? "" : record.error().message;
}

// The change is kept as JSON text and parsed when its case runs, so a row can also hold something
// that is no object, such as [] or null.
struct Refusal {
    const char* change;
    const char* sentence;
};

// Sentences are compared whole, so rewording one in the code means rewording its row. The rows go
// from a change that is no object, through choices that list their allowed words, to values of the
// wrong type. A whole number written as 5.0 is refused for fps because the JSON parser keeps it as
// floating point, and -1 is refused because the field is unsigned.
TEST(SettingsExchange, RefusedChangesGetTheirSentences) {
    const Refusal cases[] = {
        {"[]", "Expected a settings object"},
        {R"("x")", "Expected a settings object"},
        {"null", "Expected a settings object"},
        {R"({"closeAction": null})", R"(Invalid setting: closeAction is "ask", "tray" or "quit", not null)"},
        {R"({"closeAction": "later"})", R"(Invalid setting: closeAction is "ask", "tray" or "quit", not "later")"},
        {R"({"installUpdates": "on quit"})", R"(Invalid setting: installUpdates is "onQuit" or "ask", not "on quit")"},
        {R"({"crashReports": 1})", R"(Invalid setting: crashReports is "ask", "always" or "never", not 1)"},
        {R"({"videoFormat": "hevc"})", R"(Invalid setting: videoFormat is "h264" or "av1", not "hevc")"},
        {R"({"micDevice": 5})", "Invalid setting: micDevice is a microphone's id, or null for the System default"},
        {R"({"micDevice": "a\tb"})", "Invalid setting: micDevice is a microphone's id, or null for the System default"},
        {R"({"fps": "30"})", R"(Invalid setting: invalid type: string "30", expected u32)"},
        {R"({"fps": 5.0})", "Invalid setting: invalid type: floating point `5.0`, expected u32"},
        {R"({"fps": -1})", "Invalid setting: invalid value: integer `-1`, expected u32"},
        {R"({"smartBuffer": null})", "Invalid setting: invalid type: null, expected a boolean"},
        {R"({"hotkey": [1]})", "Invalid setting: invalid type: sequence, expected a string"},
        {R"({"bufferMaxGb": {}})", "Invalid setting: invalid type: map, expected f64"},
    };
    for (const Refusal& c : cases) EXPECT_EQ(refusal(Config{}, json::parse(c.change)), c.sentence) << c.change;
}

// Letter case and outer blanks don't count, so " TRAY " reads as tray. Blanks inside a word do:
// "on quit" is among the refusals above.
TEST(SettingsExchange, ChoicesAreReadLooselyButMustBeKnownWords) {
    EXPECT_EQ(applied(Config{}, {{"closeAction", " TRAY "}}).close_action, CloseAction::Tray);
    EXPECT_EQ(applied(Config{}, {{"installUpdates", "OnQuit"}}).install_updates, InstallUpdates::OnQuit);
    EXPECT_EQ(applied(Config{}, {{"installUpdates", "ASK"}}).install_updates, InstallUpdates::Ask);
    EXPECT_EQ(applied(Config{}, {{"crashReports", "Never"}}).crash_reports, CrashReports::Never);
    EXPECT_EQ(applied(Config{}, {{"videoFormat", " av1"}}).video_format, VideoFormat::Av1);
}

// Starts from a stored device so that clearing it can be told from leaving it alone: both "" and
// null must remove "old".
TEST(SettingsExchange, MicDeviceEmptyMeansTheSystemDefault) {
    Config current;
    current.mic_device = "old";
    EXPECT_FALSE(applied(current, {{"micDevice", ""}}).mic_device.has_value());
    EXPECT_FALSE(applied(current, {{"micDevice", nullptr}}).mic_device.has_value());
    // Only the outer blanks go; the one inside the id stays.
    EXPECT_EQ(applied(current, {{"micDevice", "  usb mic "}}).mic_device, std::optional<std::string>("usb mic"));
    // 512 characters are still taken as they are, and one more is refused rather than cut short.
    EXPECT_EQ(applied(current, {{"micDevice", std::string(512, 'm')}}).mic_device, std::string(512, 'm'));
    EXPECT_FALSE(apply_settings_json(current, {{"micDevice", std::string(513, 'm')}}).has_value());
}

// Keys outside the viewer's set are passed over without a refusal, even when the record has such a
// field, so the result still equals the default record.
TEST(SettingsExchange, OnlyViewerKeysAreTaken) {
    const Config c =
        applied(Config{},
                {{"port", 1}, {"recordingEnabled", false}, {"windowTitle", "x"}, {"clipsDir", "/tmp"}, {"unknown", 3}});
    EXPECT_EQ(c, Config{});
}

// A number of the right type but out of range is moved to the nearest bound, not refused: 5 rises
// to 10 and 100000 falls to 480. The largest 64-bit value falls to 2^53 - 1, up to which a double
// holds each whole number exactly.
TEST(SettingsExchange, NumbersAreClampedAfterMerging) {
    const Config c = applied(Config{}, {{"fps", 5}, {"bufferMinutes", 100000}, {"highlightDropValue", UINT64_MAX}});
    EXPECT_EQ(c.fps, 10u);
    EXPECT_EQ(c.buffer_minutes, 480u);
    EXPECT_EQ(c.highlight_drop_value, 9007199254740991u);
}

// Tries one change that is taken and one that is refused, since either path could leave a mark on
// the record it was given.
TEST(SettingsExchange, CurrentRecordIsNotChanged) {
    const Config current;
    const Config before = current;
    (void)apply_settings_json(current, {{"fps", 45}});
    (void)apply_settings_json(current, {{"fps", "x"}});
    EXPECT_EQ(current, before);
}

// Function keys such as F13 pass without Ctrl or Alt, while a letter alone or with Shift is
// refused in the table below. The stored text is the trimmed input with its letter case kept.
TEST(SettingsExchange, HotkeysAreTrimmedAndChecked) {
    EXPECT_EQ(applied(Config{}, {{"hotkey", "  Ctrl+Alt+K  "}}).hotkey, "Ctrl+Alt+K");
    EXPECT_EQ(applied(Config{}, {{"hotkey", "F13"}}).hotkey, "F13");
    EXPECT_EQ(applied(Config{}, {{"hotkey", "Shift+F20"}}).hotkey, "Shift+F20");
    EXPECT_EQ(applied(Config{}, {{"clipHotkey", "Super+S"}}).clip_hotkey, "Super+S");

    // The suggested shortcut follows the field: R for hotkey, B for bookmarkHotkey, S for
    // clipHotkey. The last three rows clash with the default record's other hotkeys, whatever the
    // letter case, and the sentence quotes the text after trimming, so " ctrl+alt+r" loses its
    // blank.
    const Refusal cases[] = {
        {R"({"hotkey": "Shift+A"})",
         R"("Shift+A" would stop that key working in other programs; add Ctrl or Alt (like Ctrl+Alt+R))"},
        {R"({"hotkey": "K"})",
         R"("K" would stop that key working in other programs; add Ctrl or Alt (like Ctrl+Alt+R))"},
        {R"({"hotkey": "Ctrl+C"})",
         R"("Ctrl+C" is a desktop shortcut other programs need; pick another (like Ctrl+Alt+R))"},
        {R"({"bookmarkHotkey": "alt+esc"})",
         R"("alt+esc" is a desktop shortcut other programs need; pick another (like Ctrl+Alt+B))"},
        {R"({"hotkey": "Ctrl+Alt"})",
         R"("Ctrl+Alt" isn't a shortcut the app can register (try something like Ctrl+Alt+R))"},
        {R"({"clipHotkey": "Ctrl+Alt+Nope"})",
         R"("Ctrl+Alt+Nope" isn't a shortcut the app can register (try something like Ctrl+Alt+S))"},
        {R"({"hotkey": "Ctrl+Alt+F3"})",
         R"("Ctrl+Alt+F3" switches to a text console on Linux; pick another (like Ctrl+Alt+R))"},
        {R"({"bookmarkHotkey": "ctrl+alt+r"})",
         R"("ctrl+alt+r" can't both open the replay and mark a moment; pick two different hotkeys)"},
        {R"({"clipHotkey": "Ctrl+Alt+B"})",
         R"("Ctrl+Alt+B" can't both save a clip and mark a moment; pick different hotkeys)"},
        {R"({"clipHotkey": " ctrl+alt+r"})",
         R"("ctrl+alt+r" can't both save a clip and open the replay; pick different hotkeys)"},
    };
    for (const Refusal& c : cases) EXPECT_EQ(refusal(Config{}, json::parse(c.change)), c.sentence) << c.change;
}

// Hotkeys are checked on the merged record, not just on the keys in the change, so a bad stored
// one refuses even a new fps. A change that replaces the bad hotkey passes, because the check sees
// the new value.
TEST(SettingsExchange, AnUnusableStoredHotkeyRefusesEveryChangeUntilFixed) {
    Config current;
    current.hotkey = "Ctrl+V";
    EXPECT_EQ(refusal(current, {{"fps", 30}}),
              R"("Ctrl+V" is a desktop shortcut other programs need; pick another (like Ctrl+Alt+R))");
    EXPECT_EQ(applied(current, {{"hotkey", "Ctrl+Alt+H"}}).hotkey, "Ctrl+Alt+H");
}

// The count and the loop belong together: the loop finds a missing key, and the count finds an
// extra one. A setting added to the viewer's keys needs the 33 raised here and in the next test.
TEST(SettingsExchange, ViewerSettingsHaveTheViewerKeysOnly) {
    const json v = viewer_settings(Config{});
    EXPECT_EQ(v.size(), 33u);
    for (std::string_view key : VIEWER_KEYS) EXPECT_TRUE(v.contains(std::string(key))) << key;
    // An unset microphone is written as null, and its key isn't left out.
    EXPECT_TRUE(v.at("micDevice").is_null());
    // The size limit must stay floating point in the JSON even when its value is whole.
    EXPECT_TRUE(v.at("bufferMaxGb").is_number_float());
    EXPECT_EQ(v.at("installUpdates"), "onQuit");
    EXPECT_EQ(v.at("closeAction"), "ask");
    EXPECT_EQ(v.at("crashReports"), "ask");
    EXPECT_EQ(v.at("videoFormat"), "h264");
    EXPECT_FALSE(v.contains("port"));
}

// The byte FE can't occur in UTF-8, so this path can't be written as JSON text. Reading the
// settings then gives all 33 keys with null values, while merging answers an error.
TEST(SettingsExchange, RecordWithAPathThatIsNotUnicode) {
    Config c;
    c.clips_dir = std::filesystem::path("/x/\xFE");
    const json v = viewer_settings(c);
    EXPECT_EQ(v.size(), 33u);
    for (const auto& [key, value] : v.items()) EXPECT_TRUE(value.is_null()) << key;
    // The change is empty, so the refusal can come only from the record itself.
    EXPECT_EQ(refusal(c, json::object()), "path contains invalid UTF-8 characters");
}

// Parsing brings the order of modifiers, letter case, blanks around the plus and other names such
// as CONTROL or Cmd to one form, which is what lets clashes be found by comparing. Two main keys,
// an empty piece between pluses and an unknown key give no shortcut.
TEST(Shortcut, EqualWhateverTheCaseOrNames) {
    EXPECT_EQ(parse_shortcut("Ctrl+Alt+R"), parse_shortcut("alt + CONTROL + r"));
    EXPECT_EQ(parse_shortcut("Alt+Esc"), parse_shortcut("Alt+Escape"));
    EXPECT_EQ(parse_shortcut("Cmd+K"), parse_shortcut("super+k"));
    EXPECT_NE(parse_shortcut("Ctrl+Alt+R"), parse_shortcut("Ctrl+Shift+R"));
    EXPECT_FALSE(parse_shortcut("").has_value());
    EXPECT_FALSE(parse_shortcut("Ctrl+A+B").has_value());
    EXPECT_FALSE(parse_shortcut("Ctrl++A").has_value());
    EXPECT_FALSE(parse_shortcut("F25").has_value());
    EXPECT_EQ(parse_shortcut("F11")->key, "F11");
}

// Ctrl+Alt with F1 and with F12 are the two ends of the refused row. The same kind of key with
// other modifiers passes.
TEST(Shortcut, ConsoleSwitchesAreRefusedButOtherFunctionKeysAreNot) {
    EXPECT_FALSE(check_hotkey("Ctrl+Alt+F1", "Ctrl+Alt+R").has_value());
    EXPECT_FALSE(check_hotkey("Ctrl+Alt+F12", "Ctrl+Alt+R").has_value());
    EXPECT_TRUE(check_hotkey("Ctrl+Shift+F11", "Ctrl+Alt+S").has_value());
    EXPECT_TRUE(check_hotkey("Alt+F12", "Ctrl+Alt+S").has_value());
    // Walks the reserved list itself, so an entry added there is covered without a change here.
    for (std::string_view reserved : RESERVED_SHORTCUTS) {
        EXPECT_FALSE(check_hotkey(reserved, "Ctrl+Alt+R").has_value()) << reserved;
    }
}

}  // namespace
}  // namespace tickreel::state
