/*
 * Turns hotkey text into a modifier mask and one canonical key name, so that different spellings
 * compare equal. The text is cut at each plus sign, and every part is trimmed, lower-cased and
 * looked up as a modifier first, then as a key. The key table serves both the parsing and the list
 * of names, so a row added there reaches both.
 */
#include "state/settings/shortcut.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>
#include <utility>

#include "base/text.h"

namespace tickreel::state {

namespace {

struct Name {
    std::string_view typed;  // lower case
    std::string_view canonical;
};

constexpr std::array<Name, 8> MODIFIER_NAMES{{
    {"ctrl", "Ctrl"},
    {"control", "Ctrl"},
    {"alt", "Alt"},
    {"option", "Alt"},
    {"shift", "Shift"},
    {"super", "Super"},
    {"cmd", "Super"},
    {"command", "Super"},
}};

// The size must match the rows: a larger one would leave entries with empty names, which the list
// of key names would then include. The plus key has no symbol here because that character
// separates the parts.
constexpr std::array<Name, 49> KEY_NAMES{{
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"space", "Space"},
    {"enter", "Enter"},
    {"return", "Enter"},
    {"tab", "Tab"},
    {"backspace", "Backspace"},
    {"delete", "Delete"},
    {"del", "Delete"},
    {"insert", "Insert"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "PageUp"},
    {"pagedown", "PageDown"},
    {"up", "Up"},
    {"arrowup", "Up"},
    {"down", "Down"},
    {"arrowdown", "Down"},
    {"left", "Left"},
    {"arrowleft", "Left"},
    {"right", "Right"},
    {"arrowright", "Right"},
    {"printscreen", "PrintScreen"},
    {"scrolllock", "ScrollLock"},
    {"pause", "Pause"},
    {"numlock", "NumLock"},
    {"capslock", "CapsLock"},
    {"-", "Minus"},
    {"minus", "Minus"},
    {"=", "Equal"},
    {"equal", "Equal"},
    {",", "Comma"},
    {"comma", "Comma"},
    {".", "Period"},
    {"period", "Period"},
    {"/", "Slash"},
    {"slash", "Slash"},
    {";", "Semicolon"},
    {"semicolon", "Semicolon"},
    {"'", "Quote"},
    {"quote", "Quote"},
    {"[", "BracketLeft"},
    {"bracketleft", "BracketLeft"},
    {"]", "BracketRight"},
    {"bracketright", "BracketRight"},
    {"\\", "Backslash"},
    {"backslash", "Backslash"},
    {"`", "Backquote"},
    {"backquote", "Backquote"},
}};

// The view returned refers to the table's literals, so it stays valid after `typed` is gone.
std::optional<std::string_view> lookup(std::span<const Name> names, std::string_view typed) {
    for (const Name& n : names) {
        if (n.typed == typed) return n.canonical;
    }
    return std::nullopt;
}

std::optional<int> number_after(std::string_view text, std::string_view prefix) {
    if (!text.starts_with(prefix) || text.size() == prefix.size()) return std::nullopt;
    const std::string_view digits = text.substr(prefix.size());
    // "f05" is not taken as another spelling of F5.
    if (digits.front() == '0') return std::nullopt;
    int n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Parsing stops at the first character that is no digit, so "f5x" is caught by the end check
    // and a number too large for int by the error code.
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

std::optional<std::string> key_name(std::string_view typed) {
    if (typed.size() == 1 && ((typed[0] >= 'a' && typed[0] <= 'z') || (typed[0] >= '0' && typed[0] <= '9'))) {
        return std::string(1, static_cast<char>(typed[0] >= 'a' ? typed[0] - 'a' + 'A' : typed[0]));
    }
    if (const auto f = number_after(typed, "f"); f && *f >= 1 && *f <= 24) return "F" + std::to_string(*f);
    if (const auto d = number_after(typed, "digit"); d && *d <= 9) return std::to_string(*d);
    // Exactly one character is left after the prefix, so the call goes one level deep: "keya"
    // becomes "a" and then "A".
    if (typed.starts_with("key") && typed.size() == 4) return key_name(typed.substr(3));
    if (auto named = lookup(KEY_NAMES, typed)) return std::string(*named);
    return std::nullopt;
}

// Whatever is not matched counts as Super, so a new canonical modifier in the table needs its own
// branch here.
std::uint8_t modifier_bit(std::string_view canonical) {
    if (canonical == "Ctrl") return Shortcut::Ctrl;
    if (canonical == "Alt") return Shortcut::Alt;
    if (canonical == "Shift") return Shortcut::Shift;
    return Shortcut::Super;
}

}  // namespace

std::optional<Shortcut> parse_shortcut(std::string_view text) {
    Shortcut shortcut;
    bool have_key = false;
    std::size_t start = 0;
    // The bound includes the size so that "Ctrl+" gets a last, empty part and is refused, as is
    // empty text. For "Ctrl+R" the start goes 0, 5, 7, and 7 is past the size of 6.
    while (start <= text.size()) {
        const std::size_t plus = std::min(text.find('+', start), text.size());
        const std::string typed = text::ascii_lower(text::trim(text.substr(start, plus - start)));
        start = plus + 1;
        if (typed.empty()) return std::nullopt;
        if (const auto modifier = lookup(MODIFIER_NAMES, typed)) {
            // Naming a modifier twice, as in "Ctrl+Control+R", sets the same bit again and is
            // accepted.
            shortcut.modifiers |= modifier_bit(*modifier);
            continue;
        }
        auto key = key_name(typed);
        if (!key || have_key) return std::nullopt;
        shortcut.key = std::move(*key);
        have_key = true;
    }
    if (!have_key) return std::nullopt;
    return shortcut;
}

std::vector<std::string> shortcut_key_names() {
    std::vector<std::string> names;
    for (char c = 'A'; c <= 'Z'; ++c) names.emplace_back(1, c);
    for (char c = '0'; c <= '9'; ++c) names.emplace_back(1, c);
    for (int f = 1; f <= 24; ++f) names.push_back("F" + std::to_string(f));
    for (const Name& n : KEY_NAMES) {
        // Several spellings share a canonical name; only the first adds it.
        if (std::find(names.begin(), names.end(), n.canonical) == names.end()) names.emplace_back(n.canonical);
    }
    return names;
}

// The capital prefix relies on a canonical key. "F12" gives 12, while the letter key "F" has no
// digits after it and gives 0.
int function_key_number(const Shortcut& shortcut) {
    const auto n = number_after(shortcut.key, "F");
    return n && *n <= 24 ? *n : 0;
}

}  // namespace tickreel::state
