/*
 * Builds the shared record and carries the changes made to its settings. Readers get a copy taken
 * under the shared lock. A stored change is worked out on a copy, compared, written to config.json
 * and then moved over the live settings, all under one unique lock; the recordings move saves its
 * folder the same way.
 */
#include "state/app_state.h"

#include <array>
#include <mutex>
#include <shared_mutex>

#include "state/folders/folders.h"
#include "state/settings/config_file.h"

namespace tickreel::state {

namespace {

constexpr std::array<std::string_view, 1> kRecordingsKey{"recordingsDir"};

}  // namespace

// Members initialise in the order the struct declares them: settings copies settled before
// startup_settings moves it away, and tmp_dir reads the data_dir member because data_folder is
// empty by then.
AppState::AppState(std::filesystem::path data_folder, Config settled, const std::filesystem::path& recordings,
                   std::filesystem::path clips)
    : settings(settled),
      startup_settings(std::move(settled)),
      data_dir(std::move(data_folder)),
      tmp_dir(data_dir / "tmp"),
      recordings_dir(recordings),
      buffer_dir(recordings / "buffer"),
      kept_dir(recordings / "kept"),
      clips_dir(std::move(clips)),
      // A move's progress runs on real time; tests that move its time make a Moves of their own.
      moves(SystemClock::instance()) {}

Config read_settings(const AppState& state) {
    std::shared_lock lock(state.settings_lock);
    return state.settings.clone();
}

void change_settings(AppState& state, const std::function<void(Config&)>& change) {
    std::unique_lock lock(state.settings_lock);
    change(state.settings);
}

Result<bool> store_settings(AppState& state, const std::function<void(Config&)>& change,
                            std::span<const std::string_view> keys, OnFailure on_failure, WriteWhen when) {
    auto always = [&](Config& next) {
        change(next);
        return true;
    };
    return store_settings_if(state, always, keys, on_failure, when);
}

Result<bool> store_settings_if(AppState& state, const std::function<bool(Config&)>& change,
                               std::span<const std::string_view> keys, OnFailure on_failure, WriteWhen when) {
    std::unique_lock lock(state.settings_lock);
    auto next = state.settings.clone();
    if (!change(next)) return false;
    if (when == WriteWhen::Changed && next == state.settings) return false;
    auto saved = save_settings(state.data_dir / "config.json", next, keys);
    // With KeepNew a failed write still replaces the live settings, yet the caller gets the error
    // below.
    if (saved || on_failure == OnFailure::KeepNew) state.settings = std::move(next);
    if (!saved) return fail(saved.error());
    return true;
}

// The callback keeps a reference to state, so state must outlive the returned MoveHome.
folders::MoveHome move_home(AppState& state) {
    auto save_setting = [&state](const std::filesystem::path& to) -> Status {
        std::unique_lock lock(state.settings_lock);
        Config next = state.settings;
        // A move to the data folder itself clears the setting rather than storing that path.
        next.recordings_dir = folders::same_path(to, state.data_dir) ? std::nullopt : std::optional(to);
        if (auto saved = save_settings(state.data_dir / "config.json", next, kRecordingsKey); !saved) return saved;
        state.settings = std::move(next);
        return {};
    };
    return {std::move(save_setting), state.recordings_dir, state.buffer_dir, state.kept_dir};
}

}  // namespace tickreel::state
