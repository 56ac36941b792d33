/*
 * Turns the configured shortcut texts into key grabs. register_hotkeys walks one table whose rows
 * tie a setting to its handler, log text and state flag; bind rewrites the text as a GTK
 * accelerator and asks the desktop for the keys. The reason bind gives, empty on success, decides
 * both the flag and whether a line is logged.
 */
#include "app/hotkeys.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "state/core/log.h"
#include "state/settings/shortcut.h"

namespace tickreel::main {

namespace {

// One row of the table, as pointers to members, so the same loop can pick the setting, handler and
// flag out of the objects it is given.
struct Hotkey {
    std::string state::Config::*text;
    std::function<void()> HotkeyHandlers::*handler;
    const char* failure;
    std::atomic<bool> state::AppState::*ok;
};

// Each failure text takes the shortcut first and the reason second. It is used as a runtime
// format, so a wrong placeholder shows up only when a grab fails.
const std::array<Hotkey, 3> kHotkeys{{
    {&state::Config::hotkey, &HotkeyHandlers::open_replay, "Couldn't register hotkey {}: {}",
     &state::AppState::hotkey_ok},
    {&state::Config::bookmark_hotkey, &HotkeyHandlers::mark, "Couldn't register the Mark this moment hotkey {}: {}",
     &state::AppState::bookmark_hotkey_ok},
    {&state::Config::clip_hotkey, &HotkeyHandlers::save_last, "Couldn't register the Save last hotkey {}: {}",
     &state::AppState::clip_hotkey_ok},
}};

// The X keysym names of the keys a shortcut names in words; letters, digits and F-keys need none.
constexpr std::array<std::pair<std::string_view, std::string_view>, 31> kKeysyms{{
    {"Escape", "Escape"},
    {"Space", "space"},
    {"Enter", "Return"},
    {"Tab", "Tab"},
    {"Backspace", "BackSpace"},
    {"Delete", "Delete"},
    {"Insert", "Insert"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "Page_Up"},
    {"PageDown", "Page_Down"},
    {"Up", "Up"},
    {"Down", "Down"},
    {"Left", "Left"},
    {"Right", "Right"},
    {"PrintScreen", "Print"},
    {"ScrollLock", "Scroll_Lock"},
    {"Pause", "Pause"},
    {"NumLock", "Num_Lock"},
    {"CapsLock", "Caps_Lock"},
    {"Minus", "minus"},
    {"Equal", "equal"},
    {"Comma", "comma"},
    {"Period", "period"},
    {"Slash", "slash"},
    {"Semicolon", "semicolon"},
    {"Quote", "apostrophe"},
    {"BracketLeft", "bracketleft"},
    {"BracketRight", "bracketright"},
    {"Backslash", "backslash"},
    {"Backquote", "grave"},
}};

std::string keysym(const std::string& key) {
    // One character is lowered, so "R" gives "r"; "PageUp" gives "Page_Up" from the table; "F5"
    // fits neither case and passes unchanged.
    if (key.size() == 1) return text::ascii_lower(key);
    for (const auto& [name, sym] : kKeysyms) {
        if (name == key) return std::string(sym);
    }
    return key;  // F1..F24
}

// Empty on success, else why the hotkey can't be had.
std::string bind(Desktop& desktop, const std::string& text, const std::function<void()>& handler) {
    const auto accel = accelerator(text);
    if (!accel) return "it isn't a shortcut";
    // grab_keys takes the handler by value, so the desktop gets its own copy and the caller's
    // HotkeyHandlers may go afterwards.
    auto grabbed = desktop.grab_keys(*accel, handler);
    return grabbed ? std::string() : error_text(grabbed.error());
}

}  // namespace

std::optional<std::string> accelerator(std::string_view hotkey) {
    const auto shortcut = state::parse_shortcut(hotkey);
    if (!shortcut) return std::nullopt;
    // Modifiers are written in this fixed order, ahead of the key: Shift and Ctrl with PageUp give
    // Ctrl, Shift, then Page_Up.
    std::string out;
    if (shortcut->has(state::Shortcut::Ctrl)) out += "<Ctrl>";
    if (shortcut->has(state::Shortcut::Alt)) out += "<Alt>";
    if (shortcut->has(state::Shortcut::Shift)) out += "<Shift>";
    if (shortcut->has(state::Shortcut::Super)) out += "<Super>";
    return out + keysym(shortcut->key);
}

void register_hotkeys(state::AppState& state, const HotkeyHandlers& handlers, Desktop& desktop) {
    for (const auto& hotkey : kHotkeys) {
        const auto& text = state.startup_settings.*(hotkey.text);
        const auto why = bind(desktop, text, handlers.*(hotkey.handler));
        (state.*(hotkey.ok)).store(why.empty());
        if (!why.empty()) state::write_log_line(fmt::format(fmt::runtime(hotkey.failure), text, why));
    }
}

}  // namespace tickreel::main
