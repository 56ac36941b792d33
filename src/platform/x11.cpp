/*
 * Turns Xlib calls about other programs' windows into plain values, with failure shown as none or
 * an empty result. `thread_connection` hands a thread its connection; `open` installs the
 * process-wide error handlers, connects and looks up the atoms that the query methods then use
 * through `Impl`. The usual pattern for a request is to clear `last_x_error`, call Xlib, then test
 * both the call's result and `last_x_error`. Losing the server sets `broken`, after which queries
 * return at once and `thread_connection` drops the connection on its next call.
 */
#include "platform/x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tickreel::x11 {

// Edges that only touch count as not meeting and give the all-zero rectangle. A 1920x1080 screen
// and an 800x600 window at (-100, 50) share {0, 50, 700, 600}: right is min(1920, 700) and bottom
// is min(1080, 650).
Rect Rect::intersection(const Rect& other) const {
    const int left = std::max(x, other.x);
    const int top = std::max(y, other.y);
    const int right = std::min(x + width, other.x + other.width);
    const int bottom = std::min(y + height, other.y + other.height);
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
}

namespace {

// Xlib's error handler is process-wide; the error it reports belongs to the thread that made the request.
thread_local int last_x_error = 0;

// Replaces Xlib's default handler, which ends the process. Xlib ignores the return value, so the
// code left in `last_x_error` is the only trace, and it stays there until it is cleared or
// overwritten.
int trap_error(Display*, XErrorEvent* event) {
    last_x_error = event->error_code;
    return 0;
}

// Xlib would print a line and end the process on a lost connection; here the connection is only marked.
int quiet_io_error(Display*) { return 0; }

void install_handlers_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        XSetErrorHandler(trap_error);
        XSetIOErrorHandler(quiet_io_error);
    });
}

constexpr std::size_t kMaxTitleBytes = 1024;

}  // namespace

struct Connection::Impl {
    // `broken` can turn true in the middle of an Xlib call, so a check made before a request says
    // nothing about the state after it.
    Display* display = nullptr;
    std::atomic<bool> broken{false};
    Atom client_list_stacking = None;
    Atom client_list = None;
    Atom net_wm_name = None;
    Atom utf8_string = None;
    Atom net_wm_state = None;
    Atom state_hidden = None;
    Atom wm_state = None;
    Atom net_active_window = None;
    Atom net_wm_pid = None;

    // Reads a property as raw items; empty when it is missing, of another type, or the window is gone.
    std::vector<unsigned char> property(Window w, Atom name, Atom type, int& format, unsigned long& count) {
        format = 0;
        count = 0;
        if (broken) return {};
        Atom actual_type = None;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        last_x_error = 0;
        // The length is in 32-bit units, so at most 65536 * 4 = 262144 bytes are read. When the
        // property has another type, Xlib still reports its real format but no items, so a fitting
        // format is no proof of data.
        int rc =
            XGetWindowProperty(display, w, name, 0, 1 << 16, False, type, &actual_type, &format, &count, &after, &data);
        std::vector<unsigned char> out;
        if (rc == Success && last_x_error == 0 && data && actual_type != None && count > 0) {
            // Xlib hands 32-bit items over as C longs: where a long has 8 bytes, three window ids
            // take 24 bytes, not 12.
            std::size_t item = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
            out.assign(data, data + item * count);
        }
        if (data) XFree(data);
        return out;
    }

    std::vector<std::uint64_t> window_list(Atom name) {
        int format = 0;
        unsigned long count = 0;
        auto raw = property(DefaultRootWindow(display), name, XA_WINDOW, format, count);
        std::vector<std::uint64_t> out;
        if (format != 32) return out;
        const auto* items = reinterpret_cast<const unsigned long*>(raw.data());
        out.assign(items, items + count);
        return out;
    }

    std::string title(Window w) {
        int format = 0;
        unsigned long count = 0;
        auto raw = property(w, net_wm_name, utf8_string, format, count);
        if (format == 8 && !raw.empty()) return std::string(raw.begin(), raw.end()).substr(0, kMaxTitleBytes);
        raw = property(w, XA_WM_NAME, AnyPropertyType, format, count);
        if (format == 8 && !raw.empty()) return std::string(raw.begin(), raw.end()).substr(0, kMaxTitleBytes);
        return {};
    }

    std::string wm_class(Window w) {
        int format = 0;
        unsigned long count = 0;
        auto raw = property(w, XA_WM_CLASS, XA_STRING, format, count);
        if (format != 8) return {};
        // WM_CLASS is "instance\0class\0".
        std::string text(raw.begin(), raw.end());
        auto first_nul = text.find('\0');
        if (first_nul == std::string::npos) return {};
        // For "app\0App\0" the first NUL is at 3, leaving "App\0", which is then cut to "App"; a
        // missing last NUL does no harm.
        std::string cls = text.substr(first_nul + 1);
        if (auto nul = cls.find('\0'); nul != std::string::npos) cls.resize(nul);
        return cls;
    }

