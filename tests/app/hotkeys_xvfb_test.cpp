// Every key a hotkey text may name is grabbed on the X server as that very key.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <map>

#include "app/desktop.h"
#include "app/hotkeys.h"
#include "capture/peers.h"
#include "state/settings/shortcut.h"

// Xlib last: its macros (Status, None) would break the program's headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace tickreel::testing {
namespace {

// The keys that a shortcut names in words, as X calls them.
const std::map<std::string, KeySym> kNamedKeys = {
    {"Escape", XK_Escape},
    {"Space", XK_space},
    {"Enter", XK_Return},
    {"Tab", XK_Tab},
    {"Backspace", XK_BackSpace},
    {"Delete", XK_Delete},
    {"Insert", XK_Insert},
    {"Home", XK_Home},
    {"End", XK_End},
    {"PageUp", XK_Page_Up},
    {"PageDown", XK_Page_Down},
    {"Up", XK_Up},
    {"Down", XK_Down},
    {"Left", XK_Left},
    {"Right", XK_Right},
    {"PrintScreen", XK_Print},
    {"ScrollLock", XK_Scroll_Lock},
    {"Pause", XK_Pause},
    {"NumLock", XK_Num_Lock},
    {"CapsLock", XK_Caps_Lock},
    {"Minus", XK_minus},
    {"Equal", XK_equal},
    {"Comma", XK_comma},
    {"Period", XK_period},
    {"Slash", XK_slash},
    {"Semicolon", XK_semicolon},
    {"Quote", XK_apostrophe},
    {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright},
    {"Backslash", XK_backslash},
    {"Backquote", XK_grave},
};

KeySym expected_keysym(const std::string& name) {
    if (auto named = kNamedKeys.find(name); named != kNamedKeys.end()) return named->second;
    // Letters, digits and F-keys are their own keysym names (letters in lower case).
    std::string sym = name;
    if (sym.size() == 1) sym[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(sym[0])));
    return XStringToKeysym(sym.c_str());
}

bool refused = false;
int note_refusal(Display*, XErrorEvent* event) {
    if (event->error_code == BadAccess) refused = true;
    return 0;
}

// Whether another client is refused Ctrl+Alt and this key because a grab already holds them.
bool held_by_another(Display* dpy, KeySym key) {
    refused = false;
    auto* old = XSetErrorHandler(note_refusal);
    const auto code = XKeysymToKeycode(dpy, key);
    XGrabKey(dpy, code, ControlMask | Mod1Mask, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
    XSync(dpy, False);
    if (!refused) XUngrabKey(dpy, code, ControlMask | Mod1Mask, DefaultRootWindow(dpy));
    XSync(dpy, False);
    XSetErrorHandler(old);
    return refused;
}

TEST(HotkeyKeys, EveryKeyAHotkeyTextMayNameIsGrabbedAsThatKey) {
    Xvfb xvfb;
    auto desktop = main::load_desktop();
    ASSERT_TRUE(desktop) << desktop.error().message;
    // GTK's display outlives the desktop; left open on this Xvfb, the next main loop of the test process
    // would read the dead connection, and Xlib ends the process.
    std::shared_ptr<void> close_display(nullptr, [](void*) { gdk_display_close(gdk_display_get_default()); });
    Display* other = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(other, nullptr);
    for (const auto& name : state::shortcut_key_names()) {
        SCOPED_TRACE(name);
        const auto key = expected_keysym(name);
        ASSERT_NE(key, NoSymbol) << "no X key is known for it";
        const auto accelerator = main::accelerator("Ctrl+Alt+" + name);
        ASSERT_TRUE(accelerator);
        const auto grabbed = (*desktop)->grab_keys(*accelerator, [] {});
        if (XKeysymToKeycode(other, key) == 0) {
            // A layout without the key (many have no F13 to F24) is told as such, not blamed on another program.
            ASSERT_FALSE(grabbed) << *accelerator;
            EXPECT_EQ(grabbed.error().message, "the keyboard has no such key");
            continue;
        }
        EXPECT_TRUE(grabbed) << *accelerator << ": " << (grabbed ? "" : grabbed.error().message);
        EXPECT_TRUE(held_by_another(other, key)) << *accelerator;
    }
    XCloseDisplay(other);
}

}  // namespace
}  // namespace tickreel::testing
