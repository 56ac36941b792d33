/*
 * Turns the settings record into the JSON object the viewer shows, and turns a change sent back
 * into a complete new record. A change passes through fixed stages: its choice members are
 * checked, its members are laid over the current record's JSON, the result is read back as a
 * record, the three hotkeys are checked, and the numbers are clamped. The first stage that fails
 * ends the work with one sentence for the user. The code works on copies, so a refused change
 * leaves the current record untouched.
 */
#include "state/settings/settings_exchange.h"

#include <fmt/format.h>

#include "base/text.h"
#include "json/writer.h"

namespace tickreel::state {

namespace {

using json::Value;

// Ctrl+Alt+F1..F12 switch virtual terminals: the X server never hands them to the program.
bool switches_console(const Shortcut& s) {
    // Shift and Super aren't looked at, so Ctrl+Alt+Shift+F5 counts as a console switch too.
    const int f = function_key_number(s);
    return s.has(Shortcut::Ctrl) && s.has(Shortcut::Alt) && f >= 1 && f <= 12;
}

bool is_reserved(const Shortcut& s) {
    for (std::string_view text : RESERVED_SHORTCUTS) {
        // Compares parsed shortcuts rather than texts, so the spelling of the hotkey doesn't
        // matter.
        if (parse_shortcut(text) == s) return true;
    }
    return false;
}

// The checks on a change's choice members before anything is merged: each words the problem its way.
struct ChoiceCheck {
    std::string_view key;
    std::string_view sentence;  // {} is the member's value as compact JSON
    bool (*accepts)(const Value&);
};

// None for anything but a string; " Tray " becomes "tray".
std::optional<std::string> folded(const Value& v) {
    if (!v.is_string()) return std::nullopt;
    return text::ascii_lower(text::trim(v.get_ref<const std::string&>()));
}

// The words must be given in lower case, because the member is folded before the comparison:
// "onQuit" is listed as "onquit".
bool one_of(const Value& v, std::initializer_list<std::string_view> words) {
    const auto text = folded(v);
    return text && std::find(words.begin(), words.end(), *text) != words.end();
}

bool mic_device_ok(const Value& v) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    const std::string_view trimmed = text::trim(v.get_ref<const std::string&>());
    // The limit counts Unicode scalar values after trimming, not bytes.
    return text::count_scalars(trimmed) <= 512 && !text::has_control_char(trimmed);
}

const std::array<ChoiceCheck, 5> CHOICE_CHECKS{{
    {"closeAction", "Invalid setting: closeAction is \"ask\", \"tray\" or \"quit\", not {}",
     [](const Value& v) {
         return one_of(v, {"ask", "tray", "quit"});
     }},
    {"installUpdates", "Invalid setting: installUpdates is \"onQuit\" or \"ask\", not {}",
     [](const Value& v) {
         return one_of(v, {"ask", "onquit"});
     }},
    {"crashReports", "Invalid setting: crashReports is \"ask\", \"always\" or \"never\", not {}",
     [](const Value& v) {
         return one_of(v, {"ask", "always", "never"});
     }},
    {"videoFormat", "Invalid setting: videoFormat is \"h264\" or \"av1\", not {}",
     [](const Value& v) {
         return one_of(v, {"h264", "av1"});
     }},
    {"micDevice", "Invalid setting: micDevice is a microphone's id, or null for the System default", mic_device_ok},
}};

Status check_choices(const Value& change) {
    for (const ChoiceCheck& check : CHOICE_CHECKS) {
        const auto it = change.find(check.key);
        // A change may name only some settings, so an absent member passes. A null member is still
        // checked: micDevice accepts it, the word choices refuse it.
        if (it == change.end() || check.accepts(*it)) continue;
        // The sentence comes from the table at run time, hence fmt::runtime; one without {} simply
        // ignores the value.
        return fail(fmt::format(fmt::runtime(check.sentence), json::dump(*it)));
    }
    return {};
}

// Trims the stored text and checks it.
Result<Shortcut> trimmed_hotkey(std::string& text, std::string_view example) {
    text = std::string(text::trim(text));
    return check_hotkey(text, example);
}

// Trims the three texts inside the record, so the stored hotkeys are the trimmed ones.
Status check_hotkeys(Config& record) {
    auto open = trimmed_hotkey(record.hotkey, "Ctrl+Alt+R");
    if (!open) return fail(open.error());
    auto mark = trimmed_hotkey(record.bookmark_hotkey, "Ctrl+Alt+B");
    if (!mark) return fail(mark.error());
    if (*open == *mark) {
        return fail(fmt::format("\"{}\" can't both open the replay and mark a moment; pick two different hotkeys",
                                record.bookmark_hotkey));
    }
    auto clip = trimmed_hotkey(record.clip_hotkey, "Ctrl+Alt+S");
    if (!clip) return fail(clip.error());
    if (*clip == *open || *clip == *mark) {
        // Open and mark are known to differ here, so the clip hotkey equals exactly one of them.
        return fail(fmt::format("\"{}\" can't both save a clip and {}; pick different hotkeys", record.clip_hotkey,
                                *clip == *open ? "open the replay" : "mark a moment"));
    }
    return {};
}

}  // namespace