    // The child of the root window that holds `w`: its top-level window.
    std::optional<Window> top_level(Window w) {
        const Window root = DefaultRootWindow(display);
        // Climbs parent by parent, since the focus may sit in a child and a window manager often
        // wraps a client in a frame. The result is then the frame, not the client. The root window
        // itself, or a window that vanishes on the way, gives none.
        while (w != root && w != None) {
            Window root_return = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            last_x_error = 0;
            const bool ok = XQueryTree(display, w, &root_return, &parent, &children, &count) && last_x_error == 0;
            if (children) XFree(children);
            if (!ok) return std::nullopt;
            if (parent == root) return w;
            w = parent;
        }
        return std::nullopt;
    }

    bool minimized(Window w) {
        int format = 0;
        unsigned long count = 0;
        auto raw = property(w, net_wm_state, XA_ATOM, format, count);
        if (format == 32) {
            const auto* atoms = reinterpret_cast<const unsigned long*>(raw.data());
            for (unsigned long i = 0; i < count; ++i) {
                if (atoms[i] == state_hidden) return true;
            }
        }
        // WM_STATE is both the property's name and its type. Its first item is the state, and the
        // count is tested before the read because `raw` may be empty.
        raw = property(w, wm_state, wm_state, format, count);
        constexpr long kIconicState = 3;
        return format == 32 && count >= 1 && reinterpret_cast<const long*>(raw.data())[0] == kIconicState;
    }
};

namespace {

void mark_broken(Display*, void* user_data) { static_cast<Connection::Impl*>(user_data)->broken = true; }

}  // namespace

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Connection::~Connection() {
    // A connection that lost its server has nothing left to close but its memory; closing it would
    // run into the lost connection again.
    if (impl_ && impl_->display && !impl_->broken) XCloseDisplay(impl_->display);
}

Result<std::unique_ptr<Connection>> Connection::open(const std::string& display_name) {
    // An empty name would let Xlib fall back to $DISPLAY behind the start-up's back.
    if (display_name.empty()) return fail("No X display is set");
    // The handlers must be in place before the connection is made, or an early error would meet
    // Xlib's defaults.
    install_handlers_once();
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) return fail("Can't open the X display " + display_name);
    auto impl = std::make_unique<Impl>();
    impl->display = display;
    // Xlib keeps this raw pointer, so the `Impl` must stay at one address while the display is
    // open; moving the unique_ptr into the Connection doesn't change it.
    XSetIOErrorExitHandler(display, mark_broken, impl.get());
    auto atom = [display](const char* name) { return XInternAtom(display, name, False); };
    impl->client_list_stacking = atom("_NET_CLIENT_LIST_STACKING");
    impl->client_list = atom("_NET_CLIENT_LIST");
    impl->net_wm_name = atom("_NET_WM_NAME");
    impl->utf8_string = atom("UTF8_STRING");
    impl->net_wm_state = atom("_NET_WM_STATE");
    impl->state_hidden = atom("_NET_WM_STATE_HIDDEN");
    impl->wm_state = atom("WM_STATE");
    impl->net_active_window = atom("_NET_ACTIVE_WINDOW");
    impl->net_wm_pid = atom("_NET_WM_PID");
    return std::unique_ptr<Connection>(new Connection(std::move(impl)));
}

bool Connection::broken() const { return impl_->broken; }

std::vector<std::uint64_t> Connection::managed_windows() {
    if (impl_->broken) return {};
    auto list = impl_->window_list(impl_->client_list_stacking);
    if (list.empty()) list = impl_->window_list(impl_->client_list);
    return list;
}

std::vector<std::uint64_t> Connection::client_windows() {
    auto list = managed_windows();
    // `managed_windows` may have lost the connection itself; its empty list must not lead to
    // another request then.
    if (!list.empty() || impl_->broken) return list;
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    last_x_error = 0;
    if (XQueryTree(impl_->display, DefaultRootWindow(impl_->display), &root_return, &parent, &children, &count) &&
        children) {
        list.assign(children, children + count);
    }
    if (children) XFree(children);
    return list;
}

std::optional<WindowInfo> Connection::describe(std::uint64_t window) {
    if (impl_->broken) return std::nullopt;
    XWindowAttributes attrs{};
    last_x_error = 0;
    if (!XGetWindowAttributes(impl_->display, static_cast<Window>(window), &attrs) || last_x_error != 0 ||
        impl_->broken) {
        return std::nullopt;
    }
    WindowInfo info;
    info.id = window;
    // IsViewable needs every ancestor mapped too, so a mapped window inside an unmapped frame
    // counts as not mapped.
    info.mapped = attrs.map_state == IsViewable;
    info.width = attrs.width > 0 ? static_cast<std::uint32_t>(attrs.width) : 0;
    info.height = attrs.height > 0 ? static_cast<std::uint32_t>(attrs.height) : 0;
    info.title = impl_->title(static_cast<Window>(window));
    info.wm_class = impl_->wm_class(static_cast<Window>(window));
    info.minimized = impl_->minimized(static_cast<Window>(window));
    // When the connection is lost halfway, the helpers return blanks that would pass for an
    // untitled window, so the whole answer is dropped.
    if (impl_->broken) return std::nullopt;
    return info;
}

