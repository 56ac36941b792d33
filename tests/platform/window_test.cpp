#include "platform/window.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tickreel::window
