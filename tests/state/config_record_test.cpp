/*
 * Checks how the settings record is read from JSON text, held within its ranges and written back.
 * Most tests pass a literal through the parsed or parse_error helper and compare the result with a
 * Config whose expected fields are set by hand. Refusal messages are compared with their line and
 * column, so a change in parser wording or position shows up here. Parsing and clamping are
 * separate steps: a number that fits its type is read as it stands, and clamp() brings it into
 * range afterwards. The later tests call the single-value readers, the environment override and
 * the word conversions directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "state/settings/config.h"
#include "support/test_support.h"

namespace tickreel::state {
namespace {

using nlohmann::json;
using tickreel::testing::ScopedEnv;

// Reads the fixture from the source tree, so the result does not depend on the directory the test
// runs in.
std::string golden_default() {
    return tickreel::testing::read_text(std::filesystem::path(TICKREEL_SOURCE_DIR) /
                                        "tests/state/fixtures/config_default.json");
}

// A refused text is recorded as a non-fatal failure and a default Config is returned, so the
// caller's remaining checks still run. A comparison with defaults can therefore pass after a
// refusal, but the test as a whole has already failed.
Config parsed(std::string_view text) {
    auto record = Config::parse(text);
    EXPECT_TRUE(record.has_value()) << (record ? "" : record.error().message);
    return record.value_or(Config{});
}

// Returns an empty string when the text was accepted after all; the EXPECT above it has then
// marked the test as failed.
std::string parse_error(std::string_view text) {
    auto record = Config::parse(text);
    EXPECT_FALSE(record.has_value());
    return record ? "" : record.error().message;
}

// The comparison covers key order, indentation and number forms as well as values. Adding a key or
// changing a default means changing the fixture in the same step.
TEST(ConfigRecord, DefaultRecordIsWrittenExactlyAsTheGoldenFile) {
    auto text = Config::defaults().write_pretty();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, golden_default());
}

TEST(ConfigRecord, DefaultRecordReadsBackToItself) {
    const Config back = parsed(golden_default());
    EXPECT_EQ(back, Config::defaults());
    // setup_done is the optional key that has a value by default: false is stored, which differs
    // from unset.
    EXPECT_EQ(back.setup_done, std::optional<bool>(false));
    EXPECT_FALSE(back.install_id.has_value());
    EXPECT_FALSE(back.mic_device.has_value());
}

TEST(ConfigRecord, DefaultsOnLinuxAcceptAnyWindowClass) {
    EXPECT_EQ(Config::defaults().window_class, "");
    EXPECT_EQ(Config::defaults().window_title, "RuneLite");
}

// Positions count from 0, so the 51 keys run from 0 to 50. They matter beyond lookup because the
// array form assigns its elements by the same order; inserting a key in the middle shifts the
// meaning of the elements after it.
TEST(ConfigRecord, KeysAreDeclaredInOrderAndFoundExactly) {
    ASSERT_EQ(config_keys().size(), 51u);
    EXPECT_EQ(config_keys().front(), "recordingEnabled");
    EXPECT_EQ(config_keys().back(), "pendingUpdateTried");
    EXPECT_EQ(Config::field_from_str("fps"), std::optional<std::size_t>(16));
    EXPECT_EQ(Config::field_from_str("pendingUpdateTried"), std::optional<std::size_t>(50));
    // Lookup is exact: neither case nor a trailing space is forgiven.
    EXPECT_FALSE(Config::field_from_str("FPS").has_value());
    EXPECT_FALSE(Config::field_from_str("fps ").has_value());
}

TEST(ConfigRecord, EmptyObjectAndEmptyArrayGiveDefaults) {
    EXPECT_EQ(parsed("{}"), Config::defaults());
    EXPECT_EQ(parsed(" [ ] \n"), Config::defaults());
}

// The unknown key "note" appears twice, and its value holds an object with a repeated "x". Both
// are accepted, because the duplicate check applies to declared keys and not to content that is
// dropped.
TEST(ConfigRecord, KeyOrderDoesNotMatterAndUnknownKeysAreDropped) {
    const Config a = parsed(R"({"fps": 45, "port": 4000, "note": {"deep": [[[{"x": 1, "x": 2}]]]}, "note": 3})");
    Config want;
    want.fps = 45;
    want.port = 4000;
    EXPECT_EQ(a, want);
    EXPECT_EQ(parsed(R"({"port": 4000, "fps": 45})"), want);
    EXPECT_EQ(a.write_pretty()->find("note"), std::string::npos);
}

// An array may be shorter than the key list. Three elements fill the first three keys and the
// rest, such as smart_buffer, keep their defaults.
TEST(ConfigRecord, ArrayFormFillsKeysInDeclaredOrder) {
    const Config c = parsed("[false, 90, 2.5]");
    EXPECT_FALSE(c.recording_enabled);
    EXPECT_EQ(c.buffer_minutes, 90u);
    EXPECT_EQ(c.buffer_max_gb, 2.5);
    EXPECT_TRUE(c.smart_buffer);

    // Builds "[true,null,null,...]". The bracket is column 1, true takes 2 to 5, the comma 6 and
    // the first null 7 to 10, so the error column is the last character of the refused value.
    std::string all = "[";
    for (int i = 0; i < 51; ++i) all += i ? ",null" : "true";
    // Element 2 is bufferMinutes: null is refused for a whole number.
    EXPECT_EQ(parse_error(all + "]"), "invalid type: null, expected u32 at line 1 column 10");
}

TEST(ConfigRecord, ArrayFormOf51ElementsReadsAndA52ndIsRefused) {
    json values = json::array();
    auto obj = *Config::defaults().to_value();
    for (std::string_view key : config_keys()) {
        // Keys that are left out of the object when unset still need a null here; skipping them
        // would move later elements onto the wrong keys.
        values.push_back(obj.contains(std::string(key)) ? obj[std::string(key)] : json(nullptr));
    }
    ASSERT_EQ(values.size(), 51u);
    values[16] = 48;  // fps
    Config want;
    want.fps = 48;
    want.setup_done = false;
    EXPECT_EQ(parsed(values.dump()), want);

    // The extra element is the digit just before the closing bracket. In a text of N characters
    // the bracket is column N, so the refusal is expected at column N - 1, on the surplus element
    // itself.
    values.push_back(1);
    const std::string text = values.dump();
    const std::string message = parse_error(text);
    EXPECT_TRUE(message.starts_with("invalid length 52")) << message;
    EXPECT_TRUE(message.ends_with(" at line 1 column " + std::to_string(text.size() - 1))) << message;
}

// One refused text with the complete message expected for it, position included.
struct ParseCase {
    const char* text;
    const char* message;
};

// For a wrong value the column is that of its last character: in {"fps": 30.0} the number takes
// columns 9 to 12, giving 12. A duplicate is reported at the end of the second key, before its
// value is read, and trailing characters at the first one that does not belong. Whole-number keys
// refuse 30.0 and 1e1 even though their values are whole. 18446744073709551616 is one more than a
// u64 holds, so it arrives as a floating point number and is refused for its type.
TEST(ConfigRecord, RefusalsNameTheFaultAndWhereItWasFound) {
    const ParseCase cases[] = {
        {R"({"fps": 30.0})", "invalid type: floating point `30.0`, expected u32 at line 1 column 12"},
        {R"({"fps": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 10"},
        {R"({"fps": "30"})", "invalid type: string \"30\", expected u32 at line 1 column 12"},
        {R"({"fps": 1e1})", "invalid type: floating point `10.0`, expected u32 at line 1 column 11"},
        {R"({"port": 70000})", "invalid value: integer `70000`, expected u16 at line 1 column 14"},
        {R"({"encoder": null})", "invalid type: null, expected a string at line 1 column 16"},
        {R"({"smartBuffer": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 17"},
        {R"({"clipsDir": [1]})", "invalid type: sequence, expected a string at line 1 column 16"},
        {R"({"highlightDropValue": 18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 43"},
        {"{\n  \"fps\": 30,\n  \"fps\": 30\n}", "duplicate field `fps` at line 3 column 7"},
        {R"({"closeAction": 1, "closeAction": 1})", "duplicate field `closeAction` at line 1 column 32"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"{}\n\nx", "trailing characters at line 3 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"5", "invalid type: integer `5`, expected struct Config at line 1 column 1"},
        {R"("x")", "invalid type: string \"x\", expected struct Config at line 1 column 3"},
        {R"({"fps": 30,})", "trailing comma at line 1 column 12"},
    };
    for (const ParseCase& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

// The limit counts the record's own object and also applies inside values that are otherwise
// ignored or read leniently. An unknown key with 100 arrays makes 101 levels and passes, while 200
// arrays under closeAction are refused, although closeAction accepts other unusable values.
TEST(ConfigRecord, NestingDeeperThanTheLimitIsRefused) {
    const auto nested = [](int arrays) {
        return "{\"x\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
    };
    EXPECT_TRUE(Config::parse(nested(100)).has_value());
    const std::string message = parse_error(nested(128));  // 129 levels with the record's own object
    EXPECT_TRUE(message.starts_with("recursion limit exceeded at line 1 column ")) << message;
    EXPECT_FALSE(Config::parse("{\"closeAction\":" + std::string(200, '[') + std::string(200, ']') + "}"));
}

TEST(ConfigRecord, WhiteSpaceAfterTheObjectIsAccepted) { EXPECT_EQ(parsed("{}\n \r\n\t"), Config::defaults()); }

// A whole number given for a floating point key is read and then written with a decimal point.
// Null unsets both clipsDir and setupDone, but they are written differently: clipsDir stays as
// null while setupDone is left out.
TEST(ConfigRecord, NumbersAndTextsKeepTheirForms) {
    const Config c = parsed(R"({"bufferMaxGb": 5, "clipsDir": null, "setupDone": null, "encoder": " x "})");
    EXPECT_EQ(c.buffer_max_gb, 5.0);
    EXPECT_FALSE(c.clips_dir.has_value());
    EXPECT_FALSE(c.setup_done.has_value());
    EXPECT_EQ(c.encoder, " x ");
    const std::string text = *c.write_pretty();
    EXPECT_NE(text.find("\"bufferMaxGb\": 5.0,"), std::string::npos);
    EXPECT_NE(text.find("\"clipsDir\": null,"), std::string::npos);
    EXPECT_EQ(text.find("setupDone"), std::string::npos);
    // Since the key was left out, reading the text again gives the default false. An unset
    // setup_done does not survive a write and a read.
    EXPECT_EQ(parsed(text).setup_done, std::optional<bool>(false));
}

// An empty string is a value of its own for these keys and must not be folded into unset.
TEST(ConfigRecord, EmptyTextsStayEmptyRatherThanUnset) {
    const Config c = parsed(R"({"skippedVersion": "", "ffmpegPath": ""})");
    EXPECT_EQ(c.skipped_version, std::optional<std::string>(""));
    EXPECT_EQ(c.ffmpeg_path, std::optional<std::filesystem::path>(""));
}

// The quote, backslash, tab and control character must come out as escapes, while the two bytes of
// the accented letter stay as plain UTF-8. The raw string literals search for the backslashes as
// they appear in the written text.
TEST(ConfigRecord, TextsAreEscapedAsJsonRequires) {
    Config c;
    c.encoder = "a\"b\\c\td\xC3\xA9";
    c.window_title = std::string("x\x01y");
    const std::string text = *c.write_pretty();
    EXPECT_NE(text.find(R"("encoder": "a\"b\\c\td)"
                        "\xC3\xA9\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("windowTitle": "x\u0001y")"), std::string::npos) << text;
    EXPECT_EQ(parsed(text), c);
}

TEST(ConfigRecord, SetOptionalKeysAreWrittenAndReadBack) {
    Config c;
    c.install_id = "abc";
    c.pending_update_tried = "2026-01-01";
    c.mic_device = "mic";
    c.setup_done.reset();
    c.clips_dir = "/mnt/games/Tickreel";
    const std::string text = *c.write_pretty();
    EXPECT_NE(text.find("\"installId\": \"abc\""), std::string::npos);
    EXPECT_EQ(text.find("setupDone"), std::string::npos);
    Config back = parsed(text);
    // The text has no setupDone, so reading filled in false. It is unset again to let the
    // whole-record comparison cover the other keys.
    back.setup_done.reset();
    EXPECT_EQ(back, c);
}

// A Linux path may hold arbitrary bytes, but JSON text must be Unicode. Writing reports an error
// instead of replacing the byte, which would name a different folder.
TEST(ConfigRecord, PathsThatAreNotUnicodeCannotBeWritten) {
    Config c;
    c.recordings_dir = std::filesystem::path("/tmp/\xFF");
    auto text = c.write_pretty();
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().message, "path contains invalid UTF-8 characters");
    EXPECT_FALSE(c.to_value().has_value());
}

// The member is raw JSON, so a text carries its own quotes and a number or null can be tried
// through the same table.
struct LenientCase {
    const char* member;  // the JSON text of the value
    const char* want;    // the word read
};

// Surrounding spaces and case are ignored, but the word must match in full. Anything else,
// including a value of another type, becomes "ask" without refusing the record.
TEST(ConfigRecord, CloseActionReadsLeniently) {
    const LenientCase cases[] = {
        {R"("tray")", "tray"}, {R"("TRAY")", "tray"}, {R"("  Tray  ")", "tray"},
        {R"("quit")", "quit"}, {R"("trayx")", "ask"}, {"1", "ask"},
        {"null", "ask"},       {R"({"a":1})", "ask"}, {"[1]", "ask"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_word(parsed(std::string(R"({"closeAction": )") + c.member + "}").close_action), c.want)
            << c.member;
    }
}

TEST(ConfigRecord, InstallUpdatesReadsUnusableValuesAsAsk) {
    const LenientCase cases[] = {
        {R"("onquit")", "onQuit"}, {R"(" ONQUIT ")", "onQuit"}, {R"("OnQuit")", "onQuit"}, {R"("ask")", "ask"},
        {R"("never")", "ask"},     {R"("on quit")", "ask"},     {"true", "ask"},           {"null", "ask"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_word(parsed(std::string(R"({"installUpdates": )") + c.member + "}").install_updates), c.want)
            << c.member;
    }
    // A missing key and an unusable value differ here: the missing key gives the default OnQuit,
    // while null or an unknown word gives Ask.
    EXPECT_EQ(parsed("{}").install_updates, InstallUpdates::OnQuit);
}

// Unknown formats fall back to H264 and unknown report choices to Ask, so one bad word does not
// cost the user the other settings.
TEST(ConfigRecord, VideoFormatAndCrashReportsReadLeniently) {
    EXPECT_EQ(parsed(R"({"videoFormat": "AV1"})").video_format, VideoFormat::Av1);
    EXPECT_EQ(parsed(R"({"videoFormat": "hevc"})").video_format, VideoFormat::H264);
    EXPECT_EQ(parsed(R"({"videoFormat": 1})").video_format, VideoFormat::H264);
    EXPECT_EQ(parsed(R"({"crashReports": "Always"})").crash_reports, CrashReports::Always);
    EXPECT_EQ(parsed(R"({"crashReports": " never"})").crash_reports, CrashReports::Never);
    EXPECT_EQ(parsed(R"({"crashReports": "sometimes"})").crash_reports, CrashReports::Ask);
}

// Trimming comes before the other checks: the tab at the end of "ab\t" is removed and the text
// kept, whereas a tab inside refuses it. Three spaces trim to nothing and count as unset. The
// accented text is 512 characters in 1024 bytes and still fits.
TEST(ConfigRecord, MicDeviceKeepsPlainTextsOf1To512Characters) {
    const auto mic = [](const json& v) { return read_plain_text512_value(v); };
    EXPECT_FALSE(mic("").has_value());
    EXPECT_FALSE(mic("   ").has_value());
    EXPECT_EQ(mic(std::string(512, 'm')), std::string(512, 'm'));
    EXPECT_FALSE(mic(std::string(513, 'm')).has_value());
    EXPECT_FALSE(mic("a\tb").has_value());
    EXPECT_EQ(mic("ab\t"), std::optional<std::string>("ab"));
    // The literal is split because b is a hexadecimal digit and would otherwise be taken as part
    // of the \x85 escape.
    EXPECT_FALSE(mic("a\xC2\x85"
                     "b")
                     .has_value());  // U+0085 inside is a control character
    EXPECT_FALSE(mic(5).has_value());
    // Characters, not bytes, are counted.
    std::string accents;
    for (int i = 0; i < 512; ++i) accents += "\xC3\xA9";
    EXPECT_EQ(mic(accents), accents);
}

// The two readers accept at most 64 and 80 characters. A longer text is dropped, not cut short,
// and a number in the record leaves the key unset without an error.
TEST(ConfigRecord, VersionTextsAreTrimmedAndBounded) {
    EXPECT_EQ(read_text64_value(std::string(64, 'v')), std::string(64, 'v'));
    EXPECT_FALSE(read_text64_value(std::string(65, 'v')).has_value());
    EXPECT_EQ(read_text64_value(" 1.2.3\xE3\x80\x80"), std::optional<std::string>("1.2.3"));  // U+3000 trimmed
    EXPECT_FALSE(read_text64_value(64).has_value());
    EXPECT_EQ(read_text80_value(std::string(80, 't')), std::string(80, 't'));
    EXPECT_FALSE(read_text80_value(std::string(81, 't')).has_value());
    EXPECT_EQ(parsed(R"({"pendingUpdate": 3})").pending_update, std::nullopt);
}

// Values just outside a bound move to that bound, such as 4 minutes to 5 and 601 seconds to 600.
// The port and max_width are left as they are, so a width of 0 stays 0.
TEST(ConfigRecord, ClampPutsRangedKeysInRange) {
    Config c;
    c.fps = 0;
    c.buffer_minutes = 4;
    c.clip_seconds = 601;
    c.game_level = 151;
    c.kept_max_gb = -1;
    c.buffer_max_gb = 200000;
    c.encounter_max_minutes = 9;
    c.port = 1;
    c.max_width = 0;
    c.clamp();
    EXPECT_EQ(c.fps, 10u);
    EXPECT_EQ(c.buffer_minutes, 5u);
    EXPECT_EQ(c.clip_seconds, 600u);
    EXPECT_EQ(c.game_level, 150u);
    EXPECT_EQ(c.kept_max_gb, 0.0);
    EXPECT_EQ(c.buffer_max_gb, 100000.0);
    EXPECT_EQ(c.encounter_max_minutes, 10u);
    EXPECT_EQ(c.port, 1);
    EXPECT_EQ(c.max_width, 0u);

    c.fps = 61;
    c.buffer_minutes = 481;
    // NaN compares false with both bounds, so an ordinary range check would let it through. Values
    // that are not finite get a fixed replacement instead: infinity becomes 0 here and not the
    // upper bound of 100000.
    c.kept_max_gb = std::numeric_limits<double>::quiet_NaN();
    c.buffer_max_gb = std::numeric_limits<double>::infinity();
    c.clamp();
    EXPECT_EQ(c.fps, 60u);
    EXPECT_EQ(c.buffer_minutes, 480u);
    EXPECT_EQ(c.kept_max_gb, 20.0);
    EXPECT_EQ(c.buffer_max_gb, 0.0);
}

// Parsing takes the full u64 range; clamp() then lowers the value to 2^53 - 1, the largest integer
// up to which JavaScript numbers are exact.
TEST(ConfigRecord, DropValueIsHeldWithinWhatJavaScriptNumbersKeep) {
    Config c = parsed(R"({"highlightDropValue": 18446744073709551615})");
    EXPECT_EQ(c.highlight_drop_value, UINT64_MAX);
    c.clamp();
    EXPECT_EQ(c.highlight_drop_value, 9007199254740991u);
}

// The title is used with its spaces, the class is cleared so that it does not restrict the match,
// and the result is clamped, taking fps from 500 to 60. The override works on a copy: the later
// cases still find "Other" in the stored record.
TEST(ConfigRecord, WindowOverrideTakesTheTitleAndAnyClass) {
    Config stored;
    stored.window_title = "Other";
    stored.window_class = "Cls";
    stored.fps = 500;
    {
        ScopedEnv env("TICKREEL_WINDOW", " My Game ");
        const Config c = apply_window_override(stored);
        EXPECT_EQ(c.window_title, " My Game ");
        EXPECT_EQ(c.window_class, "");
        EXPECT_EQ(c.fps, 60u);
    }
    {
        ScopedEnv env("TICKREEL_WINDOW", std::nullopt);
        const Config c = apply_window_override(stored);
        EXPECT_EQ(c.window_title, "Other");
        EXPECT_EQ(c.window_class, "Cls");
    }
    // An empty value or one that is not valid UTF-8 counts as no override.
    for (const std::string& value : {std::string(), std::string("\xFF")}) {
        ScopedEnv env("TICKREEL_WINDOW", value);
        EXPECT_EQ(apply_window_override(stored).window_title, "Other");
    }
}

// Of the 51 keys, six are left out while unset, leaving 45. Other unset keys, such as
// skippedVersion and clipsDir, stay present as null, so readers must tell a missing key from a
// null one.
TEST(ConfigRecord, ToValueLeavesOutOnlyTheUnsetOptionalSix) {
    Config c;
    c.setup_done.reset();
    const json v = *c.to_value();
    EXPECT_EQ(v.size(), 45u);
    EXPECT_FALSE(v.contains("setupDone"));
    EXPECT_FALSE(v.contains("installId"));
    EXPECT_TRUE(v.at("skippedVersion").is_null());
    EXPECT_TRUE(v.at("clipsDir").is_null());
    EXPECT_TRUE(v.at("bufferMaxGb").is_number_float());
    EXPECT_EQ(v.at("installUpdates"), "onQuit");
}

TEST(ConfigRecord, FromValueTakesDefaultsForKeysNotNamed) {
    EXPECT_EQ(*Config::from_value(json::object()), Config::defaults());
    Config want;
    want.smart_buffer = false;
    EXPECT_EQ(*Config::from_value(json{{"unknownKey", 1}, {"smartBuffer", false}}), want);
    const auto bad = Config::from_value(json{{"fps", "30"}});
    ASSERT_FALSE(bad.has_value());
    // The message matches the one from parsing text but ends without a line and column, since a
    // value already in memory has no position.
    EXPECT_EQ(bad.error().message, "invalid type: string \"30\", expected u32");
}

// The from_word functions take the exact spelling that to_word gives. Ignoring case belongs to
// reading the record, which is why "H264" is refused here although "AV1" was accepted there.
TEST(ConfigRecord, ChoiceWordsRoundTrip) {
    for (auto v : {CloseAction::Ask, CloseAction::Tray, CloseAction::Quit}) {
        EXPECT_EQ(close_action_from_word(to_word(v)), v);
        EXPECT_EQ(to_value(v), json(std::string(to_word(v))));
    }
    for (auto v : {InstallUpdates::OnQuit, InstallUpdates::Ask}) EXPECT_EQ(install_updates_from_word(to_word(v)), v);
    for (auto v : {CrashReports::Ask, CrashReports::Always, CrashReports::Never}) {
        EXPECT_EQ(crash_reports_from_word(to_word(v)), v);
    }
    for (auto v : {VideoFormat::H264, VideoFormat::Av1}) EXPECT_EQ(video_format_from_word(to_word(v)), v);
    EXPECT_EQ(to_value(VideoFormat::H264), "h264");
    EXPECT_EQ(to_value(VideoFormat::Av1), "av1");
    EXPECT_EQ(to_value(CrashReports::Always), "always");
    EXPECT_EQ(to_value(CloseAction::Tray), "tray");
    EXPECT_FALSE(video_format_from_word("H264").has_value());
}

}  // namespace
}  // namespace tickreel::state
