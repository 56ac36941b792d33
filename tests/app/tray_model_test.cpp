/*
 * Checks the tray's pure text and menu functions by value, with no tray, thread or display. The
 * menu tests build entries from a recording state and the autostart flag; the status tests turn an
 * update status into a pass that holds an optional update entry, the quit text and an optional
 * status line. Both sides compare whole strings, so a changed wording, ellipsis included, must be
 * changed here too. Entries are reached by their index, which the order test pins down.
 */
#include <gtest/gtest.h>

#include "app/tray_model.h"
#include "base/text.h"

namespace tickreel::tray {
namespace {

using state::RecordingState;
using update::UpdateState;

std::vector<std::string> ids(const std::vector<MenuEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.id);
    return out;
}

TEST(TrayMenu, HasTheTenEntriesInOrder) {
    const auto entries = menu_entries(RecordingState::Recording, true);
    EXPECT_EQ(ids(entries), (std::vector<std::string>{"open", "mark", "pause", "stop", "clips", "autostart",
                                                      "diagnostics", "feedback", "", "quit"}));
    // Index 5 is the check box, and its tick comes from the second argument, passed as true above.
    EXPECT_EQ(entries[5].kind, EntryKind::Check);
    EXPECT_EQ(entries[5].text, "Start at login");
    EXPECT_TRUE(entries[5].checked);
    EXPECT_EQ(entries[8].kind, EntryKind::Separator);
}

TEST(TrayMenu, FollowsTheRecordingState) {
    const struct {
        RecordingState state;
        std::string pause;
        bool pause_enabled;
        std::string stop;
    } cases[] = {
        {RecordingState::Recording, "Pause recording", true, "Stop recording"},
        {RecordingState::Paused, "Resume recording", true, "Stop recording"},
        {RecordingState::Stopped, "Not recording", false, "Start recording"},
    };
    // Index 2 is "pause" and index 3 is "stop" in the order checked above; moving an entry means
    // changing these numbers too.
    for (const auto& c : cases) {
        const auto entries = menu_entries(c.state, false);
        EXPECT_EQ(entries[2].text, c.pause);
        EXPECT_EQ(entries[2].enabled, c.pause_enabled);
        EXPECT_EQ(entries[3].text, c.stop);
    }
}

// The target state is worked out from the entry's text alone, so these strings must stay equal to
// the ones in the table above. A reworded "Resume recording" that missed its function would pause
// instead.
TEST(TrayMenu, PauseAndStopActOnWhatTheyShow) {
    EXPECT_EQ(pause_entry_target("Resume recording"), RecordingState::Recording);
    EXPECT_EQ(pause_entry_target("Pause recording"), RecordingState::Paused);
    EXPECT_EQ(pause_entry_target(""), RecordingState::Paused);
    EXPECT_EQ(stop_entry_target("Start recording"), RecordingState::Recording);
    EXPECT_EQ(stop_entry_target("Stop recording"), RecordingState::Stopped);
}

// The defaults describe 1.8.0 on an installed copy that doesn't install on quit; a row spells out
// only what differs.
update::UpdateStatus status(UpdateState state, bool portable = false, bool on_quit = false,
                            std::string version = "1.8.0") {
    update::UpdateStatus s;
    s.state = state;
    s.version = version;
    s.portable = portable;
    s.install_on_quit = on_quit;
    return s;
}

TEST(TrayStatus, FollowsTheUpdateStatusTable) {
    const struct {
        update::UpdateStatus status;
        std::optional<UpdateEntry> item;
        std::string quit;
        std::optional<std::string> line;
    } cases[] = {
        {status(UpdateState::Available), UpdateEntry{"Update to 1.8.0…", true}, "Quit",
         "Update 1.8.0 is out: open the replay to update"},
        {status(UpdateState::Available, true), UpdateEntry{"Download version 1.8.0…", true}, "Quit",
         "Version 1.8.0 is out: download it from the site"},
        {status(UpdateState::Ready, false, true), UpdateEntry{"Update to 1.8.0…", true}, "Quit and install 1.8.0",
         "Update 1.8.0 is ready: installs when you quit"},
        {status(UpdateState::Ready), UpdateEntry{"Update to 1.8.0…", true}, "Quit",
         "Update 1.8.0 is out: open the replay to update"},
        {status(UpdateState::Downloading), UpdateEntry{"Updating to 1.8.0…", false}, "Quit", "Updating to 1.8.0…"},
        {status(UpdateState::Installing), UpdateEntry{"Installing 1.8.0…", false}, "Quit", std::nullopt},
        {status(UpdateState::Failed), UpdateEntry{"Update to 1.8.0…", true}, "Quit",
         "Update 1.8.0 failed: open the replay to try again"},
        {status(UpdateState::UpToDate), std::nullopt, "Quit", std::nullopt},
        {status(UpdateState::Idle), std::nullopt, "Quit", std::nullopt},
    };
    // Available and Ready each have two rows, so the word printed on failure names the state but
    // not which of its rows failed.
    for (const auto& c : cases) {
        const auto pass = status_pass(c.status);
        EXPECT_EQ(pass.update, c.item) << update::to_word(c.status.state);
        EXPECT_EQ(pass.quit_text, c.quit) << update::to_word(c.status.state);
        EXPECT_EQ(pass.status_line, c.line) << update::to_word(c.status.state);
    }
}

TEST(TrayStatus, ASkippedVersionOrNoVersionShowsNothing) {
    auto skipped = status(UpdateState::Available);
    // The skipped version has to equal the offered one for the pass to come out empty.
    skipped.skipped = "1.8.0";
    EXPECT_EQ(status_pass(skipped), StatusPass{});
    auto none = status(UpdateState::Available);
    none.version.reset();
    EXPECT_EQ(status_pass(none), StatusPass{});
}

TEST(TrayStatus, ALongVersionIsCutTo23CharactersAndOneEllipsis) {
    // 30 sevens are over the limit of 24, so 23 of them stay and the ellipsis is the 24th
    // character.
    const std::string version(30, '7');
    const auto pass = status_pass(status(UpdateState::Available, false, false, version));
    ASSERT_TRUE(pass.update);
    EXPECT_EQ(pass.update->text, "Update to " + std::string(23, '7') + "…");
    EXPECT_EQ(shown_version(std::string(24, 'x')), std::string(24, 'x'));
    // Counted in scalars because the ellipsis takes three bytes in UTF-8: 23 + 1 gives 24 here,
    // while size() would give 26.
    EXPECT_EQ(text::count_scalars(shown_version(std::string(25, 'x'))), 24u);
}

}  // namespace
}  // namespace tickreel::tray
