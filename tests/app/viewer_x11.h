// The viewer's window as another X client sees it, for the tests that run the program on a private display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/x11.h"

namespace tickreel::testing {

// The viewer's top-level window, when one is shown.
std::optional<x11::WindowInfo> viewer_window(const std::string& display);

// How light `window` looks: the median, over a grid of its pixels, of each pixel's largest channel (0..255).
// None when it can't be read (it is unmapped or gone).
std::optional<int> window_lightness(const std::string& display, std::uint64_t window);

// What the window manager sends when the window's close button is clicked.
void send_delete_window(const std::string& display, std::uint64_t window);

}  // namespace tickreel::testing
