/*
 * Turns the settings record into JSON and back, driven by one table that gives each key its
 * member, editor, text rule and range. Text comes in through parse, which walks a reader, and
 * built values through from_value; both end in read_field, which picks the rule by the member's
 * type. The way out goes through put_field, to a JSON object or to text in the table's order.
 * Reading checks types but not the table's ranges, so a caller that needs values in range must
 * call clamp afterwards.
 */
#include "state/settings/config.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <type_traits>
#include <variant>

#include "base/text.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "platform/environment.h"
#include "state/settings/settings_exchange.h"

namespace tickreel::state {

namespace {

namespace fs = std::filesystem;
using json::Value;

// How an optional text key reads its value: kept as it stands, or one of the lenient rules.
enum class TextRule : std::uint8_t { strict, plain512, within64, within80 };

// The range a key is clamped into; `not_finite` is what a float that is not finite becomes.
struct Range {
    // Both bounds are inclusive. They are doubles for whole-number keys too, which works because
    // the largest one used, 2^53 - 1, is still exact in a double.
    double lo;
    double hi;
    double not_finite = 0;
};

using Member = std::variant<bool Config::*, std::uint32_t Config::*, std::uint16_t Config::*, std::uint64_t Config::*,
                            double Config::*, std::string Config::*, std::optional<std::string> Config::*,
                            std::optional<fs::path> Config::*, std::optional<bool> Config::*, VideoFormat Config::*,
                            InstallUpdates Config::*, CloseAction Config::*, CrashReports Config::*>;

// Who changes a key besides a hand edit of config.json: the viewer (its settings, which the settings
// route saves), the settings route alone (the clips folder, which it checks itself), or the program.
// A new config.json takes every key but the hand-edited ones from the record it is written from.
enum class Editor : std::uint8_t { hand, program, route, viewer };

// One row of the table. The text rule matters only for optional text members, and a range only for
// u32, u64 and double members; on other types they have no effect. A new row must go at the end,
// because the array form finds keys by position, and it needs CONFIG_KEY_COUNT and the counts of
// the key lists below raised with it.
struct Field {
    std::string_view key;
    Member member;
    Editor editor = Editor::hand;
    TextRule text = TextRule::strict;
    bool left_out_when_unset = false;  // an unset value is no member at all, rather than null
    std::optional<Range> range{};
};

// Above this a drop value would not survive the viewer's JavaScript numbers unchanged.
constexpr double MAX_SAFE_INTEGER = 9007199254740991.0;

// Every settings key in declared order: the order of config.json's members and of its array form.
constexpr std::array<Field, CONFIG_KEY_COUNT> FIELDS{{
    {.key = "recordingEnabled", .member = &Config::recording_enabled, .editor = Editor::program},
    {.key = "bufferMinutes", .member = &Config::buffer_minutes, .editor = Editor::viewer, .range = Range{5, 480}},
    {.key = "bufferMaxGb", .member = &Config::buffer_max_gb, .editor = Editor::viewer, .range = Range{0, 100000, 0}},
    {.key = "smartBuffer", .member = &Config::smart_buffer, .editor = Editor::viewer},
    {.key = "protectEncounters", .member = &Config::protect_encounters, .editor = Editor::viewer},
    {.key = "encounterMaxMinutes", .member = &Config::encounter_max_minutes, .editor = Editor::viewer, .range = Range{10, 600}},
    {.key = "autoKeepBosses", .member = &Config::auto_keep_bosses, .editor = Editor::viewer},
    {.key = "autoKeepDeaths", .member = &Config::auto_keep_deaths, .editor = Editor::viewer},
    {.key = "keptMaxGb", .member = &Config::kept_max_gb, .editor = Editor::viewer, .range = Range{0, 100000, 20}},
    {.key = "recordAudio", .member = &Config::record_audio, .editor = Editor::viewer},
    {.key = "recordDiscord", .member = &Config::record_discord, .editor = Editor::viewer},
    {.key = "recordMic", .member = &Config::record_mic, .editor = Editor::viewer},
    {.key = "gameLevel", .member = &Config::game_level, .editor = Editor::viewer, .range = Range{0, 150}},
    {.key = "discordLevel", .member = &Config::discord_level, .editor = Editor::viewer, .range = Range{0, 150}},
    {.key = "micLevel", .member = &Config::mic_level, .editor = Editor::viewer, .range = Range{0, 150}},
    {.key = "micDevice", .member = &Config::mic_device, .editor = Editor::viewer, .text = TextRule::plain512},
    {.key = "fps", .member = &Config::fps, .editor = Editor::viewer, .range = Range{10, 60}},
    {.key = "port", .member = &Config::port},
    {.key = "encoder", .member = &Config::encoder},
    {.key = "videoFormat", .member = &Config::video_format, .editor = Editor::viewer},
    {.key = "ffmpegPath", .member = &Config::ffmpeg_path},
    {.key = "maxWidth", .member = &Config::max_width},
    {.key = "hotkey", .member = &Config::hotkey, .editor = Editor::viewer},
    {.key = "bookmarkHotkey", .member = &Config::bookmark_hotkey, .editor = Editor::viewer},
    {.key = "clipHotkey", .member = &Config::clip_hotkey, .editor = Editor::viewer},
    {.key = "clipSeconds", .member = &Config::clip_seconds, .editor = Editor::viewer, .range = Range{5, 600}},
    {.key = "highlightPets", .member = &Config::highlight_pets, .editor = Editor::viewer},
    {.key = "highlightPbs", .member = &Config::highlight_pbs, .editor = Editor::viewer},
    {.key = "highlightDrops", .member = &Config::highlight_drops, .editor = Editor::viewer},
    {.key = "highlightDropValue", .member = &Config::highlight_drop_value, .editor = Editor::viewer, .range = Range{0, MAX_SAFE_INTEGER}},
    {.key = "highlightCollectionLog", .member = &Config::highlight_collection_log, .editor = Editor::viewer},
    {.key = "clipsDir", .member = &Config::clips_dir, .editor = Editor::route},
    {.key = "recordingsDir", .member = &Config::recordings_dir, .editor = Editor::program},
    {.key = "windowTitle", .member = &Config::window_title},
    {.key = "windowClass", .member = &Config::window_class},
    {.key = "readRuneliteFiles", .member = &Config::read_runelite_files, .editor = Editor::viewer},
    {.key = "runeliteDir", .member = &Config::runelite_dir, .editor = Editor::program},
    {.key = "autoUpdateCheck", .member = &Config::auto_update_check, .editor = Editor::viewer},
    {.key = "installUpdates", .member = &Config::install_updates, .editor = Editor::viewer},
    {.key = "itemPictures", .member = &Config::item_pictures, .editor = Editor::viewer},
    {.key = "closeAction", .member = &Config::close_action, .editor = Editor::viewer},
    {.key = "skippedVersion", .member = &Config::skipped_version, .editor = Editor::program},
    {.key = "askedAutostart", .member = &Config::asked_autostart, .editor = Editor::program},
    {.key = "setupDone", .member = &Config::setup_done, .editor = Editor::program, .left_out_when_unset = true},
    {.key = "crashReports", .member = &Config::crash_reports, .editor = Editor::viewer},
    {.key = "shareEnabled", .member = &Config::share_enabled, .editor = Editor::viewer},
    {.key = "installId", .member = &Config::install_id, .editor = Editor::program, .left_out_when_unset = true},
    {.key = "announcedVersion",
     .member = &Config::announced_version, .editor = Editor::program,
     .text = TextRule::within64,
     .left_out_when_unset = true},
    {.key = "bannerHiddenVersion",
     .member = &Config::banner_hidden_version, .editor = Editor::program,
     .text = TextRule::within64,
     .left_out_when_unset = true},
    {.key = "pendingUpdate",
     .member = &Config::pending_update, .editor = Editor::program,
     .text = TextRule::within64,
     .left_out_when_unset = true},
    {.key = "pendingUpdateTried",
     .member = &Config::pending_update_tried, .editor = Editor::program,
     .text = TextRule::within80,
     .left_out_when_unset = true},
}};

// Shares its indexes with FIELDS, so a position found here can be used directly in the table.
constexpr std::array<std::string_view, CONFIG_KEY_COUNT> KEY_NAMES = [] {
    std::array<std::string_view, CONFIG_KEY_COUNT> names{};
    for (std::size_t i = 0; i < FIELDS.size(); ++i) names[i] = FIELDS[i].key;
    return names;
}();

// Merges several lambdas into one visitor. A lambda that names its exact member type wins over a
// generic one, so in read_field and put_field the `auto` lambda receives just the four choice
// types.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

// Choice types: their words in declared order, so one piece of code reads and writes all four.
template <typename E>
constexpr auto words_of() {
    // The position of a word is the enum's numeric value, so words and enumerators must be
    // reordered together. A type not named in a branch gets the video format words, so a new
    // choice type needs its own branch.
    if constexpr (std::is_same_v<E, CloseAction>) {
        return std::array<std::string_view, 3>{"ask", "tray", "quit"};
    } else if constexpr (std::is_same_v<E, InstallUpdates>) {
        return std::array<std::string_view, 2>{"onQuit", "ask"};
    } else if constexpr (std::is_same_v<E, CrashReports>) {
        return std::array<std::string_view, 3>{"ask", "always", "never"};
    } else {
        return std::array<std::string_view, 2>{"h264", "av1"};
    }
}

template <typename E>
std::string_view word_of(E value) {
    // The array is a temporary, but the view copied out of it points at a string literal and stays
    // valid. There is no bounds check: the value must be a declared enumerator.
    return words_of<E>()[static_cast<std::size_t>(value)];
}

template <typename E>
std::optional<E> from_word(std::string_view word) {
    // The match is exact, including case. Callers that accept loose spelling fold the text first,
    // which finds only words that are all lower case.
    const auto words = words_of<E>();
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == word) return static_cast<E>(i);
    }
    return std::nullopt;
}

