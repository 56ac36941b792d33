// The clip notices: the event to the viewer, the tray text cut to 120 characters, and the normal tooltip
// put back only when the newest notice's time is up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clips/clip_notices.h"

namespace tickreel::clips {
namespace {

// Stands in for the viewer and the tray by recording what it's told, in order. The functions from
// seams() capture this, so a Shell must stay in place, neither copied nor moved, for as long as
// Notices may call them.
struct Shell {
    std::vector<nlohmann::json> events;
    std::vector<std::string> tooltips;
    NoticeSeams seams() {
        return {[this](const nlohmann::json& e) { events.push_back(e); },
                [this](const std::string& t) { tooltips.push_back(t); }, [] { return std::string("Recording"); }};
    }
};

TEST(ClipNotices, ANoticeBeforeTheShellConnectsLeavesNothingBehind) {
    ManualClock clock;
    Notices notices(clock, false);
    notices.quick_clip({"last", "saving", "", 30, std::nullopt, std::nullopt}, "Tickreel: saving", 30);
    Shell shell;
    notices.connect(shell.seams());
    // 60 s is well past the notice's 30, so this tick would put the normal tooltip back if the
    // early notice had left an end time behind.
    clock.advance(60'000);
    notices.tick();
    EXPECT_TRUE(shell.events.empty());
    EXPECT_TRUE(shell.tooltips.empty()) << "nothing was shown, so there is no normal tooltip to put back";
}

TEST(ClipNotices, TheNewestNoticeDecidesWhenTheNormalTooltipReturns) {
    ManualClock clock;
    Notices notices(clock, false);
    Shell shell;
    notices.connect(shell.seams());
    // 233 characters of plain ASCII, so here 120 bytes and 120 characters are the same cut.
    const std::string long_text = "Tickreel: highlight clip saved (" + std::string(200, 'x') + ")";
    notices.quick_clip({"highlight", "saved", "Pet", 25.5, "/c/x.mp4", std::nullopt}, long_text, 4);
    ASSERT_EQ(shell.events.size(), 1u);
    EXPECT_EQ(shell.events[0].dump(),
              R"({"error":null,"kind":"highlight","path":"/c/x.mp4","secs":25.5,"state":"saved","title":"Pet"})");
    EXPECT_EQ(shell.tooltips.back(), long_text.substr(0, 120));
    clock.advance(2'000);
    notices.quick_clip({"last", "failed", "", 30, std::nullopt, "Its footage was deleted"}, "Tickreel: couldn't", 10);
    // The clock is now at 5 s. The first notice would have ended at 4 s; the second came at 2 s
    // and lasts until 12 s.
    clock.advance(3'000);
    notices.tick();
    EXPECT_EQ(shell.tooltips.back(), "Tickreel: couldn't") << "the first notice's 4 s don't end the second";
    // This reaches 12 s exactly, so a notice's time counts as up at its very end, not one tick
    // later.
    clock.advance(7'000);
    notices.tick();
    EXPECT_EQ(shell.tooltips.back(), "Recording");
    EXPECT_EQ(shell.tooltips.size(), 3u);
    // With the normal tooltip back there is nothing left to end, so a further tick must not set it
    // again.
    notices.tick();
    EXPECT_EQ(shell.tooltips.size(), 3u);
}

TEST(ClipNotices, TheCutCountsCharactersNotBytes) {
    ManualClock clock;
    Notices notices(clock, false);
    Shell shell;
    notices.connect(shell.seams());
    std::string text;
    // Each é is two bytes in UTF-8, so the text is 260 bytes long and its first 120 characters
    // take 240. A cut by bytes would leave 120.
    for (int i = 0; i < 130; ++i) text += "é";
    notices.quick_clip({}, text, 4);
    EXPECT_EQ(shell.tooltips.back().size(), 240u);
}

}  // namespace
}  // namespace tickreel::clips
