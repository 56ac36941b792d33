// The server module's own routes: the live timeline, the snapshots' playlists and the footage files. The
// rest of the program's routes come in as route groups from their modules.
#pragma once

#include <memory>

#include "server/router.h"
#include "server/timeline.h"
#include "state/app_state.h"

namespace tickreel::server {

// The footage files are served from `state`'s folders.
void add_core_routes(RouteTable& table, std::shared_ptr<const state::AppState> state, LiveTimelineParts parts);

}  // namespace tickreel::server
