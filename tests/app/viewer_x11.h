// The viewer's window as another X client sees it, for the tests that run the program on a private display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/x11.h"

namespace tickreel::testing {

// The viewer's top-level window, when one is shown.
std::optional<x11::WindowInfo> viewer_window(const std::string& display);

// How light `window` looks: the median, over a grid of its pixels, of each pixel's largest channel (0..255).
// None when it can't be read (it is unmapped or gone).
std::optional<int> window_lightness(const std::string& display, std::uint64_t window);

// The width and height of the first picture of the window's icon (_NET_WM_ICON); none when it has none.
std::optional<std::pair<unsigned long, unsigned long>> icon_size(const std::string& display, std::uint64_t window);

// How many windows that bypass the window manager (menus, tooltips) are shown on the display.
int popups_shown(const std::string& display);

// What the window manager sends when the window's close button is clicked.
void send_delete_window(const std::string& display, std::uint64_t window);

}  // namespace tickreel::testing
