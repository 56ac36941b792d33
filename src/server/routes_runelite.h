// The RuneLite set-up's routes: the folder, the check and the plan, the fix and its undo, the Dink setup
// text, and the setup guide's due check and finish.
#pragma once

#include <memory>

#include "runelite/wizard.h"
#include "server/router.h"
#include "server/subsystems.h"
#include "state/recording.h"

namespace tickreel::server {

// What the setup guide's finish needs from above the server: the tray's redraw, and the start-at-login
// switch (unset where it can't be set, without a desktop).
struct GuideParts {
    std::shared_ptr<const state::TrayRefresh> tray;
    wizard::AutostartSwitch autostart;
};

void add_runelite_routes(RouteTable& table, const Subsystems& parts, GuideParts guide = {});

}  // namespace tickreel::server
