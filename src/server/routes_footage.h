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

// What a deletion drops beyond the buffer, in the subsystems that keep it. An empty hook is work that
// doesn't exist yet.
struct FootageHooks {
    // Keeps only the newest state events inside the ranges; answers how many events went.
    std::function<std::size_t(std::span<const storage::TimeRange>)> thin_events;
    // Drops the clips waiting for footage in the ranges, with their pending-clips.json lines.
    std::function<void(std::span<const storage::TimeRange>)> drop_pending_clips;
    // Empties the cached moment and attack analyses and advances their generations.
    std::function<void()> forget_analyses;
    // Drops the buffer's drawings whose moment lies in no segment any more.
    std::function<void()> prune_drawings;
};

struct FootageAnswer {
    int status = 200;
    std::string body;  // JSON for 200, else the sentence
};

// The deletion job: its refusals, the wait for the footage readers (both thumbnail permits, then the
// tick finder's) of at most `readers_limit`, then the deletion and what it drops.
FootageAnswer delete_footage_job(state::AppState& state, const Subsystems& parts, const FootageHooks& hooks,
                                 const buffer::DeleteSelection& selection,
                                 std::chrono::milliseconds readers_limit = std::chrono::seconds(10));

void add_footage_routes(RouteTable& table, const Subsystems& parts, FootageHooks hooks);

}  // namespace tickreel::server
