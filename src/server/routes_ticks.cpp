/*
 * Answers which tick edges lie in a range of a snapshot. A request passes its checks in turn
 * (query, footage gate, range, FFmpeg, snapshot) and is answered at the first that fails. The
 * range is then cut to its longest length, the segments around it are picked, and the search runs
 * as a job that this thread waits on.
 */
#include "server/routes_ticks.h"

#include <charconv>
#include <cmath>
#include <expected>

#include <fmt/format.h>

#include "server/answer.h"
#include "server/asker.h"
#include "server/json_body.h"
#include "server/playlist.h"
#include "server/query_fields.h"
#include "state/app_state.h"
#include "ticks/answer.h"
#include "ticks/edges.h"

namespace tickreel::server {

namespace {

// A longer range is cut, not refused: from 10 to 45 is searched as 10 to 30.
constexpr double kLongestRangeSecs = 20.0;
// Seconds added at both ends when segments are picked, so 10 to 30 picks those around 9.8 to 30.2;
// the search itself still gets 10 to 30.
constexpr double kWidening = 0.2;

using TickEdgesQuery = SnapshotRangeQuery;

std::expected<TickEdgesQuery, std::string> read_query(const Call& call) {
    return read_snapshot_range_query(call, "from", "to");
}

struct Request {
    const TickEdgesRouteParts& parts;
    const Call& call;
    httplib::Response& response;
};

// A refusal answered, or none when the request may go on.
bool refused(const Request& r, const TickEdgesQuery& q) {
    if (auto held = r.parts.gate->refusal({state::Hold::moving, state::Hold::deleting})) {
        // The gate comes before the range, so footage being moved or deleted is reported even for
        // a bad range. The finite tests are needed because a comparison with NaN is false and
        // would let it through.
        answer_refusal(r.response, *held);
    } else if (!std::isfinite(q.from) || !std::isfinite(q.to) || q.from > q.to) {
        answer_text(r.response, 400, "Bad range");
    } else {
        return false;
    }
    return true;
}

void tick_edges(const Request& r) {
    auto query = read_query(r.call);
    if (!query) {
        answer_text(r.response, 400, "Failed to deserialize query string: " + query.error());
        return;
    }
    if (refused(r, *query)) return;
    auto ffmpeg = r.parts.ffmpeg->ffmpeg_path();
    if (!ffmpeg) {
        answer_text(r.response, 400, "FFmpeg not found");
        return;
    }
    auto snapshot = r.parts.snapshots->find_snapshot(query->snapshot);
    if (!snapshot) {
        answer_text(r.response, 400, kOutOfDate);
        return;
    }
    const double to = std::min(query->to, query->from + kLongestRangeSecs);
    const auto segments =
        ticks::segments_around(*snapshot, query->from - kWidening, to + kWidening, ticks::kWalkingReadAheadSecs);
    const state::AppState& state = *r.parts.state;
    std::stop_source stop;
    // The finder keeps a pointer to the tick state's clock, so the job must also hold the shared
    // pointer to that state, as its first capture does.
    const ticks::Finder finder{*r.parts.ticks,
                               {state.tmp_dir, *ffmpeg, std::nullopt, &r.parts.ticks->clock, stop.get_token()},
                               folders::read_folder(state.buffer_dir),
                               folders::read_folder(state.kept_dir),
                               [library = r.parts.kept_library](const std::filesystem::path& file) {
                                   return kept::is_entry_folder(*library, file);
                               },
                               ticks::kReadAheadSecs,
                               ticks::kWalkingReadAheadSecs};
    // The job owns what it reads: it may still be ending after a viewer that gave up has been let go.
    auto job = r.parts.jobs->submit([ticks = r.parts.ticks, finder, segments, from = query->from, to] {
        // Made inside the job, so the slot is held only while the search runs and is given back
        // however it ends.
        ticks::PermitSlot slot(*ticks);
        return ticks::find_tick_edges(finder, segments, slot, from, to);
    });
    const auto found = wait_while_asked(job, stop);
    // No value means the wait ended without a result, which is a 503; a result that came may still
    // hold the search's own error.
    if (!found) return answer_empty(r.response, 503);
    if (!*found) return answer_job_failure(r.response, found->error());
    answer_json(r.response, ticks::tick_edges_answer((*found)->edges));
}

}  // namespace

void add_tick_edges_route(RouteTable& table, TickEdgesRouteParts parts) {
    table.get("/api/tick-edges", [parts = std::move(parts)](const Call& call, httplib::Response& response) {
        tick_edges({parts, call, response});
    });
}

}  // namespace tickreel::server
