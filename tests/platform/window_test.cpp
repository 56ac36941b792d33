#include "platform/window.h"

#include <thread>

#include <gtest/gtest.h>

#include "capture/peers.h"

// Xlib last: its macros (Status, None) would break the program's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tickreel::window {
namespace {

Candidate make(std::uint64_t id, std::string title, std::string cls = "RuneLite", bool visible = true) {
    return Candidate{id, std::move(title), std::move(cls), visible, false, 800, 600};
}

TEST(PickGameWindow, TakesTheFirstVisibleMatchInOrder) {
    std::vector<Candidate> windows = {make(1, "RuneLite - hidden", "RuneLite", false), make(2, "RuneLite Launcher"),
                                      make(3, "Firefox"), make(4, "RuneLite - Zezima"), make(5, "RuneLite")};
    auto found = pick_game_window(windows, "RuneLite", "");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->handle, 4u);
    EXPECT_EQ(found->title, "RuneLite - Zezima");
    EXPECT_EQ(found->client_width, 800u);
}

TEST(PickGameWindow, MatchesTheClassExactlyWhenOneIsWanted) {
    std::vector<Candidate> windows = {make(1, "RuneLite", "runelite"), make(2, "RuneLite", "RuneLite")};
    EXPECT_EQ(pick_game_window(windows, "RuneLite", "RuneLite")->handle, 2u);
    EXPECT_FALSE(pick_game_window(windows, "RuneLite", "SunAwtFrame"));
    EXPECT_FALSE(pick_game_window({}, "RuneLite", ""));
}

TEST(PickGameWindow, CountsAMinimizedWindowAsOpen) {
    Candidate c = make(7, "RuneLite", "", false);
    c.visible = true;
    c.minimized = true;
    auto found = pick_game_window({c}, "RuneLite", "");
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->minimized);
}

// Asked on a thread of its own: the lookup keeps one X connection per thread, which must not outlive this
// test's X server.
std::optional<GameWindow> look_up(const std::string& display) {
    std::optional<GameWindow> found;
    std::thread([&] { found = find_game_window(display, "RuneLite", ""); }).join();
    return found;
}

// A window manager that lists its clients unmaps the ones it hides, on another workspace or minimized
// without saying so; the game goes on behind them. Without such a list an unmapped window is one its own
// program hid.
TEST(FindGameWindow, AListedWindowThatIsUnmappedIsOpenButMinimized) {
    testing::Xvfb xvfb;
    testing::FakeGameWindow game("640x360");
    Display* dpy = XOpenDisplay(xvfb.display().c_str());
    ASSERT_TRUE(dpy);
    const Window root = DefaultRootWindow(dpy);
    const Atom client_list = XInternAtom(dpy, "_NET_CLIENT_LIST", False);
    Window listed = game.id();
    XChangeProperty(dpy, root, client_list, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&listed),
                    1);
    XSync(dpy, False);
    auto shown = look_up(xvfb.display());
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->minimized);

    XUnmapWindow(dpy, game.id());
    XSync(dpy, False);
    auto hidden = look_up(xvfb.display());
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->handle, game.id());
    EXPECT_TRUE(hidden->minimized);
    EXPECT_EQ(hidden->client_width, 640u);

    XDeleteProperty(dpy, root, client_list);
    XSync(dpy, False);
    EXPECT_FALSE(look_up(xvfb.display()));
    XCloseDisplay(dpy);
}

// Only the part of a window on the screen can be read back: the lookup says which part that is, in the
// window's own coordinates.
TEST(FindGameWindow, TellsThePartOfTheWindowOnTheScreen) {
    testing::Xvfb xvfb;  // 1280x800
    testing::FakeGameWindow game("640x360");
    const std::pair<std::string, std::optional<x11::Rect>> cases[] = {
        {"move 0 0", std::nullopt},
        {"move -200 40", x11::Rect{200, 0, 440, 360}},
        {"move 1000 600", x11::Rect{0, 0, 280, 200}},
        {"move 1300 0", x11::Rect{}},
        {"move 640 440", std::nullopt},
    };
    for (const auto& [move, part] : cases) {
        game.command(move);
        std::optional<GameWindow> found;
        EXPECT_TRUE(testing::wait_until(
            [&] {
                found = look_up(xvfb.display());
                return found && found->on_screen == part;
            },
            std::chrono::seconds(30)))
            << move;
    }
}

}  // namespace
}  // namespace tickreel::window
