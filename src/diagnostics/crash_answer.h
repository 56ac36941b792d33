// The user's answer to the viewer's crash dialog: remember the choice in crashReports, or drop the report.
#pragma once

#include "state/app_state.h"

namespace tickreel::crashreport {

// Makes the choice the crashReports setting ("always" when sending, else "never") and saves it; a failed
// save is logged and the setting stays changed for this run.
void remember_choice(state::AppState& state, bool send);

// "Don't send": the pending report is deleted.
void decline_pending(const state::AppState& state);

}  // namespace tickreel::crashreport
