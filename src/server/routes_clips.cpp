/*
 * Saves clips from two requests. One saves a stretch of a snapshot's timeline: its body is read in
 * the handler, then a job runs the checks, picks the segments the range touches, finds a name,
 * time and sound titles, gets a path and has the footage cut into it. The steps pass a
 * StatusAnswer back up, whose body is JSON on 200 and a plain sentence on other statuses. The
 * other request saves the last seconds, checks only for a recordings move and answers 202 with a
 * length rather than a path.
 */
#include "server/routes_clips.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/sat.h"
#include "buffer/saving_mark.h"
#include "clips/clip_cut.h"
#include "clips/last_seconds.h"
#include "json/record_names.h"
#include "kept/kept_library.h"
#include "kept/kept_save.h"
#include "server/answer.h"
#include "server/json_body.h"
#include "server/snapshot_registry.h"
#include "state/folders/folders.h"
#include "state/folders/move_status.h"
#include "state/core/log.h"

namespace tickreel::server {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoFfmpeg = "FFmpeg not found";
constexpr const char* kNothingToSave = "Nothing to save in that range";

using ClipRequest = RangeBody;  // `text`: the label

StatusAnswer refuse(int status, std::string sentence) { return {status, std::move(sentence)}; }

// What the chosen segments give: the clip's footage, where it starts and where it really ends.
struct ChosenFootage {
    std::vector<buffer::SnapshotSegment> segments;
    // Seconds from the start of the first segment to the start of the clip.
    double offset_secs = 0;
    std::int64_t start_ms = 0;
    double answer_end = 0;
    // Size of the chosen segments as whole files, so it also counts footage before and after the
    // asked range.
    std::uint64_t bytes = 0;
};

// With segments of 4 seconds at 10, 14 and 18, a range of 12 to 20 gives an offset of 2, a start
// 2000 ms after the first segment's `pdt`, and an answered end of 20. A range of 12 to 30 whose
// last segment is the one at 18 is answered with 22, where the footage stops.
std::optional<ChosenFootage> range_footage(const buffer::Snapshot& snapshot, double start, double end) {
    // Written as a negation so that a bound that is not a number is refused too, along with equal
    // and reversed bounds.
    if (!(end > start)) return std::nullopt;
    const auto positions = snapshot.run_segments_overlapping(start, end);
    if (positions.empty()) return std::nullopt;
    ChosenFootage chosen;
    const std::size_t first = positions.front();
    const std::size_t last = positions.back();
    // A range that begins before the first segment starts at that segment, since the offset can't
    // be negative.
    chosen.offset_secs = std::max(start - snapshot.t[first], 0.0);
    const double start_ms = static_cast<double>(snapshot.segments[first].pdt) + chosen.offset_secs * 1000;
    // Converting a double beyond the 64-bit range is undefined, so values from 9.2e18, just under
    // the limit of about 9.223e18, become the maximum.
    chosen.start_ms =
        start_ms >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(start_ms);
    const double footage_end = snapshot.t[last] + snapshot.segments[last].dur;
    // A footage end that is not a number can't shorten the range, so the asked end stands.
    chosen.answer_end = std::isnan(footage_end) ? end : std::min(end, footage_end);
    for (std::size_t i : positions) {
        chosen.segments.push_back(snapshot.segments[i]);
        chosen.bytes = sat_add(chosen.bytes, snapshot.segments[i].bytes);
    }
    return chosen;
}

// The time a clip's name carries and its sound titles: a friend's replay's own making time and titles,
// else the footage's start and the titles of its run.
struct ClipNaming {
    std::int64_t time_ms = 0;
    std::vector<std::string> titles;
};

// Looks only at the first segment, so the list must not be empty; range_footage returns nothing
// rather than an empty choice.
ClipNaming clip_naming(const clips::ClipParts& parts, const kept::LibraryCell& library, const ChosenFootage& chosen) {
    const auto& first = chosen.segments.front();
    if (auto entry = kept::audio_streams_of_entry(library, first.path())) {
        return {entry->created_ms, std::move(entry->titles)};
    }
    return {chosen.start_ms, clips::stream_names(parts, first.run)};
}

// The error code form of exists doesn't throw: a file whose state can't be read counts as gone.
bool every_file_there(const std::vector<buffer::SnapshotSegment>& segments) {
    return std::all_of(segments.begin(), segments.end(), [](const buffer::SnapshotSegment& s) {
        std::error_code ec;
        return fs::exists(s.path(), ec);
    });
}

// Works in an order that matters: the naming comes first because place_clip needs its time, and
// the file check comes before place_clip so that deleted footage is refused with 410 before a path
// is asked for.
StatusAnswer write_range_clip(const clips::ClipParts& parts, const kept::LibraryCell& library,
                              const ChosenFootage& chosen, const ClipRequest& request, const fs::path& ffmpeg) {
    state::AppState& app = *parts.state;
    ClipNaming naming = clip_naming(parts, library, chosen);
    if (!every_file_there(chosen.segments))
        return refuse(410, "Part of this footage was deleted; reload the replay and try again");
    auto path =
        clips::place_clip(app, {.bytes = chosen.bytes, .time_ms = naming.time_ms, .title = request.text.value_or("")});
    if (!path) return refuse(path.error().no_room ? 507 : 500, path.error().sentence);
    // The length is the asked one, not the footage's: a range of 12 to 30 over footage ending at
    // 22 asks for 18 seconds, while the answer reports 22 as the end.
    auto written = clips::cut(parts, {.ffmpeg = ffmpeg,
                                      .segments = chosen.segments,
                                      .start_secs = chosen.offset_secs,
                                      .length_secs = request.end - request.start,
                                      .file = *path,
                                      .stream_names = std::move(naming.titles),
                                      .title = request.text.value_or(""),
                                      .focus_ms = chosen.start_ms,
                                      .log_length = false});
    // A lack of room is told apart as 507, as it is for place_clip above; other failures are 500.
    if (!written) {
        state::write_log_line(fmt::format("Couldn't save the clip {}: {}", path->string(), written.error().sentence));
        return refuse(written.error().no_room ? 507 : 500, written.error().sentence);
    }
    // JSON has no infinity or NaN, so an end that isn't finite is answered as null.
    return {200, json::dump(nlohmann::json{{"end", std::isfinite(chosen.answer_end) ? nlohmann::json(chosen.answer_end)
                                                                                    : nlohmann::json(nullptr)},
                                           {"path", path->string()}})};
}

// The clip save job: its checks in their order, then the stream copy.
StatusAnswer save_clip_job(const clips::ClipParts& parts, const kept::LibraryCell& library, SnapshotRegistry& snapshots,
                           const ClipRequest& request) {
    state::AppState& app = *parts.state;
    const auto ffmpeg = parts.ffmpeg_path();
    if (!ffmpeg) return refuse(503, kNoFfmpeg);
    // Made before the gate is read and held until this function returns, so the mark covers the
    // whole cut.
    const buffer::SavingMark saving(app);
    if (auto held = parts.gate->first({{state::Hold::moving, folders::kBeingMoved},
                                       {state::Hold::deleting, state::kFootageBeingDeleted},
                                       {state::Hold::installing, kept::kUpdateInstalling}}))
        return refuse(409, std::string(*held));
    // Looked up inside the job, not in the handler, so a snapshot that went away while the job
    // waited is refused here.
    auto snapshot = snapshots.find_snapshot(request.snapshot);
    if (!snapshot) return refuse(410, kOutOfDate);
    auto chosen = range_footage(*snapshot, request.start, request.end);
    if (!chosen) return refuse(400, kNothingToSave);
    return write_range_clip(parts, library, *chosen, request, *ffmpeg);
}

void clip_route(const Call& call, const ClipRouteParts& parts, httplib::Response& response) {
    ClipRequest request;
    if (auto refusal = read_range_body(call, json::record::ClipRequest, "label", request))
        return answer_refusal(response, *refusal);
    // The job takes its own copies of the shared pointers and the request, so it doesn't lean on
    // the handler's locals.
    auto answer = parts.jobs->run([writer = parts.writer, library = parts.library, snapshots = parts.snapshots,
                                   request] { return save_clip_job(writer->parts(), *library, *snapshots, request); });
    // Two layers of failure: the job itself not giving a result, then a result whose status is a
    // refusal.
    if (!answer) return answer_job_failure(response, answer.error());
    if (answer->status != 200) return answer_text(response, answer->status, answer->body);
    answer_json_text(response, std::move(answer->body));
}

void last_seconds_route(const ClipRouteParts& parts, httplib::Response& response) {
    const auto& clip = parts.writer->parts();
    // Only a recordings move is checked here, unlike the three holds save_clip_job looks at.
    if (auto moving = clip.gate->refusal({state::Hold::moving})) return answer_refusal(response, *moving);
    auto secs = clips::save_last_seconds(clip, "the viewer");
    if (!secs) return answer_text(response, 503, secs.error());
    answer_json(response, nlohmann::json{{"secs", *secs}}, 202);
}

}  // namespace

// Each handler captures its own copy of the parts, whose shared pointers keep the writer, library,
// snapshots and pool alive as long as the table holds the handler.
void add_clip_routes(RouteTable& table, ClipRouteParts clip) {
    table.post("/api/clips/last",
               [clip](const Call&, httplib::Response& response) { last_seconds_route(clip, response); });
    table.post("/api/clip",
               [clip](const Call& call, httplib::Response& response) { clip_route(call, clip, response); });
}

}  // namespace tickreel::server
