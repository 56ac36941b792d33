// A stand-in for the desktop's window manager in tests: the least of ICCCM a window needs to be minimised
// and restored the way a desktop does it, on a display that has no window manager of its own.
//
//   fake_window_manager
//
// It takes over the root window's SubstructureRedirect (so it must be the display's only window manager),
// prints "ready" and then:
// - maps a window that asks to be mapped, marks it WM_STATE NormalState, raises it and gives it the focus;
// - on WM_CHANGE_STATE with IconicState (what `xdotool windowminimize` and XIconifyWindow send) unmaps the
//   window and marks it IconicState: the toolkit sees an unmap it didn't ask for and counts the window
//   minimised;
// - on _NET_ACTIVE_WINDOW (a taskbar click, `xdotool windowactivate`, a program presenting its window) maps
//   the window again if it was minimised, raises it and gives it the focus;
// - lets every window configure itself as it asks.
// It advertises _NET_ACTIVE_WINDOW alone: not _NET_WM_STATE_HIDDEN, so an unmap is how a client learns it
// was minimised. End of standard input or SIGTERM ends it.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <set>

namespace {

struct Manager {
    Display* dpy = nullptr;
    Window root = 0;
    Window check = 0;  // the _NET_SUPPORTING_WM_CHECK window
    Atom wm_state = None, wm_change_state = None, net_active = None;
    std::set<Window> iconified;  // unmapped by us: their unmap is no withdrawal

    void intern() {
        wm_state = XInternAtom(dpy, "WM_STATE", False);
        wm_change_state = XInternAtom(dpy, "WM_CHANGE_STATE", False);
        net_active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    }

    void advertise() {
        check = XCreateSimpleWindow(dpy, root, -10, -10, 1, 1, 0, 0, 0);
        const Atom supporting = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
        for (Window on : {root, check})
            XChangeProperty(dpy, on, supporting, XA_WINDOW, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&check), 1);
        const char name[] = "fake_window_manager";
        XChangeProperty(dpy, check, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False), 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(name), sizeof name - 1);
        XChangeProperty(dpy, root, XInternAtom(dpy, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&net_active), 1);
    }

    void set_state(Window w, long state) {
        const long data[2] = {state, static_cast<long>(None)};
        XChangeProperty(dpy, w, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(data),
                        2);
    }

    void show(Window w) {
        iconified.erase(w);
        XMapRaised(dpy, w);
        set_state(w, NormalState);
        XSetInputFocus(dpy, w, RevertToPointerRoot, CurrentTime);
        XChangeProperty(dpy, root, net_active, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&w), 1);
    }

    void minimise(Window w) {
        iconified.insert(w);
        XUnmapWindow(dpy, w);
        set_state(w, IconicState);
    }

    void configure(const XConfigureRequestEvent& e) {
        XWindowChanges changes{};
        changes.x = e.x;
        changes.y = e.y;
        changes.width = e.width;
        changes.height = e.height;
        changes.border_width = e.border_width;
        changes.sibling = e.above;
        changes.stack_mode = e.detail;
        XConfigureWindow(dpy, e.window, static_cast<unsigned>(e.value_mask), &changes);
    }

    void handle(const XEvent& ev) {
        switch (ev.type) {
            case MapRequest:
                show(ev.xmaprequest.window);
                break;
            case ConfigureRequest:
                configure(ev.xconfigurerequest);
                break;
            case ClientMessage:
                if (ev.xclient.message_type == wm_change_state && ev.xclient.data.l[0] == IconicState)
                    minimise(ev.xclient.window);
                else if (ev.xclient.message_type == net_active)
                    show(ev.xclient.window);
                break;
            case UnmapNotify:
                // A client that unmaps its own window withdraws it.
                if (ev.xunmap.event == root && !iconified.contains(ev.xunmap.window))
                    XDeleteProperty(dpy, ev.xunmap.window, wm_state);
                break;
            case DestroyNotify:
                iconified.erase(ev.xdestroywindow.window);
                break;
            default:
                break;
        }
    }
};

bool another_manager = false;

int on_error(Display*, XErrorEvent* e) {
    // A window can go between an event naming it and the answer to it: nothing to do then.
    if (e->request_code == 2 && e->error_code == BadAccess) another_manager = true;  // X_ChangeWindowAttributes
    return 0;
}

}  // namespace

int main() {
    Manager m;
    m.dpy = XOpenDisplay(nullptr);
    if (!m.dpy) {
        std::fprintf(stderr, "fake_window_manager: can't open the display\n");
        return 1;
    }
    XSetErrorHandler(on_error);
    m.root = DefaultRootWindow(m.dpy);
    m.intern();
    XSelectInput(m.dpy, m.root, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(m.dpy, False);
    if (another_manager) {
        std::fprintf(stderr, "fake_window_manager: the display has a window manager already\n");
        return 1;
    }
    m.advertise();
    XSync(m.dpy, False);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        while (XPending(m.dpy)) {
            XEvent ev;
            XNextEvent(m.dpy, &ev);
            m.handle(ev);
        }
        XFlush(m.dpy);
        pollfd fds[2] = {{ConnectionNumber(m.dpy), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buf[64];
            if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
        }
        if (fds[0].revents & (POLLHUP | POLLERR)) break;
    }
    XCloseDisplay(m.dpy);
    return 0;
}
