// POST /api/buffer/delete: deleting a stretch of the rolling buffer, everything before the playhead or
// all of it, kept apart from saves, thumbnails and the tick-edge search.
#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string>

#include "buffer/footage_delete.h"
#include "server/router.h"
#include "server/subsystems.h"

namespace tickreel::server {

// The deletion job: its refusals, the wait for the footage readers (both thumbnail permits, then the
// tick finder's) of at most `readers_limit`, then the deletion and what it drops beyond the buffer: the
// journal's state events thinned, the cached analyses, the saves and clips waiting for that footage, and the
// drawings on it.
StatusAnswer delete_footage_job(state::AppState& state, const Subsystems& parts,
                                const buffer::DeleteSelection& selection,
                                std::chrono::milliseconds readers_limit = std::chrono::seconds(10));

void add_footage_routes(RouteTable& table, const Subsystems& parts);

}  // namespace tickreel::server
