/*
 * Serves the saved replays: listing, saving a stretch of a snapshot, deleting, starring and the
 * timeline. Listing reads the library directly, while saving, deleting and starring run as pool
 * jobs after the handler has checked the request and the footage gate. A job's result is nested:
 * the outer layer says whether the job ran, the inner ones what it found. The handlers share one
 * signature and one `KeptRouteParts`, bound together when the routes are added.
 */
#include "server/routes_kept.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"
#include "game/bosses.h"
#include "json/record_names.h"
#include "kept/kept_save.h"
#include "server/answer.h"
#include "server/json_body.h"
#include "server/kept_list.h"
#include "server/kept_timeline.h"
#include "server/snapshot_registry.h"
#include "server/thumbnails.h"
#include "state/folders/folders.h"

namespace tickreel::server {

namespace {

constexpr const char* kNothingToSave = "Nothing to save in that range";
constexpr const char* kAlreadySaved = "This replay is already saved";
constexpr const char* kStarBody = R"(Expected { "starred": true | false })";
constexpr std::size_t kTitleChars = 80;

void answer_query_refusal(httplib::Response& response, std::string_view reason) {
    answer_text(response, 400, fmt::format("Failed to deserialize query string: {}", reason));
}

// The query's three filters, or the refusal already answered.
std::optional<KeptQuery> read_kept_query(const Call& call, httplib::Response& response) {
    // Repeats are refused before a value is read, since a plain lookup would quietly use one of
    // them.
    for (const char* key : {"boss", "kind", "q"}) {
        if (query_key_count(call.http, key) > 1) {
            answer_query_refusal(response, json::duplicate_field(key));
            return std::nullopt;
        }
    }
    KeptQuery query;
    // An empty value counts as no filter, so `?boss=&kind=` lists the same as no query at all.
    if (auto boss = call.http.get_param_value("boss"); !boss.empty()) query.boss = boss;
    if (auto word = call.http.get_param_value("kind"); !word.empty()) {
        query.kind = kept::kind_from_word(word);
        if (!query.kind) {
            answer_query_refusal(response, kept::unknown_kind_variant(word));
            return std::nullopt;
        }
    }
    const std::string q = call.http.get_param_value("q");
    // Trimmed and lowercased once here: "  Fang " becomes "fang", and a search of blanks is no
    // search.
    if (auto trimmed = text::trim(q); !trimmed.empty()) query.q = text::lower_full(trimmed);
    return query;
}

void list_route(const Call& call, const KeptRouteParts& parts, httplib::Response& response) {
    auto query = read_kept_query(call, response);
    // The refusal is already in the response, so there is nothing left to answer.
    if (!query) return;
    // The listing is gathered under the library's lock; the JSON is written after it is released.
    const auto listing =
        parts.kept->library->with([&](const kept::KeptLibrary& library) { return kept_listing(library, *query); });
    auto text = kept_list_json(listing);
    response.status = 200;
    response.set_content(std::move(text), "application/json");
}

// Trimmed, at most 80 characters; "Saved replay" when nothing is left.
std::string keep_title(const std::optional<std::string>& given) {
    std::string_view title = given ? text::trim(*given) : std::string_view();
    std::size_t end = 0;
    // Steps by whole code points, with `end` as a byte offset, so a multi-byte character is never
    // cut in half. A title of 100 two-byte letters stops after 80 of them, at byte 160.
    for (std::size_t n = 0; n < kTitleChars && end < title.size(); ++n) text::next_scalar(title, end);
    // Trimmed again because the cut may have left a space at the end.
    std::string out(text::trim(title.substr(0, end)));
    return out.empty() ? "Saved replay" : out;
}

// The app-clock time of `x` seconds into the snapshot, taken inside the segment at `position`.
std::int64_t snapshot_time_ms(const buffer::Snapshot& snapshot, std::size_t position, double x) {
    const auto& segment = snapshot.segments[position];
    // Keeps the time inside the segment. For one that starts at 10 s, lasts 4 s and has `pdt`
    // 1,000,000, an `x` of 12.5 gives 1,002,500 and an `x` of 20 gives 1,004,000. The inner `max`
    // stops a negative duration from putting the clamp's upper bound below its lower one, which is
    // undefined.
    const double into = std::clamp(x - snapshot.t[position], 0.0, std::max(segment.dur, 0.0));
    const double ms = static_cast<double>(segment.pdt) + into * 1000;
    // Casting NaN or an oversized double to an integer is undefined, so both are caught first. The
    // limit sits a little under the largest 64-bit value.
    if (std::isnan(ms)) return 0;
    if (ms >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(ms);
}

// Copies the segments, so the save job holds its own and doesn't depend on the snapshot staying
// around.
std::vector<buffer::SnapshotSegment> collect_snapshot_segments(const buffer::Snapshot& snapshot,
                                                               std::span<const std::size_t> positions) {
    std::vector<buffer::SnapshotSegment> out;
    for (std::size_t i : positions) out.push_back(snapshot.segments[i]);
    return out;
}

// Checks run from cheap to costly: the body, the range, the gate, the snapshot, then the segments'
// folder. Only a request that passes them becomes a job.
void keep_route(const Call& call, const KeptRouteParts& parts, httplib::Response& response) {
    RangeBody request;
    if (auto refusal = read_range_body(call, json::record::KeepRequest, "title", request))
        return answer_refusal(response, *refusal);
    // The finite check matters for an infinite end, which would pass the comparison; NaN fails
    // either test.
    if (!std::isfinite(request.start) || !std::isfinite(request.end) || !(request.end > request.start)) {
        return answer_text(response, 400, kNothingToSave);
    }
    if (auto held = parts.kept->gate->refusal({state::Hold::moving, state::Hold::deleting}))
        return answer_refusal(response, *held);
    const std::string title = keep_title(request.text);
    auto snapshot = parts.snapshots->find_snapshot(request.snapshot);
    if (!snapshot) return answer_text(response, 410, kOutOfDate);
    const auto positions = snapshot->segments_overlapping(request.start, request.end);
    const auto buffer_dir = folders::read_folder(parts.kept->state->buffer_dir);
    // Looks just at the segments the range overlaps. One outside the buffer's folder means the
    // snapshot shows a saved replay.
    for (std::size_t i : positions) {
        if (!folders::lexically_within(snapshot->segments[i].path(), buffer_dir)) {
            return answer_text(response, 400, kAlreadySaved);
        }
    }
    // Must come before `front()` and `back()` below, which are undefined on an empty list.
    if (positions.empty()) return answer_text(response, 400, kNothingToSave);
    // Each end is clamped into the first or last overlapping segment, so a range that runs past
    // the footage is cut to it: asking for 0 to 100 when the last segment ends at 60 saves up to
    // 60.
    const std::int64_t start_ms = snapshot_time_ms(*snapshot, positions.front(), request.start);
    const std::int64_t end_ms = snapshot_time_ms(*snapshot, positions.back(), request.end);
    std::optional<std::string> icon;
    // A title that names a known boss gives the replay that boss's icon; other titles leave it
    // unset.
    if (auto slug = game::boss_slug(title)) icon = std::string(*slug);
    auto job = kept::KeepJob::make(kept::KeptKind::manual, title, "", std::move(icon), start_ms, end_ms, start_ms);
    auto segments = collect_snapshot_segments(*snapshot, positions);
    auto outcome = parts.jobs->run([kept = parts.kept, job = std::move(job), segments = std::move(segments)] {
        return kept::keep_job(*kept, job, segments);
    });
    // The pool's failure first, then the save's own refusal with its status and sentence.
    if (!outcome) return answer_job_failure(response, outcome.error());
    if (!*outcome) return answer_text(response, outcome->error().status, outcome->error().sentence);
    response.status = 200;
    response.set_content(kept::summary_json(**outcome), "application/json");
}

// False when there is no exporter, no export source, or the source is another folder. An export of
// this replay reads from the folder a deletion would remove.
bool replay_being_exported(const kept::KeptParts& kept, std::string_view id) {
    if (!kept.exporting) return false;
    const auto source = kept.exporting->source();
    return source && folders::same_path(source->folder, kept.library->folder() / std::string(id));
}

// The move and the export are checked here, before the job is queued. The job reports whether the
// id was found, which becomes 204 or 404.
void delete_route(const Call& call, const KeptRouteParts& parts, httplib::Response& response) {
    if (auto moving = parts.kept->gate->refusal({state::Hold::moving})) return answer_refusal(response, *moving);
    if (replay_being_exported(*parts.kept, call.param("id")))
        return answer_text(response, 409, "This replay is being exported; delete it once that's done");
    auto deleted = parts.jobs->run(
        [kept = parts.kept, id = std::string(call.param("id"))] { return kept::delete_job(*kept, id); });
    if (!deleted) return answer_empty(response, 500);
    answer_empty(response, *deleted ? 204 : 404);
}

void star_route(const Call& call, const KeptRouteParts& parts, httplib::Response& response) {
    bool starred = false;
    constexpr json::Field kStarFields[] = {{"starred", true}};
    // The field is required, so `starred` has been set from the body by the time the job uses it;
    // its initial false is never taken as the player's choice.
    auto refusal = read_json_body(call, {json::record::StarRequest, kStarFields}, [&](json::Reader& r, std::size_t) {
        return json::assign(json::read_boolean(r), starred);
    });
    if (refusal) return answer_text(response, 400, kStarBody);
    if (auto moving = parts.kept->gate->refusal({state::Hold::moving})) return answer_refusal(response, *moving);
    auto outcome = parts.jobs->run([kept = parts.kept, id = std::string(call.param("id")), starred] {
        return kept::star_job(*kept, id, starred);
    });
    // Three layers, peeled in order: the job didn't run, meta.json couldn't be changed (500), no
    // replay has that id (404). What remains is the updated entry, hence the triple dereference
    // below.
    if (!outcome) return answer_job_failure(response, outcome.error());
    if (!*outcome) {
        return answer_text(response, 500, "Couldn't change its meta.json: " + error_text(outcome->error()));
    }
    if (!**outcome) return answer_empty(response, 404);
    response.status = 200;
    response.set_content(kept::summary_json(***outcome), "application/json");
}

// Fits the shared timeline handler to the signature `with_parts` takes.
void timeline_route(const Call& call, const KeptRouteParts& parts, httplib::Response& response) {
    kept_timeline_route(call, *parts.kept->library, *parts.snapshots, *parts.audio_streams, response);
}

// Each handler gets its own copy of `parts`, so the shared objects stay alive as long as the route
// table holds the handler.
Handler with_parts(void (*route)(const Call&, const KeptRouteParts&, httplib::Response&), KeptRouteParts parts) {
    return [route, parts](const Call& call, httplib::Response& response) { route(call, parts, response); };
}

}  // namespace

void add_kept_routes(RouteTable& table, KeptRouteParts parts) {
    table.get("/api/kept", with_parts(list_route, parts));
    table.post("/api/keep", with_parts(keep_route, parts));
    table.post("/api/kept/{id}/delete", with_parts(delete_route, parts));
    table.post("/api/kept/{id}/star", with_parts(star_route, parts));
    table.get("/api/kept/{id}/timeline", with_parts(timeline_route, parts));
    // The thumbnail routes get the same state, pool and gate as the saves, so they work under the
    // same holds and permits.
    add_thumbnail_routes(table, parts.kept->state, parts.ffmpeg, parts.jobs, parts.kept->gate);
}

}  // namespace tickreel::server