const std::array<std::string_view, 11> RESERVED_SHORTCUTS = {
    "Alt+F4", "Alt+Tab", "Alt+Escape", "Ctrl+Escape", "Ctrl+Shift+Escape", "Ctrl+Alt+Delete", "Ctrl+A",
    "Ctrl+C", "Ctrl+V",  "Ctrl+X",     "Ctrl+Z",
};

nlohmann::json viewer_settings(const Config& record) {
    const auto whole = record.to_value();
    Value out = Value::object();
    for (std::string_view key : VIEWER_KEYS) {
        const std::string name(key);
        // An optional setting that is unset has no member in the record's JSON; the viewer gets
        // null for it.
        out[name] = whole && whole->contains(name) ? (*whole)[name] : Value(nullptr);
    }
    return out;
}

Result<Shortcut> check_hotkey(std::string_view text, std::string_view example) {
    const auto shortcut = parse_shortcut(text);
    if (!shortcut) {
        return fail(fmt::format("\"{}\" isn't a shortcut the app can register (try something like {})", text, example));
    }
    const int f = function_key_number(*shortcut);
    // F13 to F24 may be used without a modifier. "Shift+F5" is refused below, since Shift alone
    // doesn't count as one.
    const bool stands_alone = f >= 13 && f <= 24;
    if (!stands_alone && !shortcut->has(Shortcut::Ctrl) && !shortcut->has(Shortcut::Alt) &&
        !shortcut->has(Shortcut::Super)) {
        return fail(fmt::format("\"{}\" would stop that key working in other programs; add Ctrl or Alt (like {})", text,
                                example));
    }
    if (switches_console(*shortcut)) {
        return fail(fmt::format("\"{}\" switches to a text console on Linux; pick another (like {})", text, example));
    }
    if (is_reserved(*shortcut)) {
        return fail(
            fmt::format("\"{}\" is a desktop shortcut other programs need; pick another (like {})", text, example));
    }
    return *shortcut;
}

Result<Config> apply_settings_json(const Config& current, const nlohmann::json& change) {
    if (!change.is_object()) return fail("Expected a settings object");
    if (auto checked = check_choices(change); !checked) return fail(checked.error());
    auto merged = current.to_value();
    if (!merged) return fail(merged.error());
    // Only viewer keys are taken over; other members of the change are ignored, and keys it
    // doesn't name keep their current values.
    for (std::string_view key : VIEWER_KEYS) {
        const auto it = change.find(key);
        if (it != change.end()) (*merged)[std::string(key)] = *it;
    }
    auto record = Config::from_value(*merged);
    if (!record) return fail("Invalid setting: " + record.error().message);
    // All three hotkeys are checked, changed or not, because a new one may clash with one that was
    // kept.
    if (auto hotkeys = check_hotkeys(*record); !hotkeys) return fail(hotkeys.error());
    // from_value doesn't clamp, so out-of-range numbers are brought into range here instead of
    // being refused.
    record->clamp();
    return record;
}

}  // namespace tickreel::state
