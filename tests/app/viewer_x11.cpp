/*
 * Looks at the program's windows, and closes them, as a separate X client would, using nothing but
 * the display's name and a window's id. Most functions open a connection for a single question and
 * close it before they return, so no state is carried between calls apart from the error flag,
 * which window_lightness clears for itself. An unreadable window or a display that can't be opened
 * gives an empty answer, or 0 for the popup count.
 */
#include "app/viewer_x11.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

// Xlib last: its macros (Status, None) would break the program's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tickreel::testing {

std::optional<x11::WindowInfo> viewer_window(const std::string& display) {
    auto x = x11::Connection::open(display);
    if (!x) return std::nullopt;
    // A window can go between the listing and its description, so `info` is tested before it is
    // used.
    for (auto id : (*x)->client_windows()) {
        auto info = (*x)->describe(id);
        if (info && info->title == "Tickreel" && info->mapped) return info;
    }
    return std::nullopt;
}

namespace {

// A window that goes while it is read is an answer, not a reason to end the test program.
bool read_failed = false;
// Xlib's default handler ends the process on such an error. Xlib ignores the value returned here.
int note_failure(Display*, XErrorEvent*) {
    read_failed = true;
    return 0;
}

int largest_channel(XImage* image, int x, int y) {
    const unsigned long pixel = XGetPixel(image, x, y);
    // The inner expression leaves the mask's lowest bit, and dividing by it shifts the channel
    // down. For mask 0xF800 that bit is 0x0800 and the highest value is 31, so 16 becomes 16 * 255
    // / 31 = 131. A mask of 0 would divide by zero.
    const auto channel = [&](unsigned long mask) {
        if (mask == 0) return 0;
        const auto shifted = (pixel & mask) / (mask & ~(mask << 1));
        return static_cast<int>(shifted * 255 / (mask / (mask & ~(mask << 1))));
    };
    return std::max({channel(image->red_mask), channel(image->green_mask), channel(image->blue_mask)});
}

}  // namespace

std::optional<int> window_lightness(const std::string& display, std::uint64_t window) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return std::nullopt;
    read_failed = false;
    // The handler belongs to the whole process, so the earlier one is put back as soon as the
    // reading is done.
    auto* before = XSetErrorHandler(note_failure);
    XWindowAttributes attributes{};
    XImage* image = nullptr;
    if (XGetWindowAttributes(dpy, window, &attributes) && attributes.map_state == IsViewable)
        image = XGetImage(dpy, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    // Waits until the server has handled every request, so a late error still meets our handler
    // and not the restored one.
    XSync(dpy, False);
    XSetErrorHandler(before);
    std::optional<int> lightness;
    if (image && !read_failed) {
        constexpr int kGrid = 12;
        std::vector<int> seen;
        // Takes the centre of each of 12 by 12 cells: at a width of 1200, x runs from 50 to 1150
        // and never touches the border.
        for (int row = 0; row < kGrid; ++row)
            for (int column = 0; column < kGrid; ++column)
                seen.push_back(largest_channel(image, (2 * column + 1) * image->width / (2 * kGrid),
                                               (2 * row + 1) * image->height / (2 * kGrid)));
        // Of the 144 values this puts number 72, counted from 0, in its place: the upper of the
        // two middle ones.
        std::nth_element(seen.begin(), seen.begin() + seen.size() / 2, seen.end());
        lightness = seen[seen.size() / 2];
    }
    if (image) XDestroyImage(image);
    XCloseDisplay(dpy);
    return lightness;
}

std::optional<std::pair<unsigned long, unsigned long>> icon_size(const std::string& display, std::uint64_t window) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return std::nullopt;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<std::pair<unsigned long, unsigned long>> size;
    const Atom icon = XInternAtom(dpy, "_NET_WM_ICON", False);
    // Asks for the first two 32-bit items only, which are the width and height that precede the
    // pixels.
    if (XGetWindowProperty(dpy, window, icon, 0, 2, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32 && count == 2) {
        // Xlib hands over format 32 data as an array of long, 8 bytes each on 64-bit Linux, so
        // reading it as 32-bit integers would give wrong numbers.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        size = std::pair{values[0], values[1]};
    }
    if (data) XFree(data);
    XCloseDisplay(dpy);
    return size;
}

int popups_shown(const std::string& display) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return 0;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    int shown = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            // Only direct children of the root are looked at, where windows that bypass the window
            // manager stay, as it doesn't put them in a frame.
            if (XGetWindowAttributes(dpy, children[i], &attributes) && attributes.override_redirect &&
                attributes.map_state == IsViewable)
                ++shown;
        }
        if (children) XFree(children);
    }
    XCloseDisplay(dpy);
    return shown;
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
    // With an empty event mask the server sends the event to the client that created the window.
    // Closing the display below flushes it out.
    XSendEvent(dpy, window, False, NoEventMask, &event);
    XCloseDisplay(dpy);
}

}  // namespace tickreel::testing
