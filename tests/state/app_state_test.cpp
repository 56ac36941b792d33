/*
 * Checks where the app state places its folders and how it keeps two sets of settings. Buffer and
 * kept hang below the recordings folder, tmp below the data folder. Edits made through
 * change_settings reach the live settings that read_settings returns, while startup_settings holds
 * on to the values given at construction.
 */
#include <gtest/gtest.h>

#include "state/app_state.h"

namespace tickreel::state {
namespace {

TEST(AppStateRecord, BufferAndKeptSitInTheRecordingsFolderAndTmpInTheDataFolder) {
    AppState state("/data", Config{}, "/mnt/rec", "/mnt/clips");
    EXPECT_EQ(state.tmp_dir, "/data/tmp");
    EXPECT_EQ(folders::read_folder(state.recordings_dir), "/mnt/rec");
    EXPECT_EQ(folders::read_folder(state.buffer_dir), "/mnt/rec/buffer");
    EXPECT_EQ(folders::read_folder(state.kept_dir), "/mnt/rec/kept");
    EXPECT_EQ(folders::read_folder(state.clips_dir), "/mnt/clips");
}

TEST(AppStateRecord, StartSettingsStayWhenTheLiveOnesChange) {
    Config settled;
    settled.fps = 45;
    AppState state("/data", settled, "/data", "/clips");
    const Config before = read_settings(state);
    change_settings(state, [](Config& live) {
        live.port = 40000;
        live.hotkey = "Ctrl+Alt+H";
    });
    EXPECT_EQ(before, settled);
    EXPECT_EQ(read_settings(state).port, 40000);
    EXPECT_EQ(read_settings(state).hotkey, "Ctrl+Alt+H");
    EXPECT_EQ(read_settings(state).fps, 45);
    // Only fps was set before construction, so these are the defaults.
    EXPECT_EQ(state.startup_settings.port, 37717);
    EXPECT_EQ(state.startup_settings.hotkey, "Ctrl+Alt+R");
}

}  // namespace
}  // namespace tickreel::state
