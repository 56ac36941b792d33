#include "app/viewer_x11.h"

#include <gtest/gtest.h>

// Xlib last: its macros (Status, None) would break the program's headers.
#include <X11/Xlib.h>

namespace tickreel::testing {

std::optional<x11::WindowInfo> viewer_window(const std::string& display) {
    auto x = x11::Connection::open(display);
    if (!x) return std::nullopt;
    for (auto id : (*x)->client_windows()) {
        auto info = (*x)->describe(id);
        if (info && info->title == "Tickreel" && info->mapped) return info;
    }
    return std::nullopt;
}

void send_delete_window(const std::string& display, std::uint64_t window) {
    Display* dpy = XOpenDisplay(display.c_str());
    ASSERT_NE(dpy, nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, window, False, NoEventMask, &event);
    XCloseDisplay(dpy);
}

}  // namespace tickreel::testing