// The trimmed, ASCII-lower-cased text of a JSON text value; none for any other value.
std::optional<std::string> folded_text(const Value& value) {
    if (!value.is_string()) return std::nullopt;
    return text::ascii_lower(text::trim(value.get_ref<const std::string&>()));
}

// For a value of the wrong kind, such as text where a number belongs; invalid_value is for the
// right kind outside what the type can hold.
std::string invalid_type(const Value& found, std::string_view expected) {
    return "invalid type: " + json::describe(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Value& found, std::string_view expected) {
    return "invalid value: " + json::describe(found) + ", expected " + std::string(expected);
}

// Accepts whole numbers from 0 to `max`. For a u16 key, 5.0 is an invalid type because it is
// stored as a float, while -1 and 70000 are invalid values.
Result<std::uint64_t> read_whole(const Value& v, std::uint64_t max, std::string_view expected) {
    if (!v.is_number_integer()) return fail(invalid_type(v, expected));
    // Values built in memory may hold a non-negative number as signed.
    if (!v.is_number_unsigned() && v.get<std::int64_t>() < 0) return fail(invalid_value(v, expected));
    // Negative numbers must be gone by now: converted to unsigned, -1 would become
    // 18446744073709551615 and pass the check for a u64 key.
    const auto n = v.get<std::uint64_t>();
    if (n > max) return fail(invalid_value(v, expected));
    return n;
}

Status read_optional_text(std::optional<std::string>& out, const Value& v, TextRule rule) {
    // The lenient rules can't fail: unusable text just leaves the key unset. Only the strict rule
    // turns a wrong type into an error, which then fails the whole record.
    switch (rule) {
        case TextRule::plain512:
            out = read_plain_text512_value(v);
            return {};
        case TextRule::within64:
            out = text_within(v, 64);
            return {};
        case TextRule::within80:
            out = text_within(v, 80);
            return {};
        case TextRule::strict:
            break;
    }
    if (v.is_null()) {
        out.reset();
    } else if (v.is_string()) {
        out = v.get<std::string>();
    } else {
        return fail(invalid_type(v, "a string"));
    }
    return {};
}

// The lenient reader of each choice type.
template <typename E>
E read_choice(const Value& v) {
    // Each of these readers falls back to a default for an unknown word or a value that isn't
    // text, so a choice key never makes the record fail.
    if constexpr (std::is_same_v<E, CloseAction>) {
        return read_close_action_value(v);
    } else if constexpr (std::is_same_v<E, InstallUpdates>) {
        return read_install_updates_value(v);
    } else if constexpr (std::is_same_v<E, CrashReports>) {
        return read_crash_reports_value(v);
    } else {
        return read_video_format_value(v);
    }
}

// Reads one member's value into the record by its key's rule; the reason names what was wrong.
Status read_field(Config& c, const Field& f, const Value& v) {
    // A member is assigned only once its value has passed, so a failed read leaves that member as
    // it was. Table ranges aren't applied here: bufferMinutes 9999 is read as it stands and
    // becomes 480 only in clamp, whereas -5 fails at once because it doesn't fit a u32.
    return std::visit(
        Overloaded{
            [&](bool Config::*m) -> Status {
                // No conversion from numbers or text: 1 and "true" are both refused.
                if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
                c.*m = v.get<bool>();
                return {};
            },
            [&](std::uint32_t Config::*m) -> Status {
                auto n = read_whole(v, UINT32_MAX, "u32");
                if (!n) return fail(n.error());
                c.*m = static_cast<std::uint32_t>(*n);
                return {};
            },
            [&](std::uint16_t Config::*m) -> Status {
                auto n = read_whole(v, UINT16_MAX, "u16");
                if (!n) return fail(n.error());
                c.*m = static_cast<std::uint16_t>(*n);
                return {};
            },
            [&](std::uint64_t Config::*m) -> Status {
                auto n = read_whole(v, UINT64_MAX, "u64");
                if (!n) return fail(n.error());
                c.*m = *n;
                return {};
            },
            [&](double Config::*m) -> Status {
                // Whole numbers are accepted as well, so 20 and 20.0 read the same.
                if (!v.is_number()) return fail(invalid_type(v, "f64"));
                c.*m = v.get<double>();
                return {};
            },
            [&](std::string Config::*m) -> Status {
                if (!v.is_string()) return fail(invalid_type(v, "a string"));
                c.*m = v.get<std::string>();
                return {};
            },
            [&](std::optional<std::string> Config::*m) -> Status { return read_optional_text(c.*m, v, f.text); },
            [&](std::optional<fs::path> Config::*m) -> Status {
                // Null is how an unset path is written, so it must read back as unset.
                if (v.is_null()) {
                    (c.*m).reset();
                } else if (v.is_string()) {
                    c.*m = fs::path(v.get<std::string>());
                } else {
                    return fail(invalid_type(v, "a string"));
                }
                return {};
            },
            [&](std::optional<bool> Config::*m) -> Status {
                if (v.is_null()) {
                    (c.*m).reset();
                } else if (v.is_boolean()) {
                    c.*m = v.get<bool>();
                } else {
                    return fail(invalid_type(v, "a boolean"));
                }
                return {};
            },
            [&](auto Config::*m) -> Status {
                c.*m = read_choice<std::remove_cvref_t<decltype(c.*m)>>(v);
                return {};
            },
        },
        f.member);
}

// Puts one member of the settings object; an unset optional is null or left out as the key says.
Status put_field(Value& obj, const Config& c, const Field& f) {
    // The counterpart of read_field: what is put here must be readable there. Only the path member
    // passes on a status of its own; the other branches report success.
    return std::visit(
        Overloaded{
            [&](bool Config::*m) -> Status {
                json_value::put_bool(obj, f.key, c.*m);
                return {};
            },
            [&](std::uint32_t Config::*m) -> Status {
                json_value::put_u32(obj, f.key, c.*m);
                return {};
            },
            [&](std::uint16_t Config::*m) -> Status {
                json_value::put_u32(obj, f.key, c.*m);
                return {};
            },
            [&](std::uint64_t Config::*m) -> Status {
                json_value::put_u64(obj, f.key, c.*m);
                return {};
            },
            [&](double Config::*m) -> Status {
                json_value::put_f64(obj, f.key, c.*m);
                return {};
            },
            [&](std::string Config::*m) -> Status {
                json_value::put_str(obj, f.key, c.*m);
                return {};
            },
            [&](std::optional<std::string> Config::*m) -> Status {
                // Without the flag, an unset text is handed on and keeps its place in the object;
                // with it, the key is missing altogether.
                if (!(c.*m) && f.left_out_when_unset) return {};
                json_value::put_opt_string(obj, f.key, c.*m);
                return {};
            },
            [&](std::optional<fs::path> Config::*m) -> Status { return json_value::put_opt_path(obj, f.key, c.*m); },
            [&](std::optional<bool> Config::*m) -> Status {
                // An unset optional switch is left out whatever the row's flag says, and a missing
                // key reads back as the record's default.
                if (c.*m) json_value::put_bool(obj, f.key, *(c.*m));
                return {};
            },
            [&](auto Config::*m) -> Status {
                json_value::put_value(obj, f.key, state::to_value(c.*m));
                return {};
            },
        },
        f.member);
}

template <typename T>
void clamp_whole(T& v, const Range& r) {
    // The bounds are converted to the member's type, so they must be whole numbers it can hold.
    // With fps at 10 to 60, 144 becomes 60 and 5 becomes 10.
    v = std::clamp<T>(v, static_cast<T>(r.lo), static_cast<T>(r.hi));
}

void clamp_field(Config& c, const Field& f) {
    if (!f.range) return;
    const Range& r = *f.range;
    std::visit(Overloaded{
                   [&](std::uint32_t Config::*m) { clamp_whole(c.*m, r); },
                   [&](std::uint64_t Config::*m) { clamp_whole(c.*m, r); },
                   [&](double Config::*m) {
                       double& v = c.*m;
                       // Tested first because NaN compares false with both bounds and would come
                       // out of std::clamp unchanged. Infinity takes the fallback too: for
                       // keptMaxGb it becomes 20, not the upper bound of 100000.
                       v = std::isfinite(v) ? std::clamp(v, r.lo, r.hi) : r.not_finite;
                   },
                   [](auto) {},
               },
               f.member);
}

// A container value in a member position: read through (so malformed text inside still fails) but not
// built, since no key keeps a container. Empty stands in for it in the reason and the lenient rules.
Result<Value> read_member_value(json::Reader& reader) {
    auto kind = reader.peek();
    if (!kind) return fail(kind.error());
    if (*kind == json::Kind::array || *kind == json::Kind::object) {
        if (auto skipped = reader.skip_value(); !skipped) return fail(skipped.error());
        // The kind is kept, so a strict key's error can still tell an array from an object, while
        // a lenient key treats both as not being text.
        return *kind == json::Kind::array ? Value::array() : Value::object();
    }
    return reader.read_value();
}

Status read_member(json::Reader& reader, Config& c, std::size_t index) {
    auto value = read_member_value(reader);
    if (!value) return fail(value.error());
    // read_field sees only the value, not the text around it, so its reason is passed through the
    // reader's error. Failures of the reader itself go on unchanged.
    if (auto read = read_field(c, FIELDS[index], *value); !read) return fail(reader.error(read.error().message));
    return {};
}

Status read_object_form(json::Reader& reader, Config& c) {
    if (auto opened = reader.begin_object(); !opened) return opened;
    // Tracks known keys only, so an unknown key may appear twice without failing the file.
    std::bitset<CONFIG_KEY_COUNT> seen;
    for (;;) {
        auto key = reader.next_key();
        if (!key) return fail(key.error());
        // The result has two layers: the outer one reports broken text, and an empty key inside a
        // good result marks the end of the object.
        if (!*key) return {};
        const auto index = Config::field_from_str(**key);
        if (!index) {
            // The value must still be consumed, or the reader would stand on it when the next key
            // is asked for. Ignoring unknown keys lets a file with extra settings load.
            if (auto skipped = reader.skip_value(); !skipped) return skipped;
            continue;
        }
        // Checked before the second value is read, so a repeated key fails the file instead of the
        // later value quietly winning.
        if (seen[*index]) return fail(reader.key_error(json::duplicate_field(FIELDS[*index].key)));
        seen[*index] = true;
        if (auto read = read_member(reader, c, *index); !read) return read;
    }
}

// Element n belongs to row n of the table. A shorter array is fine: the keys it doesn't reach keep
// their defaults, so an empty array gives a default record.
Status read_array_form(json::Reader& reader, Config& c) {
    if (auto opened = reader.begin_array(); !opened) return opened;
    for (std::size_t index = 0;; ++index) {
        auto more = reader.next_element();
        if (!more) return fail(more.error());
        if (!*more) return {};
        if (index == CONFIG_KEY_COUNT) {
            // Reached when there is an element after the last key. Both numbers are spelled out in
            // the text and must change along with CONFIG_KEY_COUNT.
            return fail(reader.peek_error("invalid length 52, expected an array of at most 51 elements"));
        }
        if (auto read = read_member(reader, c, index); !read) return read;
    }
}

}  // namespace

