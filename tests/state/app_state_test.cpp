#include <gtest/gtest.h>

#include <mutex>

#include "state/app_state.h"

namespace tickreel::state {
namespace {

TEST(AppStateRecord, StartsWithFlagsDownCountersAtZeroAndFoldersLaidOut) {
    Config settled;
    settled.fps = 45;
    AppState state("/data", settled, "/mnt/rec", "/mnt/clips");
    EXPECT_EQ(state.tmp_dir, "/data/tmp");
    EXPECT_EQ(read_folder(state.recordings_dir), "/mnt/rec");
    EXPECT_EQ(read_folder(state.buffer_dir), "/mnt/rec/buffer");
    EXPECT_EQ(read_folder(state.kept_dir), "/mnt/rec/kept");
    EXPECT_EQ(read_folder(state.clips_dir), "/mnt/clips");
    for (const auto* flag : {&state.paused, &state.quitting, &state.recorder_stopped, &state.hotkey_ok,
                             &state.instant_replay_asked, &state.sources_active, &state.bookmark_hotkey_ok,
                             &state.standing_still}) {
        EXPECT_FALSE(flag->load());
    }
    EXPECT_EQ(state.saving.load(), 0u);
    EXPECT_EQ(state.deleting.load(), 0u);
    EXPECT_EQ(state.importing.load(), 0u);
    EXPECT_EQ(state.next_snapshot_id.load(), 1u);
    EXPECT_EQ(read_settings(state), settled);
    EXPECT_FALSE(ffmpeg_path(state).has_value());
}

TEST(AppStateRecord, StartSettingsStayWhenTheLiveOnesChange) {
    AppState state("/data", Config{}, "/data", "/clips");
    {
        std::unique_lock lock(state.settings_lock);
        state.settings.port = 40000;
        state.settings.hotkey = "Ctrl+Alt+H";
    }
    EXPECT_EQ(read_settings(state).port, 40000);
    EXPECT_EQ(read_settings(state).hotkey, "Ctrl+Alt+H");
    EXPECT_EQ(state.startup_settings.port, 37717);
    EXPECT_EQ(state.startup_settings.hotkey, "Ctrl+Alt+R");
}

TEST(AppStateRecord, InstantReplayRequestIsTakenOnce) {
    AppState state("/data", Config{}, "/data", "/clips");
    state.instant_replay_asked.store(true);
    EXPECT_TRUE(state.instant_replay_asked.exchange(false));
    EXPECT_FALSE(state.instant_replay_asked.exchange(false));
}

TEST(AppStateRecord, FfmpegPathCanBeSetAndRead) {
    AppState state("/data", Config{}, "/data", "/clips");
    set_ffmpeg_path(state, "/usr/bin/ffmpeg");
    EXPECT_EQ(ffmpeg_path(state), std::optional<std::filesystem::path>("/usr/bin/ffmpeg"));
}

}  // namespace
}  // namespace tickreel::state
