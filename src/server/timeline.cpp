#include "server/timeline.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <set>

#include "base/sat.h"
#include "buffer/buffer.h"
#include "json/writer.h"
#include "state/event_journal.h"

namespace tickreel::server {

namespace {

std::vector<buffer::SnapshotSegment> take_segments(buffer::IndexCell& cell, bool hold) {
    return cell.with([hold](buffer::BufferIndex& index) {
        if (hold) hold_buffer(index);
        return index.segments_between(std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max());
    });
}

void append_segments(std::string& out, const buffer::Snapshot& snapshot) {
    out += '[';
    for (std::size_t i = 0; i < snapshot.segments.size(); ++i) {
        if (i > 0) out += ',';
        append_segment(out, snapshot.segments[i], snapshot.t[i]);
    }
    out += ']';
}

double total_duration(const buffer::Snapshot& snapshot) {
    double duration = -0.0;
    for (const auto& segment : snapshot.segments) duration += segment.dur;
    return duration;
}

// The events part as the answer holds it, wherever its texts come from.
struct EventsPart {
    std::string_view events;
    std::string_view states;
    std::string_view ticks;
};

EventsPart part_of(const EventTexts& texts) { return {texts.events, texts.states, texts.ticks}; }

std::string answer_text(const buffer::Snapshot& snapshot, const nlohmann::json& audio, const TimelineBody& body,
                        const EventsPart& part) {
    constexpr std::size_t kSegmentBytes = 256;
    std::string out;
    out.reserve(part.events.size() + part.states.size() + part.ticks.size() + snapshot.segments.size() * kSegmentBytes);
    out += "{\"audio\":";
    json::append_value(out, audio);
    out += ",\"duration\":";
    json::append_f64(out, total_duration(snapshot));
    out += ",\"events\":";
    out += part.events;
    out += ",\"kept\":";
    out += body.kept;
    out += ",\"neighbors\":";
    out += body.neighbors;
    out += ",\"segments\":";
    append_segments(out, snapshot);
    out += ",\"snapshot\":";
    json::append_u64(out, snapshot.id);
    out += ",\"states\":";
    out += part.states;
    out += ",\"ticks\":";
    out += part.ticks;
    out += '}';
    return out;
}

}  // namespace

void hold_buffer(buffer::BufferIndex& index) { index.hold_until = sat_add(index.clock->steady_ms(), kHoldMs); }

void append_segment(std::string& out, const buffer::SnapshotSegment& segment, double t) {
    out += "{\"bytes\":";
    json::append_u64(out, segment.bytes);
    out += ",\"dur\":";
    json::append_f64(out, segment.dur);
    out += ",\"file\":";
    json::append_string(out, segment.file);
    out += ",\"pdt\":";
    json::append_i64(out, segment.pdt);
    out += ",\"run\":";
    json::append_string(out, segment.run);
    out += ",\"t\":";
    json::append_f64(out, t);
    out += ",\"thumb\":";
    json::append_string(out, segment.thumb);
    out += ",\"url\":";
    json::append_string(out, segment.url);
    out += '}';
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

std::string timeline_text(const buffer::Snapshot& snapshot, const TimelineBody& body, const EventSource& events,
                          std::size_t reserve) {
    if (const auto& friend_parts = body.friend_parts) {
        return answer_text(snapshot, friend_parts->audio, body,
                           {friend_parts->events, friend_parts->states, friend_parts->ticks});
    }
    return answer_text(snapshot, body.audio, body, part_of(split_events(events, reserve)));
}

std::string live_timeline_text(const std::optional<std::string>& hold, const Subsystems& parts) {
    auto segments = take_segments(*parts.buffer_index, !(hold && *hold == "0"));
    auto snapshot = buffer::Snapshot::build(parts.snapshots->next_id(), std::move(segments));
    const state::EventJournal& journal = *parts.journal;
    const std::int64_t cut_off = snapshot.segments.empty() ? std::numeric_limits<std::int64_t>::max() - kEventLeadMs
                                                           : sat_sub(snapshot.segments.front().pdt, kEventLeadMs);
    TimelineBody body;
    body.audio = audio_tracks_json(*parts.audio_streams, snapshot.segments);
    const auto events = parts.timeline_events->texts_from(journal, cut_off);
    auto out = answer_text(snapshot, body.audio, body, part_of(*events));
    parts.snapshots->register_snapshot(std::move(snapshot));
    return out;
}

}  // namespace tickreel::server
