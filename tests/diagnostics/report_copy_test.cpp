#include "diagnostics/report_copy.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "support/test_support.h"

namespace tickreel::diagnostics {
namespace {

// What the tray showed, and when by the test's clock.
struct Shown {
    std::int64_t at = 0;
    std::string text;
    bool operator==(const Shown&) const = default;
};

struct TrayRun {
    ManualClock clock{0, 0};
    std::vector<Shown> shown;
    std::string copied;
    std::string normal = "Tickreel: recording";

    TrayCopy parts(std::optional<std::string> failure = std::nullopt) {
        TrayCopy copy;
        copy.report = [] { return std::string("Tickreel diagnostics\nApp: 1.7.1\n"); };
        copy.copy = [this, failure](const std::string& text) -> Status {
            if (failure) return fail(*failure);
            copied = text;
            return {};
        };
        copy.set_tooltip = [this](const std::string& text) { shown.push_back({clock.steady_ms(), text}); };
        copy.normal_tooltip = [this] { return normal; };
        copy.wait = [this](std::chrono::milliseconds time) {
            // The recording state changes while the notice shows; the tooltip after it tells the new one.
            clock.advance(time.count());
            normal = "Tickreel: paused";
            return true;
        };
        return copy;
    }
};

TEST(TrayCopy, ShowsTheNoticeForFourSecondsThenTheTooltipOfThatMoment) {
    TrayRun run;
    copy_report_from_tray(run.parts());
    EXPECT_EQ(run.copied, "Tickreel diagnostics\nApp: 1.7.1\n");
    EXPECT_EQ(run.shown,
              (std::vector<Shown>{{0, "Tickreel: diagnostics copied, ready to paste"}, {4000, "Tickreel: paused"}}));
}

TEST(TrayCopy, AFailedCopyIsLoggedAndTold) {
    testing::process_log();
    TrayRun run;
    copy_report_from_tray(run.parts("can't open the clipboard: there's no display"));
    EXPECT_EQ(run.shown,
              (std::vector<Shown>{{0, "Tickreel: couldn't copy the diagnostics (the settings can save them)"},
                                  {4000, "Tickreel: paused"}}));
    EXPECT_EQ(
        testing::log_lines_containing("Couldn't copy the diagnostics: can't open the clipboard: there's no display")
            .size(),
        1u);
}

TEST(TrayCopy, AQuitDuringTheNoticeLeavesTheTooltipAlone) {
    TrayRun run;
    auto parts = run.parts();
    parts.wait = [](std::chrono::milliseconds) { return false; };
    copy_report_from_tray(parts);
    EXPECT_EQ(run.shown.size(), 1u);
}

TEST(SavePath, TrimsAndChecks) {
    testing::TempDir dir;
    const std::string d = dir.path().string();
    EXPECT_EQ(checked_save_path(" \u00a0" + d + "/a.TxT\n"), std::filesystem::path(d + "/a.TxT"));
    EXPECT_EQ(checked_save_path(d + "/x/../a.txt").error(), kNoSuchFolder) << "the folder x isn't there";
    testing::write_text(dir / "file", "");
    EXPECT_EQ(checked_save_path(d + "/file/a.txt").error(), kNoSuchFolder);
    EXPECT_EQ(checked_save_path(d + "/..").error(), kPickTxtFile);
    EXPECT_EQ(checked_save_path("").error(), kPickTxtFile);
}

}  // namespace
}  // namespace tickreel::diagnostics
