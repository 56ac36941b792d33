/*
 * Writes the timeline answers as JSON text, joining pieces that are already text instead of
 * building one large document. A live ask that names an earlier answer is first tried as a change
 * to it; if that can't be shown to fit, the whole answer is written from the kept footage and
 * event texts. Either way the new snapshot gets a number, and the journal's mark is noted and the
 * snapshot registered under it, since the next ask by change needs both. `timeline_text` writes a
 * given snapshot without numbering or registering anything.
 */
#include "server/timeline.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <set>

#include "base/sat.h"
#include "buffer/buffer.h"
#include "json/writer.h"
#include "state/storage/event_journal.h"

namespace tickreel::server {

namespace {

// The events part as the answer holds it, wherever its texts come from.
struct EventsPart {
    // These are views: the texts behind them must live until the answer is written.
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

// What an answer by change adds: the answer it follows, how many of its first segments are gone, and where the
// new window's events start.
struct SinceFields {
    std::uint64_t snapshot_id = 0;
    std::size_t dropped = 0;
    std::int64_t events_from = 0;
};

// Keys are appended by hand in byte order, so a new key must go in at its sorted place: "since"
// falls between "segments" and "snapshot". The sound titles come as their own argument because a
// friend's replay brings its own; `body.audio` is not read here. Without `since`, the keys
// "dropped", "eventsFrom" and "since" are left out.
std::string answer_text(const FootagePart& footage, const nlohmann::json& audio, const TimelineBody& body,
                        const EventsPart& part, const SinceFields* since = nullptr) {
    // Room for the answer's keys, numbers and sound titles besides its large texts.
    constexpr std::size_t kSmallParts = 1024;
    std::string out;
    out.reserve(footage.segments.size() + part.events.size() + part.states.size() + part.ticks.size() +
                body.kept.size() + body.neighbors.size() + kSmallParts);
    out += "{\"audio\":";
    json::append_value(out, audio);
    if (since) {
        out += ",\"dropped\":";
        json::append_u64(out, since->dropped);
    }
    out += ",\"duration\":";
    json::append_f64(out, footage.duration);
    out += ",\"events\":";
    out += part.events;
    if (since) {
        out += ",\"eventsFrom\":";
        json::append_i64(out, since->events_from);
    }
    out += ",\"kept\":";
    out += body.kept;
    out += ",\"neighbors\":";
    out += body.neighbors;
    out += ",\"segments\":";
    out += footage.segments;
    if (since) {
        out += ",\"since\":";
        json::append_u64(out, since->snapshot_id);
    }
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
    // An empty buffer puts the start near the largest time there is, beyond any real event, so no
    // events are picked. Otherwise footage starting at 1,000,000 ms gives 700,000.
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

// The position `t` is not compared: it is held apart from the segment and belongs to one snapshot.
bool same_segment(const buffer::SnapshotSegment& a, const buffer::SnapshotSegment& b) {
    return a.run == b.run && a.file == b.file && a.pdt == b.pdt && a.dur == b.dur && a.bytes == b.bytes;
}

// How many of the earlier snapshot's first segments the later one lacks, when the later one begins with all
// the rest unchanged; none when the footage changed otherwise (a deletion, a run found again, a correction).
std::optional<std::size_t> dropped_from(const buffer::Snapshot& before, const buffer::Snapshot& after) {
    if (before.segments.empty() || after.segments.empty()) return std::nullopt;
    const auto& first = after.segments.front();
    // Looks for the new first segment among the old ones. With A B C D before and C D E after, C
    // is found at 2; the two left over fit within the three new ones, and C and D are then
    // compared with places 0 and 1. The result is 2.
    const auto found = std::find_if(before.segments.begin(), before.segments.end(), [&](const auto& segment) {
        return segment.run == first.run && segment.file == first.file;
    });
    const auto dropped = static_cast<std::size_t>(found - before.segments.begin());
    // The size test also keeps the index into `after` within range in the loop below.
    if (found == before.segments.end() || before.segments.size() - dropped > after.segments.size()) return std::nullopt;
    for (std::size_t i = dropped; i < before.segments.size(); ++i) {
        if (!same_segment(before.segments[i], after.segments[i - dropped])) return std::nullopt;
    }
    return dropped;
}

// The segments of `snapshot` from `first` on, as the answer's "segments" holds them.
std::string segments_from(const buffer::Snapshot& snapshot, std::size_t first) {
    // A `first` at or past the end gives an empty list, as when no footage was added.
    std::string out = "[";
    for (std::size_t i = first; i < snapshot.segments.size(); ++i) {
        if (i > first) out += ',';
        append_segment(out, snapshot.segments[i], snapshot.t[i]);
    }
    out += ']';
    return out;
}

// The answer by change to the live answer numbered `since_id`; none when it must be answered whole.
std::optional<std::string> answer_since(std::uint64_t since_id, bool hold, const LiveTimelineParts& parts) {
    const auto mark = parts.marks->find(since_id);
    const auto before = parts.snapshots->find_snapshot(since_id);
    // Both are needed: the snapshot to compare footage with, the mark to know which events the
    // page already has.
    if (!mark || !before) return std::nullopt;
    auto segments = parts.buffer_index->with([hold](buffer::BufferIndex& index) {
        if (hold) index.hold_for();
        return index.segments_between(std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max());
    });
    // Built under the number 0 for comparing only. A real number is taken once nothing can force a
    // whole answer any more.
    const auto after = buffer::Snapshot::build(0, std::move(segments));
    const auto dropped = dropped_from(*before, after);
    const std::int64_t from = events_from(after);
    // If the window now starts earlier than before, the page lacks the events between the two
    // starts, and reading only the added ones would miss them.
    if (!dropped || from < events_from(*before)) return std::nullopt;
    std::optional<storage::JournalMark> now;
    const auto split = split_events([&](const EventVisit& visit) {
        // `split_events` runs this source once, before it returns, so `now` is settled by the
        // check below. No mark means the added events alone won't do.
        now = parts.journal->read_added(*mark, storage::TimeRange::since(from), visit);
    });
    if (!now) return std::nullopt;
    auto snapshot = after.numbered(parts.snapshots->next_id());
    // The old segments still present come first in the new snapshot, so the new ones start right
    // after them: 4 before with 2 dropped means from index 2 on.
    const std::string added = segments_from(snapshot, before->segments.size() - *dropped);
    TimelineBody body;
    body.audio = audio_tracks_json(*parts.audio_streams, runs_of(snapshot));
    const SinceFields fields{since_id, *dropped, from};
    auto out = answer_text({added, total_duration(snapshot), snapshot.id}, body.audio, body, part_of(split), &fields);
    // The mark comes from the same read that gave the events, so what the journal gains afterwards
    // falls to the next answer.
    parts.marks->note(snapshot.id, *now);
    parts.snapshots->register_snapshot(std::move(snapshot));
    return out;
}

}  // namespace

void LiveMarks::note(std::uint64_t snapshot_id, storage::JournalMark mark) {
    std::lock_guard lock(lock_);
    recent_.emplace_back(snapshot_id, mark);
    // Only the newest marks are kept. An ask naming an older number finds none here and is
    // answered whole.
    if (recent_.size() > kRegistrySize) recent_.pop_front();
}

std::optional<storage::JournalMark> LiveMarks::find(std::uint64_t snapshot_id) const {
    std::lock_guard lock(lock_);
    for (const auto& [id, mark] : recent_) {
        if (id == snapshot_id) return mark;
    }
    return std::nullopt;
}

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
    // With a friend's replay the event source is never run; its stored texts are used as they are.
    if (const auto& friend_parts = body.friend_parts) {
        return answer_text(footage, friend_parts->audio, body,
                           {friend_parts->events, friend_parts->states, friend_parts->ticks});
    }
    return answer_text(footage, body.audio, body, part_of(split_events(events, reserve)));
}

std::string live_timeline_text(const std::optional<std::string>& hold, const LiveTimelineParts& parts,
                               std::optional<std::uint64_t> since) {
    const bool holds = !(hold && *hold == "0");
    if (since) {
        // A failed try has numbered and noted nothing, so the whole answer below starts afresh.
        if (auto changed = answer_since(*since, holds, parts)) return std::move(*changed);
    }
    const std::uint64_t version = index_version(*parts.buffer_index, holds);
    const auto footage = parts.footage_text->footage_of(*parts.buffer_index, version);
    // The kept footage may serve several answers, so each one takes its own numbered snapshot from
    // it.
    auto snapshot = footage->snapshot.numbered(parts.snapshots->next_id());
    TimelineBody body;
    body.audio = audio_tracks_json(*parts.audio_streams, footage->runs);
    const auto events = parts.event_texts->texts_from(*parts.journal, events_from(snapshot));
    auto out = answer_text({footage->segments, footage->duration, snapshot.id}, body.audio, body, part_of(*events));
    // The mark belongs to the texts just sent, not to the journal as it stands now; a later event
    // is thus still added by the next answer.
    parts.marks->note(snapshot.id, events->mark);
    // Moves the snapshot away, so it must come after the last use of its number.
    parts.snapshots->register_snapshot(std::move(snapshot));
    return out;
}

void prepare_live_timeline(const LiveTimelineParts& parts) {
    const auto footage = parts.footage_text->footage_of(*parts.buffer_index, index_version(*parts.buffer_index, false));
    // Uses the same start as a whole live answer does, since texts kept for another start would be
    // written again. The result is dropped here; the copy in `event_texts` is what counts.
    parts.event_texts->texts_from(*parts.journal, events_from(footage->snapshot));
}

}  // namespace tickreel::server
