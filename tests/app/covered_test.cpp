// Whether the viewer is covered, watched on a private X display with two stand-in windows.
#include <gtest/gtest.h>

#include <mutex>

#include "app/covered.h"
#include "base/named_thread.h"
#include "capture/peers.h"

// Xlib last: its macros (Status, None) would break the program's headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace tickreel::main {
namespace {

using namespace std::chrono_literals;

TEST(CoverMemory, TellsCoveredAfterASecondWithoutABreakAndUncoveredAtOnce) {
    CoverMemory memory;
    EXPECT_EQ(memory.look(true, 0), std::nullopt);
    EXPECT_EQ(memory.look(true, 500), std::nullopt);
    EXPECT_EQ(memory.look(false, 700), std::nullopt);
    EXPECT_EQ(memory.look(true, 800), std::nullopt);
    EXPECT_EQ(memory.look(true, 1700), std::nullopt);
    EXPECT_EQ(memory.look(true, 1800), true);
    EXPECT_EQ(memory.look(true, 2300), std::nullopt);
    EXPECT_EQ(memory.look(false, 2400), false);
}

TEST(CoverFacts, OnlyAShownWindowAboveThatHoldsTheViewerWholeCoversIt) {
    CoverFacts covered{true, 7, true, true, x11::Rect{100, 100, 400, 300}, x11::Rect{0, 0, 800, 600}};
    EXPECT_TRUE(covered_candidate(covered));
    auto smaller = covered;
    smaller.active_rect = x11::Rect{0, 0, 450, 600};
    EXPECT_FALSE(covered_candidate(smaller));
    auto below = covered;
    below.active_above = false;
    EXPECT_FALSE(covered_candidate(below));
    auto minimised = covered;
    minimised.viewer_shown = false;
    EXPECT_FALSE(covered_candidate(minimised));
    auto none = covered;
    none.active.reset();
    EXPECT_FALSE(covered_candidate(none));
    auto dialog = covered;
    dialog.active_is_viewers = true;
    EXPECT_FALSE(covered_candidate(dialog));
}

void restack(const std::string& display, std::uint64_t window, bool raise) {
    Display* dpy = XOpenDisplay(display.c_str());
    ASSERT_NE(dpy, nullptr);
    if (raise) {
        XRaiseWindow(dpy, window);
        XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
    } else {
        XLowerWindow(dpy, window);
    }
    XSync(dpy, False);
    XCloseDisplay(dpy);
}

// What the covered watcher of a window has told, in order.
struct CoveredLog {
    std::mutex lock;
    std::vector<bool> told;
    Result<NamedThread> thread;
    CoveredLog(const std::string& display, unsigned long window)
        : thread(NamedThread::start("viewer-covered", [this, display, window](std::stop_token stop) {
              watch_covered(std::move(stop), display, window, [this](bool covered) {
                  std::lock_guard hold(lock);
                  told.push_back(covered);
              });
          })) {}
    std::vector<bool> heard() {
        std::lock_guard hold(lock);
        return told;
    }
};

TEST(CoveredWatcher, TheGameRaisedOverTheViewerCoversItAndLoweredUncoversIt) {
    testing::Xvfb xvfb;
    testing::FakeGameWindow viewer("400x300", "Tickreel");
    testing::FakeGameWindow game("800x600");
    CoveredLog log(xvfb.display(), viewer.id());
    ASSERT_TRUE(log.thread);
    auto heard = [&] { return log.heard(); };
    restack(xvfb.display(), game.id(), true);
    ASSERT_TRUE(testing::wait_until([&] { return heard() == std::vector<bool>{true}; }, 60s));
    restack(xvfb.display(), game.id(), false);
    ASSERT_TRUE(testing::wait_until([&] { return heard() == std::vector<bool>{true, false}; }, 60s));
}

TEST(CoveredWatcher, ADialogOfTheViewersOwnOverItDoesntCoverIt) {
    testing::Xvfb xvfb;
    testing::FakeGameWindow viewer("400x300", "Tickreel");
    testing::FakeGameWindow game("800x600");
    testing::FakeGameWindow dialog("800x600", "Save as");
    {
        Display* dpy = XOpenDisplay(xvfb.display().c_str());
        ASSERT_NE(dpy, nullptr);
        XSetTransientForHint(dpy, dialog.id(), viewer.id());
        XSync(dpy, False);
        XCloseDisplay(dpy);
    }
    CoveredLog log(xvfb.display(), viewer.id());
    ASSERT_TRUE(log.thread);
    auto heard = [&] { return log.heard(); };
    restack(xvfb.display(), game.id(), true);
    ASSERT_TRUE(testing::wait_until([&] { return heard() == std::vector<bool>{true}; }, 60s));
    // The viewer's own dialog comes up over the game: the viewer is in use, not covered.
    restack(xvfb.display(), dialog.id(), true);
    ASSERT_TRUE(testing::wait_until([&] { return heard() == std::vector<bool>{true, false}; }, 60s));
}

}  // namespace
}  // namespace tickreel::main
