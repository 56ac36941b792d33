#include "platform/x11.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "capture/peers.h"

namespace tickreel::x11 {
namespace {

std::optional<WindowInfo> find(Connection& c, std::uint64_t id) {
    auto list = c.client_windows();
    if (std::find(list.begin(), list.end(), id) == list.end()) return std::nullopt;
    return c.describe(id);
}

TEST(X11, DescribesWindowsAndSurvivesTheirAndTheServersEnd) {
    testing::Xvfb xvfb;
    auto opened = Connection::open(xvfb.display());
    ASSERT_TRUE(opened) << error_text(opened.error());
    // $DISPLAY names the live server, but only the name handed over counts.
    EXPECT_FALSE(Connection::open(""));
    auto& c = **opened;
    testing::FakeGameWindow game("640x360", "RuneLite - Zezima");

    auto info = find(c, game.id());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->title, "RuneLite - Zezima");
    EXPECT_EQ(info->wm_class, "RuneLite");
    EXPECT_TRUE(info->mapped);
    EXPECT_FALSE(info->minimized);
    EXPECT_EQ(info->width, 640u);
    EXPECT_EQ(info->height, 360u);

    game.command("resize 800 600");
    game.command("minimize");
    // The window manager's state and the unmapping arrive apart: wait for both, and for the new size.
    ASSERT_TRUE(testing::wait_until(
        [&] {
            const auto now = c.describe(game.id());
            return now->minimized && !now->mapped && now->width == 800u;
        },
        std::chrono::seconds(30)));
    info = c.describe(game.id());
    EXPECT_FALSE(info->mapped);
    EXPECT_EQ(info->width, 800u);

    const auto id = game.id();
    game.close();
    ASSERT_TRUE(testing::wait_until([&] { return !c.describe(id); }, std::chrono::seconds(30)));

    xvfb.kill();
    EXPECT_FALSE(c.describe(id));  // the lost server is noticed, the process goes on
    c.client_windows();
    EXPECT_TRUE(c.broken());
}

TEST(X11, RefusesAMissingDisplay) {
    auto opened = Connection::open(":4242");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "Can't open the X display :4242");
}

}  // namespace
}  // namespace tickreel::x11
