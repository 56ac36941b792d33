/*
 * Turns a viewer's request into a running export. The request first gets its sound titles, then
 * its range is matched to the snapshot's segments, and what was picked is checked for length,
 * share limit, missing files, disk space and FFmpeg. The first check that fails is returned as a
 * `Refusal` with an HTTP status and a sentence. What passes becomes an `ExportPlan`, and
 * `Exports::start` gets two callbacks: one asks the footage gate, the other starts the worker
 * thread with the job's id in the plan.
 */
#include "export/start.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/sat.h"
#include "export/worker.h"
#include "state/folders/folders.h"
#include "state/folders/move_status.h"

namespace tickreel::export_ {

namespace fs = std::filesystem;

namespace {

// A longer GIF range is cut to this length, not refused.
constexpr double kGifMostSecs = 30;
// Compared with the length left after picking and the GIF cut, not with the range asked for.
constexpr double kShortestSecs = 0.1;
constexpr std::string_view kNothing = "Nothing to export in that range";
constexpr std::string_view kOutOfDate = "This replay is out of date; reload it and try again";
// The worker uses the same folder name for its staging copy, so an output made here may already be
// sitting at the staging path.
constexpr std::string_view kExportingFolder = "tickreel-exporting";

std::unexpected<Refusal> refuse(int status, std::string sentence) {
    return std::unexpected(Refusal{status, std::move(sentence)});
}

// The footage's sound titles when the viewer sent none: a friend's saved replay's own, else the run's.
void default_audio_sources(const ExportParts& parts, ExportRequest& request, const FindSnapshot& find_snapshot) {
    // Titles already in the request win. Each early return below leaves them unset, and the export
    // goes on without them.
    if (request.audio_sources) return;
    auto snapshot = find_snapshot(request.snapshot);
    if (!snapshot) return;
    const auto overlapping = snapshot->run_segments_overlapping(request.start, request.end);
    if (overlapping.empty()) return;
    // The first overlapping segment speaks for the whole range: a range that crosses into a second
    // run still gets the first run's titles.
    const auto& first = snapshot->segments[overlapping.front()];
    if (parts.library) {
        if (auto entry = kept::audio_streams_of_entry(*parts.library, first.path())) {
            request.audio_sources = std::move(entry->titles);
            return;
        }
    }
    if (!parts.audio_streams) return;
    auto streams = parts.audio_streams->of_runs({first.run});
    if (auto it = streams.find(first.run); it != streams.end()) request.audio_sources = it->second;
}

struct Footage {
    std::vector<ExportSegment> segments;
    double offset = 0;
    double start = 0;
    double end = 0;
    std::uint64_t bytes = 0;
    double secs = 0;
};

// The range comes back as the picker settled it, which may differ from the request, so callers use
// the `start` and `end` given here.
std::expected<Footage, Refusal> pick_footage(const buffer::Snapshot& snapshot, const ExportRequest& request) {
    auto picked = pick_segments_for_range(snapshot, request.start, request.end);
    if (!picked) return refuse(400, std::string(kNothing));
    Footage footage{.offset = picked->offset, .start = picked->start, .end = picked->end};
    if (request.format == ExportFormat::gif) footage.end = std::min(footage.end, footage.start + kGifMostSecs);
    for (auto i : picked->indices) {
        // Needed after the GIF cut: with a start of 12 and an end of 60 the end becomes 42, so a
        // segment at 40 stays and one at 42 is dropped.
        if (!(snapshot.t[i] < footage.end)) continue;
        const auto& s = snapshot.segments[i];
        footage.segments.push_back({s.path(), snapshot.t[i], s.pdt, s.dur});
        // Bytes and seconds both count whole segments, even where the range covers just part of
        // one, so the two totals describe the same footage when the size is estimated.
        footage.bytes = sat_add(footage.bytes, s.bytes);
        footage.secs += s.dur;
    }
    return footage;
}

// The error code keeps a failed lookup from throwing; a file that can't be looked at counts as
// missing.
bool every_file_there(const std::vector<ExportSegment>& segments) {
    return std::all_of(segments.begin(), segments.end(), [](const ExportSegment& s) {
        std::error_code ec;
        return fs::is_regular_file(s.path, ec);
    });
}

std::string start_line(const ExportRequest& request, double duration) {
    return fmt::format("Exporting {:.1f} s as {} ({})", duration, format_log_name(request.format),
                       request.overlay.any() ? "with an overlay" : "no overlay");
}

std::optional<Refusal> refusals_under_the_slot(const state::FootageGate& gate) {
    return gate.refusal({state::Hold::moving, state::Hold::installing, state::Hold::deleting});
}

Status launch_worker(const ExportParts& parts, const fs::path& ffmpeg, ExportPlan plan, const CancelFlag& cancel) {
    // The thread belongs to `Exports`, which waits for it when it goes: the thread must not own it too.
    ExportParts worker = parts;
    // The aliasing constructor with an empty owner gives a pointer that works but holds no
    // reference, so the last `Exports` owner is never the thread itself.
    worker.exports = std::shared_ptr<Exports>(std::shared_ptr<Exports>(), parts.exports.get());
    // The closure keeps its own copies of the path and the plan, because the caller's are locals
    // that are gone soon after the thread starts.
    auto thread = NamedThread::start("export", [parts = std::move(worker), ffmpeg, plan = std::move(plan), cancel] {
        run_export_worker(parts, ffmpeg, plan, *cancel);
    });
    if (!thread) return fail(thread.error());
    parts.exports->keep_thread(std::move(*thread));
    return {};
}

}  // namespace

std::expected<Started, Refusal> start_export(const ExportParts& parts, ExportRequest request,
                                             const FindSnapshot& find_snapshot) {
    default_audio_sources(parts, request, find_snapshot);
    // NaN and infinite bounds are refused here, before they reach the picking and the length
    // arithmetic.
    if (!std::isfinite(request.start) || !std::isfinite(request.end) || !(request.end > request.start))
        return refuse(400, std::string(kNothing));
    auto snapshot = find_snapshot(request.snapshot);
    if (!snapshot) return refuse(410, std::string(kOutOfDate));
    auto footage = pick_footage(*snapshot, request);
    if (!footage) return std::unexpected(footage.error());
    const double duration = footage->end - footage->start;
    // Later code takes `segments.front()`, so an empty pick has to stop here.
    if (!(duration >= kShortestSecs) || footage->segments.empty()) return refuse(400, std::string(kNothing));
    const ShareLimits limits = parts.share ? parts.share->get_share_limits() : ShareLimits{};
    // The small allowance keeps a range of exactly the limit from being refused when the
    // subtraction rounds slightly upwards.
    if (request.format == ExportFormat::small && duration > limits.max_secs + 0.000001)
        return refuse(400, fmt::format("Shared clips can be at most {} minutes; set a shorter Begin\u2013End range",
                                       std::round(limits.max_secs / 60)));
    if (!every_file_there(footage->segments))
        return refuse(410, "Part of this footage was deleted; reload the replay and try again");
    state::AppState& app = *parts.state;
    // Read once, so that both space checks and the working folder speak of the same place even if
    // the setting changes meanwhile.
    const fs::path folder = folders::read_folder(app.clips_dir);
    const std::uint64_t estimate =
        estimate_export_bytes(request.format, duration, footage->bytes, footage->secs, limits.max_bytes);
    if (auto no_room = check_export_space(estimate, folders::free_bytes(folder), folder)) return refuse(507, *no_room);
    if (auto room = folders::check_space(app.recordings_dir, "export", estimate, folder); !room)
        return refuse(507, error_text(room.error()));
    const auto ffmpeg = parts.ffmpeg ? parts.ffmpeg->ffmpeg_path() : std::nullopt;
    if (!ffmpeg) return refuse(503, "FFmpeg not found");
    // The small format carries no overlay. Clearing it before the plan and the start line are
    // built keeps both in agreement.
    if (request.format == ExportFormat::small) request.overlay = {};
    ExportPlan plan{.label = make_file_label(request.label.value_or("")),
                    .segments = footage->segments,
                    .working_folder = folder / kExportingFolder,
                    .audio = request.audio,
                    .audio_sources = request.audio_sources,
                    .offset = footage->offset,
                    .duration = duration,
                    .start = footage->start,
                    .overlay = request.overlay,
                    .format = request.format};
    const NewJob job{footage->segments.front().path.parent_path(), footage->segments.front().wall_start_ms,
                     request.format, start_line(request, duration)};
    // Both callbacks hold references to locals of this function, so they can run only while it is
    // still waiting in this call.
    auto id = parts.exports->start(
        job, [&] { return refusals_under_the_slot(*parts.gate); },
        [&](std::uint64_t id, const CancelFlag& cancel) {
            // The id exists only once the job has its slot, so it is filled in just before the
            // plan is copied to the thread.
            plan.id = id;
            return launch_worker(parts, *ffmpeg, plan, cancel);
        });
    if (!id) return std::unexpected(id.error());
    // For a GIF asked for from 12 to 60 this is at most 42, which tells the viewer where the clip
    // was cut.
    return Started{*id, footage->end};
}

}  // namespace tickreel::export_
