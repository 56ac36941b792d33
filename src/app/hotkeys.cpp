#include "app/hotkeys.h"

#include <array>

#include <fmt/format.h>

#include "base/text.h"
#include "state/log.h"
#include "state/shortcut.h"

namespace tickreel::main {

namespace {

struct Hotkey {
    std::string state::Config::*text;
    std::function<void()> HotkeyHandlers::*handler;
    const char* failure;
    std::atomic<bool> state::AppState::*ok;
};

const std::array<Hotkey, 3> kHotkeys{{
    {&state::Config::hotkey, &HotkeyHandlers::open_replay, "Couldn't register hotkey {}: {}",
     &state::AppState::hotkey_ok},
    {&state::Config::bookmark_hotkey, &HotkeyHandlers::mark, "Couldn't register the Mark this moment hotkey {}: {}",
     &state::AppState::bookmark_hotkey_ok},
    {&state::Config::clip_hotkey, &HotkeyHandlers::save_last, "Couldn't register the Save last hotkey {}: {}",
     &state::AppState::clip_hotkey_ok},
}};

std::string key_name(const std::string& key) {
    if (key.size() == 1) return text::ascii_lower(key);
    if (key == "Space") return "space";
    return key;
}

// Empty on success, else why the hotkey can't be had.
std::string bind(Desktop& desktop, const std::string& text, const std::function<void()>& handler) {
    const auto accel = accelerator(text);
    if (!accel) return "it isn't a shortcut";
    if (desktop.grab_keys(*accel, handler)) return {};
    return "another program already uses it";
}

}  // namespace

std::optional<std::string> accelerator(std::string_view hotkey) {
    const auto shortcut = state::parse_shortcut(hotkey);
    if (!shortcut) return std::nullopt;
    std::string out;
    if (shortcut->has(state::Shortcut::Ctrl)) out += "<Ctrl>";
    if (shortcut->has(state::Shortcut::Alt)) out += "<Alt>";
    if (shortcut->has(state::Shortcut::Shift)) out += "<Shift>";
    if (shortcut->has(state::Shortcut::Super)) out += "<Super>";
    return out + key_name(shortcut->key);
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