std::string_view to_word(CloseAction value) { return word_of(value); }
std::string_view to_word(InstallUpdates value) { return word_of(value); }
std::string_view to_word(CrashReports value) { return word_of(value); }
std::string_view to_word(VideoFormat value) { return word_of(value); }

nlohmann::json to_value(CloseAction value) { return std::string(to_word(value)); }
nlohmann::json to_value(InstallUpdates value) { return std::string(to_word(value)); }
nlohmann::json to_value(CrashReports value) { return std::string(to_word(value)); }
nlohmann::json to_value(VideoFormat value) { return std::string(to_word(value)); }

std::optional<CloseAction> close_action_from_word(std::string_view word) { return from_word<CloseAction>(word); }
std::optional<InstallUpdates> install_updates_from_word(std::string_view word) {
    return from_word<InstallUpdates>(word);
}
std::optional<CrashReports> crash_reports_from_word(std::string_view word) { return from_word<CrashReports>(word); }
std::optional<VideoFormat> video_format_from_word(std::string_view word) { return from_word<VideoFormat>(word); }

// Unlike close_action_from_word, this forgives case and surrounding blanks: " Tray " gives the
// tray choice. An unknown word gives none, which lets the caller pick its own fallback.
std::optional<CloseAction> parse_close_action(std::string_view text) {
    return from_word<CloseAction>(text::ascii_lower(text::trim(text)));
}

