// A stand-in for the game client in tests: an X11 window titled "RuneLite" that draws a game-tick
// counter in large digits, one step every 0.6 s, like the tick counter overlay the recorder's footage shows.
//
//   fake_game_window [--title T] [--class C] [--size WxH] [--counter-height PX] [--grab KEYS] [--play PROGRAM ARGS...]
//
// --grab holds a key combination like "ctrl+alt+r" before the window shows, as another program holding a
// hotkey would.
// The counter is a quarter of the window high unless --counter-height gives its digits' height in pixels
// (RuneLite's own counter is about 12 to 16 px).
//
// Prints "ready <window id>" once the window is shown. The window carries _NET_WM_PID. Commands on
// standard input, one per line:
//   resize W H | move X Y | minimize | restore | title T | play | stop-play | close
// "move" puts the window's top-left corner at X, Y of the screen; either may be negative, so that part of
// the window lies past the screen's edge.
// "play" starts the --play program as a child (the game's sound player sits in its process tree);
// "stop-play" ends it. End of input closes the window too, so a test that dies takes the window with it.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string title = "RuneLite";
    std::string wm_class = "RuneLite";
    unsigned width = 800;
    unsigned height = 600;
    unsigned counter_height = 0;  // 0: a quarter of the window
    std::string grab;
    std::vector<std::string> play;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        if (key == "--play") {
            o.play.assign(argv + i + 1, argv + argc);
            break;
        }
        std::string value = argv[i + 1];
        if (key == "--title") o.title = value;
        if (key == "--class") o.wm_class = value;
        if (key == "--grab") o.grab = value;
        if (key == "--size") std::sscanf(value.c_str(), "%ux%u", &o.width, &o.height);
        if (key == "--counter-height")
            o.counter_height = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
    }
    return o;
}

