// The update settings written to config.json: only the keys a step changes.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "state/app_state.h"

namespace tickreel::update {

enum class OnFailure { KeepOld, KeepNew };

// Under the settings' write lock: applies `change` to a copy, and when the copy differs saves `keys` of it.
// On success the copy replaces the live settings; on failure too with KeepNew (for this run only).
// False when nothing changed, so nothing was written.
Result<bool> store_settings(state::AppState& state, const std::function<void(state::Config&)>& change,
                            std::span<const std::string_view> keys, OnFailure on_failure);

}  // namespace tickreel::update
