#include "server/timeline.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <set>

#include "base/sat.h"
#include "buffer/buffer.h"
#include "server/event_split.h"
#include "state/app_state.h"

namespace tickreel::server {

namespace {

nlohmann::json finite_or_null(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

std::vector<buffer::SnapshotSegment> take_segments(buffer::IndexCell& cell, bool hold) {
    return cell.with([hold](buffer::BufferIndex& index) {
        if (hold) {
            index.hold_until = sat_add(index.clock->steady_ms(), kHoldMs);
        }
        return index.segments_between(std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max());
    });
}

}  // namespace

nlohmann::json segment_json(const buffer::SnapshotSegment& segment, double t) {
    nlohmann::json out = nlohmann::json::object();
    out["bytes"] = segment.bytes;
    out["dur"] = finite_or_null(segment.dur);
    out["file"] = segment.file;
    out["pdt"] = segment.pdt;
    out["run"] = segment.run;
    out["t"] = finite_or_null(t);
    out["thumb"] = segment.thumb;
    out["url"] = segment.url;
    return out;
}

nlohmann::json audio_tracks_json(const state::AudioStreams& streams,
                                 std::span<const buffer::SnapshotSegment> segments) {
    std::set<std::string> runs;
    for (const auto& segment : segments) {
        runs.insert(segment.run);
    }
    nlohmann::json out = nlohmann::json::object();
    for (auto& [run, sources] : streams.of_runs(runs)) {
        out[run] = std::move(sources);
    }
    return out;
}

nlohmann::json live_timeline_json(const std::optional<std::string>& hold, state::AppState& state,
                                  const Subsystems& parts) {
    auto segments = take_segments(*parts.buffer_index, !(hold && *hold == "0"));
    auto snapshot = buffer::Snapshot::build(parts.snapshots->next_id(), std::move(segments));

    const std::int64_t cut_off = snapshot.segments.empty()
                                     ? std::numeric_limits<std::int64_t>::max() - kEventLeadMs
                                     : sat_sub(snapshot.segments.front().pdt, kEventLeadMs);

    nlohmann::json answer = nlohmann::json::object();
    double duration = -0.0;
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < snapshot.segments.size(); ++i) {
        duration += snapshot.segments[i].dur;
        list.push_back(segment_json(snapshot.segments[i], snapshot.t[i]));
    }
    {
        std::lock_guard lock(state.event_journal_lock);
        EventSplitter splitter;
        for (const auto& event : state.event_journal.events) {
            if (state::event_ts(event) >= cut_off) {
                splitter.add(event);
            }
        }
        ReplayTracks tracks = std::move(splitter).finish();
        answer["events"] = std::move(tracks.events);
        answer["ticks"] = std::move(tracks.ticks);
        answer["states"] = std::move(tracks.states);
    }
    answer["snapshot"] = snapshot.id;
    answer["duration"] = finite_or_null(duration);
    answer["segments"] = std::move(list);
    answer["kept"] = nullptr;
    answer["neighbors"] = nullptr;
    answer["audio"] = audio_tracks_json(*parts.audio_streams, snapshot.segments);
    parts.snapshots->register_snapshot(std::move(snapshot));
    return answer;
}

}  // namespace tickreel::server