std::optional<std::uint64_t> Connection::active_window() {
    if (impl_->broken) return std::nullopt;
    auto active = impl_->window_list(impl_->net_active_window);
    if (!active.empty() && active.front() != None) return active.front();
    Window focus = None;
    int revert = 0;
    last_x_error = 0;
    XGetInputFocus(impl_->display, &focus, &revert);
    if (last_x_error != 0 || focus == None || focus == PointerRoot) return std::nullopt;
    auto top = impl_->top_level(focus);
    if (!top) return std::nullopt;
    return static_cast<std::uint64_t>(*top);
}

std::optional<Rect> Connection::root_rect(std::uint64_t window) {
    if (impl_->broken) return std::nullopt;
    XWindowAttributes attrs{};
    last_x_error = 0;
    if (!XGetWindowAttributes(impl_->display, static_cast<Window>(window), &attrs) || last_x_error != 0)
        return std::nullopt;
    int x = 0, y = 0;
    Window child = None;
    // The position in `attrs` is relative to the parent, often a window manager's frame.
    // Translating the window's own (0, 0) gives root coordinates: a client at (4, 28) in a
    // borderless frame at (100, 50) yields (104, 78).
    if (!XTranslateCoordinates(impl_->display, static_cast<Window>(window), DefaultRootWindow(impl_->display), 0, 0, &x,
                               &y, &child) ||
        last_x_error != 0)
        return std::nullopt;
    return Rect{x, y, attrs.width, attrs.height};
}

std::optional<Rect> Connection::on_screen(std::uint64_t window) {
    auto placed = root_rect(window);
    if (!placed) return std::nullopt;
    Window root = None;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    last_x_error = 0;
    // Asks the server each time, because the size Xlib stores when it connects doesn't follow a
    // later change of resolution by itself.
    if (!XGetGeometry(impl_->display, DefaultRootWindow(impl_->display), &root, &x, &y, &width, &height, &border,
                      &depth) ||
        last_x_error != 0)
        return std::nullopt;
    const Rect screen{0, 0, static_cast<int>(width), static_cast<int>(height)};
    Rect shown = screen.intersection(*placed);
    // Returns before the shift, so a window off the screen gives plain zeros. The shift makes the
    // rest relative to the window: {0, 50, 700, 600} for a window at (-100, 50) becomes {100, 0,
    // 700, 600}.
    if (shown.empty()) return Rect{};
    shown.x -= placed->x;
    shown.y -= placed->y;
    return shown;
}

std::optional<std::uint64_t> Connection::transient_for(std::uint64_t window) {
    if (impl_->broken) return std::nullopt;
    Window owner = None;
    last_x_error = 0;
    if (!XGetTransientForHint(impl_->display, static_cast<Window>(window), &owner) || last_x_error != 0 ||
        owner == None)
        return std::nullopt;
    return static_cast<std::uint64_t>(owner);
}

namespace {

std::optional<std::uint32_t> client_pid(Display* display, Window window) {
    int event_base = 0, error_base = 0;
    if (!XResQueryExtension(display, &event_base, &error_base)) return std::nullopt;
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    last_x_error = 0;
    std::optional<std::uint32_t> pid;
    // The server itself looks up the client behind the window, so the pid doesn't depend on a
    // property the program wrote. Values that carry no pid yield -1 and are passed over.
    if (XResQueryClientIds(display, 1, &spec, &count, &values) == Success && last_x_error == 0) {
        for (long i = 0; i < count; ++i) {
            pid_t p = XResGetClientPid(&values[i]);
            if (p > 0) pid = static_cast<std::uint32_t>(p);
        }
    }
    if (values) XResClientIdsDestroy(count, values);
    return pid;
}

}  // namespace

std::optional<std::uint32_t> Connection::window_pid(std::uint64_t window) {
    if (impl_->broken) return std::nullopt;
    if (auto pid = client_pid(impl_->display, static_cast<Window>(window))) return pid;
    int format = 0;
    unsigned long count = 0;
    auto raw = impl_->property(static_cast<Window>(window), impl_->net_wm_pid, XA_CARDINAL, format, count);
    if (format != 32 || count < 1) return std::nullopt;
    const long pid = reinterpret_cast<const long*>(raw.data())[0];
    // The property is written by the client side, so values outside 1 to 2147483647 are refused
    // before the narrowing cast.
    if (pid <= 0 || pid > 0x7fffffff) return std::nullopt;
    return static_cast<std::uint32_t>(pid);
}

Connection* thread_connection(const std::string& display_name) {
    thread_local std::unique_ptr<Connection> connection;
    thread_local std::string opened_for;
    // The old connection goes first, so a failed open returns null rather than a connection to the
    // wrong display, and the next call tries again. An empty name also drops it. Callers only
    // borrow the pointer: it dies with the thread or at such a reset.
    if (connection && (connection->broken() || display_name != opened_for)) connection.reset();
    if (!connection && !display_name.empty()) {
        if (auto opened = Connection::open(display_name)) {
            connection = std::move(*opened);
            opened_for = display_name;
        }
    }
    return connection.get();
}

}  // namespace tickreel::x11
