// Other programs' top-level windows on the X display, without exposing Xlib to the rest of the program.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tickreel::x11 {

// What the program needs to know about one top-level (client) window.
struct WindowInfo {
    std::uint64_t id = 0;     // the X window id (XID)
    std::string title;        // _NET_WM_NAME, else WM_NAME; empty when it has none
    std::string wm_class;     // the class part of WM_CLASS; empty when it has none
    bool mapped = false;      // IsViewable
    bool minimized = false;   // _NET_WM_STATE_HIDDEN, or WM_STATE iconic
    std::uint32_t width = 0;  // client area, 0 when not positive
    std::uint32_t height = 0;
};

// A window's place on the screen, in root window coordinates.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    // `other` lies wholly inside this one.
    bool contains(const Rect& other) const {
        return x <= other.x && y <= other.y && x + width >= other.x + other.width &&
               y + height >= other.y + other.height;
    }
    // The part both share; zero wide or high when they don't meet.
    Rect intersection(const Rect& other) const;
    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const Rect&) const = default;
};

// One connection to the X server. Xlib is not safe to share between threads, so every thread that
// asks about windows holds its own. Protocol errors (a window that vanished between two requests)
// are trapped and turn into "no answer"; a lost connection marks it broken instead of ending the process.
class Connection {
public:
    // Opens `display_name` (such as ":0"); an empty name is no display.
    static Result<std::unique_ptr<Connection>> open(const std::string& display_name);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The client windows in the window manager's order (_NET_CLIENT_LIST_STACKING, else _NET_CLIENT_LIST),
    // or, without a window manager, the root window's children bottom to top.
    std::vector<std::uint64_t> client_windows();
    // The window manager's list alone; empty without a window manager that keeps one.
    std::vector<std::uint64_t> managed_windows();

    // Title, class, state and client size of one window; none when the window is gone.
    std::optional<WindowInfo> describe(std::uint64_t window);

    // The top-level window the user works in: _NET_ACTIVE_WINDOW, else the one holding the input focus.
    std::optional<std::uint64_t> active_window();

    // Where the window is on the screen; none when it is gone.
    std::optional<Rect> root_rect(std::uint64_t window);

    // The part of the window that lies on the screen (the root window), in the window's own coordinates:
    // all of it when it is wholly on the screen, an empty one when none of it is; none when it is gone.
    // Only that part of a window can be read back from the X server.
    std::optional<Rect> on_screen(std::uint64_t window);

    // The window that `window` is a dialog of (WM_TRANSIENT_FOR); none when it is nobody's.
    std::optional<std::uint64_t> transient_for(std::uint64_t window);

    // The process that owns the window: the X server's word for its client (X-Resource), else the
    // window's own _NET_WM_PID; none when neither is known.
    std::optional<std::uint32_t> window_pid(std::uint64_t window);

    // True once the server connection was lost; such a connection answers nothing any more.
    bool broken() const;

    struct Impl;

private:
    explicit Connection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The calling thread's connection to `display_name`, opened on first use and opened again when it broke
// or the name changed. Null when no display can be opened.
Connection* thread_connection(const std::string& display_name);

}  // namespace tickreel::x11
