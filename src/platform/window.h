// Finding the game window among the desktop's top-level windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/x11.h"

namespace tickreel::window {

struct GameWindow {
    std::string title;
    std::uint64_t handle = 0;        // the X window id
    std::uint32_t client_width = 0;  // 0 when not positive
    std::uint32_t client_height = 0;
    bool minimized = false;
    // The part of the client area on the screen, in its own coordinates (empty when none of it is); none
    // when all of it is, or nobody asked.
    std::optional<x11::Rect> on_screen;
};

// One top-level window as the desktop describes it.
struct Candidate {
    std::uint64_t handle = 0;
    std::string title;
    std::string wm_class;
    bool visible = false;  // shown, or minimized (a minimized window still counts as open)
    bool minimized = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The first window, in the desktop's order, that is visible, whose title starts with `title` but not
// with "RuneLite Launcher", and whose class equals `wm_class` exactly when `wm_class` is not empty.
std::optional<GameWindow> pick_game_window(const std::vector<Candidate>& windows, std::string_view title,
                                           std::string_view wm_class);

// The part of a window of the given client size that is on the screen, when not all of it is (empty when
// none of it is); none when all of it is, or the window is gone.
std::optional<x11::Rect> part_on_screen(x11::Connection& connection, std::uint64_t window, std::uint32_t width,
                                        std::uint32_t height);

// The same choice among the client windows of the X display `display_name`, with the part of it that is on
// the screen. None when no window matches or there is no display.
std::optional<GameWindow> find_game_window(const std::string& display_name, std::string_view title,
                                           std::string_view wm_class);

}  // namespace tickreel::window
