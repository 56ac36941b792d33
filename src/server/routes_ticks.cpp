#include "server/routes_ticks.h"

#include <charconv>
#include <cmath>
#include <expected>

#include <fmt/format.h>

#include "buffer/kept_library.h"
#include "server/answer.h"
#include "server/playlist.h"
#include "server/query_fields.h"
#include "state/app_state.h"
#include "ticks/answer.h"
#include "ticks/edges.h"

namespace tickreel::server {

namespace {

constexpr double kLongestRangeSecs = 20.0;
constexpr double kWidening = 0.2;

using TickEdgesQuery = SnapshotRangeQuery;

std::expected<TickEdgesQuery, std::string> read_query(const Call& call) {
    return read_snapshot_range_query(call, "from", "to");
}

bool says_yes(const std::function<bool()>& check) { return check && check(); }

struct Request {
    const Subsystems& parts;
    const TickRouteChecks& checks;
    const Call& call;
    httplib::Response& response;
};

// A refusal answered, or none when the request may go on.
bool refused(const Request& r, const TickEdgesQuery& q) {
    if (says_yes(r.checks.recordings_moving)) {
        answer_text(r.response, 409, "The recordings are being moved; try again once that's done");
    } else if (r.call.state->deleting_footage.load() != 0) {
        answer_text(r.response, 409, "Footage is being deleted; try again in a moment");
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
    if (!r.call.state) return answer_empty(r.response, 500);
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
    const state::AppState& state = *r.call.state;
    const ticks::Finder finder{*r.parts.ticks,
                               {state.tmp_dir, *ffmpeg},
                               state::read_folder(state.buffer_dir),
                               state::read_folder(state.kept_dir),
                               [library = r.parts.kept_library](const std::filesystem::path& file) {
                                   return kept::is_entry_folder(*library, file);
                               },
                               ticks::kReadAheadSecs,
                               ticks::kWalkingReadAheadSecs};
    const auto found = r.parts.jobs->run([&] {
        ticks::PermitSlot slot(*r.parts.ticks);
        return ticks::find_tick_edges(finder, segments, slot, query->from, to);
    });
    if (!found) return answer_job_failure(r.response, found.error());
    answer_json(r.response, ticks::tick_edges_answer(found->edges));
}

}  // namespace

void add_tick_edges_route(RouteTable& table, const Subsystems& parts, TickRouteChecks checks) {
    table.get("/api/tick-edges", [parts, checks = std::move(checks)](const Call& call, httplib::Response& response) {
        tick_edges({parts, checks, call, response});
    });
}

}  // namespace tickreel::server
