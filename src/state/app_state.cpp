#include "state/app_state.h"

#include <mutex>
#include <shared_mutex>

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

void change_settings(AppState& state, const std::function<void(Config&)>& change) {
    std::unique_lock lock(state.settings_lock);
    change(state.settings);
}

}  // namespace tickreel::state
