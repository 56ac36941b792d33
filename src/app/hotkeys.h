// The three global hotkeys, grabbed through the desktop once at start.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/desktop.h"
#include "state/app_state.h"

namespace tickreel::main {

struct HotkeyHandlers {
    std::function<void()> open_replay;
    std::function<void()> mark;
    std::function<void()> save_last;
};

// Registers the start-up settings' three hotkeys, in order, each with its handler (called on the main
// loop when its keys go down). One that can't be had is logged, its flag in the state stays false, and
// the others are still registered.
void register_hotkeys(state::AppState& state, const HotkeyHandlers& handlers, Desktop& desktop);

// A hotkey text such as "Ctrl+Alt+R" as GTK writes accelerators ("<Ctrl><Alt>r"); none when it isn't one.
std::optional<std::string> accelerator(std::string_view hotkey);

}  // namespace tickreel::main
