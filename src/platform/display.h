// The X display the program records from and shows its window on. It is decided once at start, from
// the environment and the command line, and handed to whoever needs it.
#pragma once

#include <string>

namespace tickreel::platform {

struct Display {
    std::string name;      // as $DISPLAY gives it; empty: there is none
    bool headless = true;  // no window, tray or hotkeys: no display, or --headless

    bool has_x() const { return !name.empty(); }
};

// $DISPLAY when set and not empty. `force_headless` (--headless) keeps the window, tray and hotkeys
// away even where a display is; recording still uses the display.
Display display_at_start(bool force_headless);

}  // namespace tickreel::platform