// Grabs "ctrl+alt+r" (modifiers ctrl, alt, shift, super; then one key name) on the root window.
void grab_keys(Display* dpy, const std::string& keys) {
    unsigned modifiers = 0;
    std::string part;
    std::istringstream in(keys);
    KeySym key = NoSymbol;
    while (std::getline(in, part, '+')) {
        if (part == "ctrl") modifiers |= ControlMask;
        else if (part == "alt") modifiers |= Mod1Mask;
        else if (part == "shift") modifiers |= ShiftMask;
        else if (part == "super") modifiers |= Mod4Mask;
        else key = XStringToKeysym(part.c_str());
    }
    if (key == NoSymbol) return;
    XGrabKey(dpy, XKeysymToKeycode(dpy, key), modifiers, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
    XSync(dpy, False);
}

// Seven-segment digits: bits a b c d e f g.
constexpr unsigned char kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

struct Game {
    Display* dpy = nullptr;
    Window win = 0;
    Drawable canvas = 0;  // where draw() paints: an off-screen copy of the window while a picture is drawn
    GC gc = nullptr;
    unsigned width = 0, height = 0;
    unsigned counter_height = 0;
    long tick = 0;
    Atom wm_delete = None, net_wm_name = None, utf8 = None, net_wm_state = None, hidden = None;

    void draw_digit(int x, int y, int w, int h, int digit) {
        const int t = std::max(2, w / 5);
        const unsigned char s = kSegments[digit];
        auto bar = [&](int bx, int by, int bw, int bh) { XFillRectangle(dpy, canvas, gc, bx, by, bw, bh); };
        if (s & 0x01) bar(x, y, w, t);
        if (s & 0x02) bar(x + w - t, y, t, h / 2);
        if (s & 0x04) bar(x + w - t, y + h / 2, t, h / 2);
        if (s & 0x08) bar(x, y + h - t, w, t);
        if (s & 0x10) bar(x, y + h / 2, t, h / 2);
        if (s & 0x20) bar(x, y, t, h / 2);
        if (s & 0x40) bar(x, y + h / 2 - t / 2, w, t);
    }

    // Each picture is drawn off-screen and shown in one copy, as a game's double buffering does: a
    // recorder that grabs the screen between two of the drawing requests would see a half-drawn counter.
    void draw() {
        const Pixmap back = XCreatePixmap(dpy, win, width, height, DefaultDepth(dpy, DefaultScreen(dpy)));
        canvas = back;
        XSetForeground(dpy, gc, 0x203040);
        XFillRectangle(dpy, canvas, gc, 0, 0, width, height);
        // The counter sits in the top-left corner: by default digits a tenth of the width each.
        const int dh =
            counter_height > 0 ? static_cast<int>(counter_height) : static_cast<int>(std::max(16u, height / 4));
        const int dw = counter_height > 0 ? std::max(4, dh / 2) : static_cast<int>(std::max(8u, width / 10));
        const int margin = counter_height > 0 ? std::max(8, dw / 2) : dw / 4;
        std::string digits = std::to_string(tick % 100000);
        while (digits.size() < 5) digits.insert(digits.begin(), '0');
        XSetForeground(dpy, gc, 0xFFFF00);
        for (std::size_t i = 0; i < digits.size(); ++i) {
            draw_digit(margin + static_cast<int>(i) * (dw + margin), margin, dw, dh, digits[i] - '0');
        }
        XCopyArea(dpy, back, win, gc, 0, 0, width, height, 0, 0);
        XFreePixmap(dpy, back);
        XFlush(dpy);
    }

    void set_title(const std::string& title) {
        XStoreName(dpy, win, title.c_str());
        XChangeProperty(dpy, win, net_wm_name, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    }

    // Without a window manager nobody would mark the window iconic, so it does what one would:
    // hides the window and sets _NET_WM_STATE_HIDDEN.
    void minimize() {
        XChangeProperty(dpy, win, net_wm_state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&hidden), 1);
        XIconifyWindow(dpy, win, DefaultScreen(dpy));
        XUnmapWindow(dpy, win);
        XFlush(dpy);
    }

    void restore() {
        XDeleteProperty(dpy, win, net_wm_state);
        XMapRaised(dpy, win);
        XFlush(dpy);
    }
};

// The sound player started by "play".
pid_t player = 0;
std::vector<std::string> player_argv;

void start_player() {
    if (player > 0 || player_argv.empty()) return;
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (auto& a : player_argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::close(STDIN_FILENO);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    player = pid;
}

void stop_player() {
    if (player <= 0) return;
    ::kill(player, SIGKILL);
    ::waitpid(player, nullptr, 0);
    player = 0;
}

bool handle_command(Game& g, const std::string& line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "close" || cmd == "quit") return false;
    if (cmd == "resize") {
        unsigned w = 0, h = 0;
        in >> w >> h;
        if (w > 0 && h > 0) {
            XResizeWindow(g.dpy, g.win, w, h);
            XFlush(g.dpy);
        }
    } else if (cmd == "move") {
        int x = 0, y = 0;
        in >> x >> y;
        XMoveWindow(g.dpy, g.win, x, y);
        XFlush(g.dpy);
    } else if (cmd == "play") {
        start_player();
    } else if (cmd == "stop-play") {
        stop_player();
    } else if (cmd == "minimize") {
        g.minimize();
    } else if (cmd == "restore") {
        g.restore();
    } else if (cmd == "title") {
        std::string rest;
        std::getline(in, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        g.set_title(rest);
        XFlush(g.dpy);
    }
    std::printf("ok %s\n", cmd.c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt = parse(argc, argv);
    Game g;
    g.dpy = XOpenDisplay(nullptr);
    if (!g.dpy) {
        std::fprintf(stderr, "fake_game_window: can't open the display\n");
        return 1;
    }
    if (!opt.grab.empty()) grab_keys(g.dpy, opt.grab);
    g.width = opt.width;
    g.height = opt.height;
    g.counter_height = opt.counter_height;
    int screen = DefaultScreen(g.dpy);
    g.win = XCreateSimpleWindow(g.dpy, RootWindow(g.dpy, screen), 0, 0, opt.width, opt.height, 0, 0, 0x203040);
    g.wm_delete = XInternAtom(g.dpy, "WM_DELETE_WINDOW", False);
    g.net_wm_name = XInternAtom(g.dpy, "_NET_WM_NAME", False);
    g.utf8 = XInternAtom(g.dpy, "UTF8_STRING", False);
    g.net_wm_state = XInternAtom(g.dpy, "_NET_WM_STATE", False);
    g.hidden = XInternAtom(g.dpy, "_NET_WM_STATE_HIDDEN", False);
    XSetWMProtocols(g.dpy, g.win, &g.wm_delete, 1);
    XClassHint hint{const_cast<char*>("runelite"), const_cast<char*>(opt.wm_class.c_str())};
    XSetClassHint(g.dpy, g.win, &hint);
    g.set_title(opt.title);
    const long own_pid = ::getpid();
    XChangeProperty(g.dpy, g.win, XInternAtom(g.dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&own_pid), 1);
    player_argv = opt.play;
    XSelectInput(g.dpy, g.win, ExposureMask | StructureNotifyMask);
    g.gc = XCreateGC(g.dpy, g.win, 0, nullptr);
    XMapRaised(g.dpy, g.win);
    XFlush(g.dpy);

    bool announced = false;
    auto started = std::chrono::steady_clock::now();
    std::string pending;
    for (bool running = true; running;) {
        while (XPending(g.dpy)) {
            XEvent ev;
            XNextEvent(g.dpy, &ev);
            if (ev.type == MapNotify && !announced) {
                std::printf("ready %lu\n", static_cast<unsigned long>(g.win));
                std::fflush(stdout);
                announced = true;
            } else if (ev.type == ConfigureNotify) {
                g.width = static_cast<unsigned>(ev.xconfigure.width);
                g.height = static_cast<unsigned>(ev.xconfigure.height);
            } else if (ev.type == ClientMessage && static_cast<Atom>(ev.xclient.data.l[0]) == g.wm_delete) {
                running = false;
            }
            if (ev.type == Expose || ev.type == ConfigureNotify) g.draw();
        }
        auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        long tick = elapsed.count() / 600;
        if (tick != g.tick) {
            g.tick = tick;
            g.draw();
        }
        int wait_ms = static_cast<int>(600 - elapsed.count() % 600);
        pollfd fds[2] = {{ConnectionNumber(g.dpy), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 2, wait_ms) < 0) continue;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buf[256];
            ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) break;
            pending.append(buf, static_cast<std::size_t>(n));
            for (auto nl = pending.find('\n'); nl != std::string::npos && running; nl = pending.find('\n')) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                running = handle_command(g, line);
            }
        }
    }
    stop_player();
    XDestroyWindow(g.dpy, g.win);
    XCloseDisplay(g.dpy);
    return 0;
}
