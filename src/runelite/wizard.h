// The setup guide's back end: whether the guide is due, and what the player chose at its end.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "runelite/profiles.h"
#include "runelite/requests.h"
#include "state/app_state.h"
#include "state/storage/marks.h"
#include "state/recording.h"

namespace tickreel::wizard {

struct GuideStatus {
    bool show = false;
    std::optional<std::string> reason;  // "new" or "incomplete" when shown
};

// GET /api/setup-wizard's answer; an unset setupDone checks the RuneLite set-up, and marks the guide done
// when nothing is missing.
GuideStatus guide_status(state::AppState& state, const runelite::Machine& machine, const storage::HeardFrom& heard);
nlohmann::json guide_status_json(const GuideStatus& status);

// Sets setupDone (once), saves it and logs "Setup guide: {outcome}".
void mark_setup_done(state::AppState& state, std::string_view outcome);

// What switching start at login from the guide gave: the state read back afterwards ({"enabled": …} or null)
// and a warning when it couldn't be switched.
struct AutostartOutcome {
    nlohmann::json value;
    std::optional<std::string> warning;
};
// Unset where starting at login can't be set from here (no desktop).
using AutostartSwitch = std::function<AutostartOutcome(bool enabled)>;

struct FinishParts {
    const state::TrayRefresh& tray;
    const AutostartSwitch& autostart;
};

// The closeAction sentence when the request's text is none of the three words.
std::optional<std::string> close_action_refusal(const runelite::DoneRequest& request);

// POST /api/setup-wizard's answer, the choices applied; the closeAction must have passed the check above.
nlohmann::json finish_guide(state::AppState& state, const FinishParts& parts, const runelite::DoneRequest& request);

}  // namespace tickreel::wizard
