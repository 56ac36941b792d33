// The desktop's windowed side: GTK, the viewer's web view, the tray indicator, the hotkeys' key grabs and
// the clipboard. It is built as a module of its own (every *_gtk.cpp) that the program carries inside
// itself and loads only when there is a display to show it on, so a run without one maps none of those
// libraries. Everything here runs on the main loop, except the clipboard, which goes there itself.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/tray.h"
#include "app/viewer_window.h"
#include "base/error.h"

namespace tickreel::main {

class Desktop {
public:
    virtual ~Desktop() = default;

    // Builds the window and starts loading the page.
    virtual std::unique_ptr<ViewerWindow> open_viewer(ViewerSetup setup) = 0;
    // Builds the indicator with the menu's entries; `chosen` gets the id of each entry chosen. Fails when the
    // desktop has nowhere to show it (no session bus for the indicator to speak on).
    virtual Result<std::unique_ptr<Tray>> build_tray(const std::vector<tray::MenuEntry>& entries,
                                             std::function<void(const std::string&)> chosen) = 0;
    // Grabs the keys of a GTK accelerator ("<Ctrl><Alt>r") for the rest of the program; `pressed` is called
    // on the main loop when they go down. Fails when the keyboard has no such key or another program
    // already has them.
    virtual Status grab_keys(const std::string& accelerator, std::function<void()> pressed) = 0;
    // Puts `text` on the clipboard. Callable from any thread; it waits for the main loop to have done it.
    virtual Status copy_to_clipboard(const std::string& text) = 0;
    // Shows `text` in a small window of its own, titled as the program, and returns once the player has
    // closed it. On the main thread only.
    virtual void show_message(const std::string& text) = 0;
};

// The module's one entry point: starts GTK on the display named by $DISPLAY and gives the desktop, or
// nothing when GTK can't have the display.
using OpenDesktop = Desktop* (*)();
inline constexpr const char* kOpenDesktopEntry = "tickreel_open_desktop";

// Loads the module and opens the desktop; the reason when there is none.
Result<std::unique_ptr<Desktop>> load_desktop();

}  // namespace tickreel::main
