// The RuneLite set-up's routes: the folder, the check and the plan, the fix and its undo, the Dink setup
// text, and the setup guide's due check and finish.
#pragma once

#include <memory>

#include "base/clock.h"
#include "base/job_pool.h"
#include "runelite/setup.h"
#include "runelite/wizard.h"
#include "server/router.h"
#include "state/app_state.h"
#include "state/storage/marks.h"
#include "state/recording.h"

namespace tickreel::server {

// What the setup guide's finish needs from above the server: the tray's redraw, and the start-at-login
// switch (unset where it can't be set, without a desktop).
struct GuideParts {
    std::shared_ptr<const state::TrayRefresh> tray;
    wizard::AutostartSwitch autostart;
};

// What the RuneLite routes read: the application state (settings and folders), the set-up (the machine and what
// the last fix changed), the sources heard from, the pool their file work runs in, the time a fix is stamped with,
// and the guide's finish.
struct RuneliteRouteParts {
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<runelite::Setup> setup;
    std::shared_ptr<const storage::HeardFrom> heard_from;
    std::shared_ptr<JobPool> jobs;
    ClockRef clock;
    GuideParts guide;
};

void add_runelite_routes(RouteTable& table, RuneliteRouteParts parts);

}  // namespace tickreel::server
