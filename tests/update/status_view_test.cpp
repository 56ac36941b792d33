/*
 * Checks the two plain functions that shape an update status: status_view, which combines a stored
 * status with the settings and the portable flag, and release_info, which turns a release into a
 * status. Both are called directly, with no Updates object, site or clock.
 */
#include <gtest/gtest.h>

#include "update/updates.h"

namespace tickreel::update {
namespace {

// Ready and Preparing keep their state only with OnQuit on a copy that isn't portable. With Ask,
// or on a portable copy, they show as Available and lose their percent. Available and Downloading
// pass through with theirs.
TEST(StatusView, WaitingReleasesShowAsAvailableWhereTheyWontInstallOnQuit) {
    const struct {
        UpdateState state;
        state::InstallUpdates install;
        bool portable;
        UpdateState shown;
        bool install_on_quit;
        bool keeps_percent;
    } cases[] = {
        {UpdateState::Ready, state::InstallUpdates::OnQuit, false, UpdateState::Ready, true, true},
        {UpdateState::Ready, state::InstallUpdates::Ask, false, UpdateState::Available, false, false},
        {UpdateState::Ready, state::InstallUpdates::OnQuit, true, UpdateState::Available, false, false},
        {UpdateState::Preparing, state::InstallUpdates::Ask, false, UpdateState::Available, false, false},
        {UpdateState::Preparing, state::InstallUpdates::OnQuit, false, UpdateState::Preparing, true, true},
        {UpdateState::Available, state::InstallUpdates::OnQuit, true, UpdateState::Available, false, true},
        {UpdateState::Downloading, state::InstallUpdates::Ask, false, UpdateState::Downloading, false, true},
    };
    for (const auto& c : cases) {
        UpdateStatus status;
        status.state = c.state;
        status.version = "1.8.0";
        // Each row starts with a percent, so a missing one in the view means that status_view
        // dropped it.
        status.percent = 40.0;
        auto settings = state::Config::defaults();
        settings.install_updates = c.install;
        // The skipped and announced versions are set in the settings alone, so finding them in the
        // view shows that they are taken from there. No hidden banner is set, so none may appear.
        settings.skipped_version = "1.7.9";
        settings.announced_version = "1.8.0";
        const auto view = status_view(status, settings, c.portable);
        EXPECT_EQ(view.state, c.shown) << to_word(c.state);
        EXPECT_EQ(view.install_on_quit, c.install_on_quit) << to_word(c.state);
        EXPECT_EQ(view.percent.has_value(), c.keeps_percent) << to_word(c.state);
        EXPECT_EQ(view.portable, c.portable);
        EXPECT_EQ(view.version, "1.8.0");
        EXPECT_EQ(view.skipped, "1.7.9");
        EXPECT_EQ(view.announced, "1.8.0");
        EXPECT_FALSE(view.banner_hidden);
    }
}

TEST(StatusView, ReleaseInfoTakesTheManifestsTexts) {
    Release release;
    release.version = "1.8.0";
    release.date = "2026-12-01T10:00:00Z";
    // The 5 is the time of the check and has to come back as checked_ms. The release's notes are
    // left unset and come through as empty text.
    const auto info = release_info(release, 5);
    EXPECT_EQ(info.state, UpdateState::Available);
    EXPECT_EQ(info.notes, "");
    EXPECT_EQ(info.date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(info.checked_ms, 5);
    EXPECT_FALSE(info.percent);
}

}  // namespace
}  // namespace tickreel::update
