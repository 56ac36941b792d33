/*
 * Changes the settings in memory and in config.json as one step, holding the write lock throughout
 * so that two changes can't overwrite each other.
 */
#include "update/settings.h"

#include <mutex>

#include "state/config_file.h"

namespace tickreel::update {

Result<bool> store_settings(state::AppState& state, const std::function<void(state::Config&)>& change,
                            std::span<const std::string_view> keys, OnFailure on_failure) {
    std::unique_lock lock(state.settings_lock);
    auto next = state.settings.clone();
    change(next);
    if (next == state.settings) return false;
    auto saved = state::save_settings(state.data_dir / "config.json", next, keys);
    // Runs after the save, which still needs `next`. With KeepNew the caller gets the failure
    // although the change is in force.
    if (saved || on_failure == OnFailure::KeepNew) state.settings = std::move(next);
    if (!saved) return fail(saved.error());
    return true;
}

}  // namespace tickreel::update
