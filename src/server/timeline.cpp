#include "server/timeline.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <set>

#include "base/sat.h"
#include "buffer/buffer.h"
#include "json/writer.h"
#include "state/journal/event_journal.h"

namespace tickreel::server {

namespace {

// The events part as the answer holds it, wherever its texts come from.
struct EventsPart {
    std::string_view events;
    std::string_view states;
    std::string_view ticks;
};

EventsPart part_of(const EventTexts& texts) { return {texts.events, texts.states, texts.ticks}; }

// The footage part: the snapshot's segments as the answer holds them, and its number.
struct FootagePart {
    std::string_view segments;
    double duration = 0;
    std::uint64_t snapshot_id = 0;
};

std::string answer_text(const FootagePart& footage, const nlohmann::json& audio, const TimelineBody& body,
                        const EventsPart& part) {
    // Room for the answer's keys, numbers and sound titles besides its large texts.
    constexpr std::size_t kSmallParts = 1024;
    std::string out;
    out.reserve(footage.segments.size() + part.events.size() + part.states.size() + part.ticks.size() +
                body.kept.size() + body.neighbors.size() + kSmallParts);
    out += "{\"audio\":";
    json::append_value(out, audio);
    out += ",\"duration\":";
    json::append_f64(out, footage.duration);
    out += ",\"events\":";
    out += part.events;
    out += ",\"kept\":";
    out += body.kept;
    out += ",\"neighbors\":";
    out += body.neighbors;
    out += ",\"segments\":";
    out += footage.segments;
    out += ",\"snapshot\":";
    json::append_u64(out, footage.snapshot_id);
    out += ",\"states\":";
    out += part.states;
    out += ",\"ticks\":";
    out += part.ticks;
    out += '}';
    return out;
}

// Where the timeline's events start: kEventLeadMs before its oldest footage.
std::int64_t events_from(const buffer::Snapshot& snapshot) {
    return snapshot.segments.empty() ? std::numeric_limits<std::int64_t>::max() - kEventLeadMs
                                     : sat_sub(snapshot.segments.front().pdt, kEventLeadMs);
}

// Holds the buffer when asked, and answers the index's version.
std::uint64_t index_version(buffer::IndexCell& cell, bool hold) {
    return cell.with([hold](buffer::BufferIndex& index) {
        if (hold) index.hold_for();
        return index.version;
    });
}

}  // namespace


nlohmann::json audio_tracks_json(const state::AudioStreams& streams, const std::set<std::string>& runs) {
    nlohmann::json out = nlohmann::json::object();
    for (auto& [run, sources] : streams.of_runs(runs)) {
        out[run] = std::move(sources);
    }
    return out;
}

std::string timeline_text(const buffer::Snapshot& snapshot, const TimelineBody& body, const EventSource& events,
                          std::size_t reserve) {
    const std::string segments = segments_text(snapshot);
    const FootagePart footage{segments, total_duration(snapshot), snapshot.id};
    if (const auto& friend_parts = body.friend_parts) {
        return answer_text(footage, friend_parts->audio, body,
                           {friend_parts->events, friend_parts->states, friend_parts->ticks});
    }
    return answer_text(footage, body.audio, body, part_of(split_events(events, reserve)));
}

std::string live_timeline_text(const std::optional<std::string>& hold, const LiveTimelineParts& parts) {
    const std::uint64_t version = index_version(*parts.buffer_index, !(hold && *hold == "0"));
    const auto footage = parts.footage_text->footage_of(*parts.buffer_index, version);
    auto snapshot = footage->snapshot.numbered(parts.snapshots->next_id());
    TimelineBody body;
    body.audio = audio_tracks_json(*parts.audio_streams, footage->runs);
    const auto events = parts.event_texts->texts_from(*parts.journal, events_from(snapshot));
    auto out = answer_text({footage->segments, footage->duration, snapshot.id}, body.audio, body, part_of(*events));
    parts.snapshots->register_snapshot(std::move(snapshot));
    return out;
}

void prepare_live_timeline(const LiveTimelineParts& parts) {
    const auto footage = parts.footage_text->footage_of(*parts.buffer_index, index_version(*parts.buffer_index, false));
    parts.event_texts->texts_from(*parts.journal, events_from(footage->snapshot));
}

}  // namespace tickreel::server