// The limit applies after trimming and is compared with text::count_scalars, not with the size in
// bytes. Text that is blank or too long is dropped whole, never shortened. The trimmed view points
// into the JSON value, so the result is copied out.
std::optional<std::string> text_within(const nlohmann::json& value, std::size_t largest) {
    if (!value.is_string()) return std::nullopt;
    const std::string_view trimmed = text::trim(value.get_ref<const std::string&>());
    const std::size_t count = text::count_scalars(trimmed);
    if (count == 0 || count > largest) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> read_plain_text512_value(const nlohmann::json& value) {
    auto text = text_within(value, 512);
    // The variable `text` doesn't hide the namespace of that name, because a name before `::` is
    // looked up only among namespaces and types.
    if (text && text::has_control_char(*text)) return std::nullopt;
    return text;
}

std::optional<std::string> read_text64_value(const nlohmann::json& value) { return text_within(value, 64); }
std::optional<std::string> read_text80_value(const nlohmann::json& value) { return text_within(value, 80); }

CrashReports read_crash_reports_value(const nlohmann::json& value) {
    const auto text = folded_text(value);
    // Two cases end in Ask: a value that isn't text, and text that matches no word. So "Always" is
    // read as always, while "yes" and null both give Ask.
    return text ? from_word<CrashReports>(*text).value_or(CrashReports::Ask) : CrashReports::Ask;
}

InstallUpdates read_install_updates_value(const nlohmann::json& value) {
    // Compared with the folded spelling, because from_word would look for "onQuit" and never match
    // lower-cased text. An empty optional equals no string, so a value that isn't text gives Ask.
    return folded_text(value) == "onquit" ? InstallUpdates::OnQuit : InstallUpdates::Ask;
}

VideoFormat read_video_format_value(const nlohmann::json& value) {
    // Anything but "av1" in some mix of case, including a missing text, gives H.264.
    return folded_text(value) == "av1" ? VideoFormat::Av1 : VideoFormat::H264;
}

CloseAction read_close_action_value(const nlohmann::json& value) {
    // Needed before get_ref, which throws when the value isn't a string.
    if (!value.is_string()) return CloseAction::Ask;
    return parse_close_action(value.get_ref<const std::string&>()).value_or(CloseAction::Ask);
}

std::span<const std::string_view> config_keys() { return KEY_NAMES; }

namespace {

// The keys whose editor passes `pick`, in the table's order.
template <std::size_t N, typename Pick>
constexpr std::array<std::string_view, N> keys_where(Pick pick) {
    std::array<std::string_view, N> keys{};
    std::size_t n = 0;
    for (const Field& f : FIELDS)
        if (pick(f.editor)) keys.at(n++) = f.key;
    // A throw reached while evaluating a constant stops the build, so a wrong count can't get into
    // the program. This catches too few keys; one too many already fails in at() above.
    if (n != N) throw "the count doesn't match the field table";
    return keys;
}

}  // namespace

// The table's 51 rows split into 33 for the viewer, 1 for the route, 11 for the program and 6 for
// hand edits. Changing the editor of a row moves these counts.
constexpr std::array<std::string_view, 33> VIEWER_KEYS =
    keys_where<33>([](Editor e) { return e == Editor::viewer; });

// All 51 keys less the 6 edited by hand: port, encoder, ffmpegPath, maxWidth, windowTitle and
// windowClass.
constexpr std::array<std::string_view, 45> NEW_FILE_KEYS =
    keys_where<45>([](Editor e) { return e != Editor::hand; });

std::span<const std::string_view> settings_saved_keys() {
    // The 33 viewer keys plus clipsDir. The array is static because the returned span only refers
    // to it and must outlive the call.
    static constexpr auto keys =
        keys_where<34>([](Editor e) { return e == Editor::viewer || e == Editor::route; });
    return keys;
}

// An exact, case-sensitive search: "FPS" isn't found, and both readers then ignore it as an
// unknown key.
std::optional<std::size_t> Config::field_from_str(std::string_view key) {
    const auto* it = std::find(KEY_NAMES.begin(), KEY_NAMES.end(), key);
    if (it == KEY_NAMES.end()) return std::nullopt;
    return static_cast<std::size_t>(it - KEY_NAMES.begin());
}

// Neither parse nor from_value calls this, so a freshly read record may still be out of range.
void Config::clamp() {
    for (const Field& f : FIELDS) clamp_field(*this, f);
}

// The object doesn't keep the table's order, since nlohmann::json sorts members by key;
// write_pretty restores it.
Result<nlohmann::json> Config::to_value() const {
    Value obj = Value::object();
    for (const Field& f : FIELDS) {
        if (auto put = put_field(obj, *this, f); !put) return fail(put.error());
    }
    return obj;
}

// Takes the object form only, unlike parse. Missing keys keep their defaults and unknown ones are
// skipped, but one value of a wrong type under a strict rule rejects the whole record.
Result<Config> Config::from_value(const nlohmann::json& value) {
    if (!value.is_object()) return fail(invalid_type(value, "struct Config"));
    Config record;
    for (const auto& [key, member] : value.items()) {
        const auto index = field_from_str(key);
        if (!index) continue;
        if (auto read = read_field(record, FIELDS[*index], member); !read) return fail(read.error());
    }
    return record;
}

Result<Config> Config::parse(std::string_view text) {
    json::Reader reader(text);
    // The first value decides the form. Empty text is an error rather than a default record, so a
    // caller can tell an empty file from a usable one.
    auto kind = reader.peek();
    if (!kind) return fail(kind.error());
    Config record;
    Status read;
    if (*kind == json::Kind::object) {
        read = read_object_form(reader, record);
    } else if (*kind == json::Kind::array) {
        read = read_array_form(reader, record);
    } else if (*kind == json::Kind::end) {
        read = fail(reader.peek_error("EOF while parsing a value"));
    } else {
        read = fail(json::invalid_type(reader, "struct Config"));
    }
    if (!read) return fail(read.error());
    // Comes last, so an error inside the record is reported before one about what follows it.
    if (auto done = reader.finish(); !done) return fail(done.error());
    return record;
}

Result<std::string> Config::write_pretty() const {
    auto obj = to_value();
    if (!obj) return fail(obj.error());
    json::TextWriter writer(json::Layout::pretty);
    writer.begin_object();
    // Walks the table rather than the object, which gives the file its declared order.
    for (const Field& f : FIELDS) {
        const auto it = obj->find(f.key);
        // An unset key that put_field left out has no member here and gets no line in the file.
        if (it == obj->end()) continue;
        writer.key(f.key);
        writer.value(*it);
    }
    writer.end_object();
    return writer.take();
}

// Works on its own copy and returns it clamped, whether or not the override is set. A caller that
// saved the result would write the override into the settings as well.
Config apply_window_override(Config record) {
    record.clamp();
    auto title = platform::env_value(platform::EnvVar::window_title);
    // An empty or badly encoded value counts as no override and leaves both window settings alone.
    if (title && !title->empty() && text::valid_utf8(*title)) {
        record.window_title = std::move(*title);
        // The saved class belongs with the saved title, so it is cleared rather than combined with
        // the overriding one.
        record.window_class.clear();
    }
    return record;
}

}  // namespace tickreel::state
