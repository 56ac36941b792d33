#include "state/app_state.h"

#include <mutex>

namespace tickreel::state {

AppState::AppState(std::filesystem::path data_folder, Config settled, const std::filesystem::path& recordings,
                   std::filesystem::path clips)
    : settings(settled),
      startup_settings(std::move(settled)),
      data_dir(std::move(data_folder)),
      tmp_dir(data_dir / "tmp"),
      recordings_dir(recordings),
      buffer_dir(recordings / "buffer"),
      kept_dir(recordings / "kept"),
      clips_dir(std::move(clips)) {}

Config read_settings(const AppState& state) {
    std::shared_lock lock(state.settings_lock);
    return state.settings.clone();
}

std::optional<std::filesystem::path> ffmpeg_path(const AppState& state) {
    std::shared_lock lock(state.ffmpeg_path_lock);
    return state.ffmpeg_program;
}

void set_ffmpeg_path(AppState& state, std::optional<std::filesystem::path> path) {
    std::unique_lock lock(state.ffmpeg_path_lock);
    state.ffmpeg_program = std::move(path);
}

}  // namespace tickreel::state
