// The desktop's clipboard, through the shell module loaded as the program loads it.
#include <poll.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "app/main_loop.h"
#include "capture/peers.h"

// Xlib's macros clash with names above; it comes last and loses the worst of them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status
#undef None
#undef Bool

namespace tickreel::main {
namespace {

// What another X client finds on the clipboard as UTF-8, asked through its own connection.
std::optional<std::string> read_clipboard(const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) return std::nullopt;
    // This window is never mapped; it only gives the selection's owner a place to put the
    // property.
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom property = XInternAtom(display, "TICKREEL_TEST", False);
    // The owner of the clipboard has to write the text into `property` and answer with
    // SelectionNotify, so the main loop must be running on another thread meanwhile.
    XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
    XFlush(display);
    std::optional<std::string> text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // XNextEvent would block with no limit, so it is called only when an event is there;
        // otherwise the wait is 100 ms at most before the deadline is looked at again.
        if (!XPending(display)) {
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            ::poll(&fd, 1, 100);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        // Property 0 is the answer when the owner can't give the text as UTF-8. It is passed over
        // like any other event, and the result stays nullopt.
        if (event.type != SelectionNotify || event.xselection.property == 0) continue;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The length is in units of 32 bits, so up to 4 MiB is read in one call.
        XGetWindowProperty(display, window, property, 0, 1 << 20, False, AnyPropertyType, &type, &format, &count,
                           &after, &data);
        if (data) text = std::string(reinterpret_cast<char*>(data), count);
        if (data) XFree(data);
        break;
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return text;
}

// Runs the main loop's work until `done`.
void iterate_until(const std::atomic<bool>& done) {
    while (!done.load()) {
        // The iteration doesn't block, because `done` is set by another thread without waking the
        // context; the short sleep keeps the loop from spinning.
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(Clipboard, AnotherClientReadsWhatWasCopied) {
    testing::Xvfb xvfb;
    MainLoop loop(xvfb.display());
    ASSERT_TRUE(loop.has_gtk()) << loop.no_desktop_reason();
    const std::string text = "Tickreel diagnostics\nApp:              1.7.1 ünïcode\n";
    std::atomic<bool> copied = false;
    Status result;
    // The copy runs on its own thread while this one turns the main loop. `result` is read only
    // after the join.
    std::thread copier([&] {
        result = loop.desktop()->copy_to_clipboard(text);
        copied = true;
    });
    iterate_until(copied);
    copier.join();
    ASSERT_TRUE(result) << result.error().message;

    std::atomic<bool> read = false;
    std::optional<std::string> seen;
    // Reading on this thread would stop the loop that has to serve the text, and the request would
    // run into its deadline.
    std::thread reader([&] {
        seen = read_clipboard(xvfb.display());
        read = true;
    });
    iterate_until(read);
    reader.join();
    EXPECT_EQ(seen, text);
    // Closed while the X server still runs: `xvfb` is destroyed at the end of the scope, and Xlib
    // ends the process when it loses a connection that is still open.
    gdk_display_close(gdk_display_get_default());
}

}  // namespace
}  // namespace tickreel::main
