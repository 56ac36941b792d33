// Hotkey texts such as "Ctrl+Alt+R" read as shortcuts: a set of modifiers and exactly one key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tickreel::state {

struct Shortcut {
    enum Modifier : std::uint8_t { Ctrl = 1, Alt = 2, Shift = 4, Super = 8 };
    std::uint8_t modifiers = 0;
    std::string key;  // canonical name: "A".."Z", "0".."9", "F1".."F24", "Escape", "Space", ...

    bool has(Modifier m) const { return (modifiers & m) != 0; }
    bool operator==(const Shortcut&) const = default;
};

// Parts separated by "+", each trimmed and read without regard to letter case. Modifiers: Ctrl
// (Control), Alt (Option), Shift, Super (Cmd, Command). None when the text has no key, two keys,
// or a part that names nothing.
std::optional<Shortcut> parse_shortcut(std::string_view text);

// The canonical name of every key a shortcut may have, each once.
std::vector<std::string> shortcut_key_names();

// The function key's number (1..24) when the key is one, else 0.
int function_key_number(const Shortcut& shortcut);

}  // namespace tickreel::state
