// The updater's state as the viewer, the status answer and the diagnostics see it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tickreel::update {

enum class UpdateState {
    Unavailable,
    Idle,
    Checking,
    UpToDate,
    Available,
    Preparing,
    Ready,
    Downloading,
    Installing,
    Failed,
};

std::string_view to_word(UpdateState state);
std::optional<UpdateState> update_state_from_word(std::string_view word);

struct UpdateStatus {
    UpdateState state = UpdateState::Idle;
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::optional<std::string> date;
    std::optional<double> percent;
    std::optional<std::string> error;
    std::optional<std::int64_t> checked_ms;
    std::optional<std::string> skipped;
    bool install_on_quit = false;
    bool portable = false;
    std::optional<std::string> announced;
    std::optional<std::string> banner_hidden;
    std::optional<std::string> blocked;

    bool operator==(const UpdateStatus&) const = default;

    UpdateStatus clone() const { return *this; }
    // "checkedMs" and "skipped" always (null when absent), the other optional keys only when set.
    nlohmann::json to_value() const;
    // The object read back; unknown keys ignored, a missing optional key is unset.
    static Result<UpdateStatus> from_value(const nlohmann::json& value);
};

}  // namespace tickreel::update
