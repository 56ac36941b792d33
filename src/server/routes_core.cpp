/*
 * Answers the live timeline and the playlists of snapshots, and passes the footage file routes on
 * to add_media_routes. The handlers check the query, then leave the building of the text to the
 * timeline and playlist code. Snapshots are found by number in the registry that the timeline
 * parts also carry.
 */
#include "server/routes_core.h"

#include <fmt/format.h>

#include "server/answer.h"
#include "server/media.h"
#include "server/playlist.h"
#include "server/snapshot_registry.h"

namespace tickreel::server {

namespace {

// A query key given twice cannot be read as one value.
bool refuse_repeated_key(const Call& call, const char* key, httplib::Response& response) {
    if (query_key_count(call.http, key) > 1) {
        answer_text(response, 400, fmt::format("Failed to deserialize query string: duplicate field `{}`", key));
        return true;
    }
    return false;
}

// Keeps a missing key apart from an empty value: `?part=` gives an empty string, which still goes
// to parse_part, while no `part` gives the whole playlist.
std::optional<std::string> query_value(const Call& call, const char* key) {
    if (!call.http.has_param(key)) {
        return std::nullopt;
    }
    return call.http.get_param_value(key);
}

void live_timeline(const Call& call, const LiveTimelineParts& parts, httplib::Response& response) {
    if (refuse_repeated_key(call, "hold", response)) {
        return;
    }
    // A "since" that names no number is no earlier answer: the whole timeline is answered.
    const auto since = query_value(call, "since");
    answer_json_text(response,
                     live_timeline_text(query_value(call, "hold"), parts, since ? parse_u64(*since) : std::nullopt));
}

// A bad number or a repeated `part` is 400 before the registry is asked. An unknown snapshot is
// 404, and only then is the value of `part` judged.
void snapshot_playlist_route(const Call& call, SnapshotRegistry& snapshots, httplib::Response& response) {
    auto id = parse_u64(call.param("id"));
    if (!id) {
        answer_text(response, 400, "Invalid URL: the snapshot number is not a whole number");
        return;
    }
    if (refuse_repeated_key(call, "part", response)) {
        return;
    }
    auto part_text = query_value(call, "part");
    auto snapshot = snapshots.find_snapshot(*id);
    if (!snapshot) {
        answer_empty(response, 404);
        return;
    }
    std::optional<Part> part;
    if (part_text) {
        // The check needs the snapshot's segment count, which is why it can't run before the
        // lookup.
        part = parse_part(*part_text, snapshot->segments.size());
        if (!part) {
            answer_text(response, 400, kBadPart);
            return;
        }
    }
    response.status = 200;
    response.set_content(snapshot_playlist(*snapshot, part), "application/vnd.apple.mpegurl");
    // Keeps the browser from storing the playlist, so a later load asks for it again.
    response.set_header("Cache-Control", "no-store");
}

}  // namespace

void add_core_routes(RouteTable& table, std::shared_ptr<const state::AppState> state, LiveTimelineParts parts) {
    table.get("/api/timeline",
              [parts](const Call& call, httplib::Response& response) { live_timeline(call, parts, response); });
    table.get("/media/snap/{id}/playlist.m3u8",
              [snapshots = parts.snapshots](const Call& call, httplib::Response& response) {
                  snapshot_playlist_route(call, *snapshots, response);
              });
    add_media_routes(table, std::move(state));
}

}  // namespace tickreel::server
