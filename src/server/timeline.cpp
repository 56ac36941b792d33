#include "server/timeline.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <set>

#include "base/sat.h"
#include "buffer/buffer.h"
#include "json/writer.h"
#include "replaydata/event_split.h"
#include "state/event_journal.h"
#include "state/event_line.h"

namespace tickreel::server {

namespace {

std::vector<buffer::SnapshotSegment> take_segments(buffer::IndexCell& cell, bool hold) {
    return cell.with([hold](buffer::BufferIndex& index) {
        if (hold) hold_buffer(index);
        return index.segments_between(std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max());
    });
}

void append_key(std::string& out, std::string_view key) {
    json::append_string(out, key);
    out += ':';
}

// The most members a row takes from an event: a tick row's.
constexpr std::size_t kMaxRowMembers = replaydata::kTickMembers.size();

// [member, member, ...] of an event's line, null for a member it lacks.
void append_row(std::string& out, std::string_view line, std::span<const std::string_view> members) {
    std::array<std::optional<std::string_view>, kMaxRowMembers> texts;
    state::member_texts(line, members, {texts.data(), members.size()});
    out += '[';
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out += ',';
        out += texts[i].value_or("null");
    }
    out += ']';
}

// One state track's rows, kept in journal order until they are sorted by time.
struct TrackRows {
    struct Row {
        std::int64_t ts;
        std::size_t offset;
        std::size_t length;
    };
    std::array<std::string_view, kMaxRowMembers> members{};  // "ts", then the track's own
    std::size_t member_count = 0;
    std::string text;
    std::vector<Row> rows;

    explicit TrackRows(const replaydata::Track& track) : member_count(1 + track.member_count) {
        members[0] = "ts";
        std::copy(track.row_members().begin(), track.row_members().end(), members.begin() + 1);
    }

    void add(std::int64_t ts, std::string_view line) {
        const std::size_t offset = text.size();
        append_row(text, line, {members.data(), member_count});
        rows.push_back({ts, offset, text.size() - offset});
    }

    void append_sorted(std::string& out) {
        std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.ts < b.ts; });
        out += '[';
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i > 0) out += ',';
            out.append(text, rows[i].offset, rows[i].length);
        }
        out += ']';
    }
};

// The window's events split as the replay splitting does it, written as they go: the plain events
// straight into the answer, the tick rows and state tracks aside until their keys come.
class SplitWriter {
public:
    explicit SplitWriter(std::string& out) : out_(out) {}

    void add(const state::JournalEvent& event) {
        if (event.type == "tick") {
            if (!ticks_.empty()) ticks_ += ',';
            append_row(ticks_, event.line, replaydata::kTickMembers);
            return;
        }
        for (std::size_t i = 0; i < replaydata::kTracks.size(); ++i) {
            if (event.type == replaydata::kTracks[i].type) {
                tracks_[i].add(event.ts, event.line);
                return;
            }
        }
        if (events_ > 0) out_ += ',';
        out_ += event.line;
        ++events_;
    }

    void append_states() {
        std::array<std::size_t, replaydata::kTracks.size()> order{};
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(),
                  [](std::size_t a, std::size_t b) { return replaydata::kTracks[a].key < replaydata::kTracks[b].key; });
        out_ += '{';
        for (std::size_t n = 0; n < order.size(); ++n) {
            if (n > 0) out_ += ',';
            append_key(out_, replaydata::kTracks[order[n]].key);
            tracks_[order[n]].append_sorted(out_);
        }
        out_ += '}';
    }

    void append_ticks() {
        out_ += '[';
        out_ += ticks_;
        out_ += ']';
    }

private:
    std::string& out_;
    std::size_t events_ = 0;
    std::string ticks_;
    std::array<TrackRows, replaydata::kTracks.size()> tracks_ =
        make_tracks(std::make_index_sequence<replaydata::kTracks.size()>());

    template <std::size_t... I>
    static std::array<TrackRows, replaydata::kTracks.size()> make_tracks(std::index_sequence<I...>) {
        return {TrackRows(replaydata::kTracks[I])...};
    }
};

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
    constexpr std::size_t kSegmentBytes = 256;
    const FriendParts* friend_parts = body.friend_parts ? &*body.friend_parts : nullptr;
    std::string out;
    out.reserve(reserve + snapshot.segments.size() * kSegmentBytes);
    out += "{\"audio\":";
    json::append_value(out, friend_parts ? friend_parts->audio : body.audio);
    out += ",\"duration\":";
    json::append_f64(out, total_duration(snapshot));
    out += ",\"events\":";
    std::optional<SplitWriter> split;
    if (friend_parts) {
        out += friend_parts->events;
    } else {
        out += '[';
        split.emplace(out);
        events([&](const state::JournalEvent& event) { split->add(event); });
        out += ']';
    }
    out += ",\"kept\":";
    out += body.kept;
    out += ",\"neighbors\":";
    out += body.neighbors;
    out += ",\"segments\":";
    append_segments(out, snapshot);
    out += ",\"snapshot\":";
    json::append_u64(out, snapshot.id);
    out += ",\"states\":";
    if (split)
        split->append_states();
    else
        out += friend_parts->states;
    out += ",\"ticks\":";
    if (split)
        split->append_ticks();
    else
        out += friend_parts->ticks;
    out += '}';
    return out;
}

std::string live_timeline_text(const std::optional<std::string>& hold, const Subsystems& parts) {
    auto segments = take_segments(*parts.buffer_index, !(hold && *hold == "0"));
    auto snapshot = buffer::Snapshot::build(parts.snapshots->next_id(), std::move(segments));
    const state::EventJournal& journal = *parts.journal;
    const std::int64_t cut_off = snapshot.segments.empty() ? std::numeric_limits<std::int64_t>::max() - kEventLeadMs
                                                           : sat_sub(snapshot.segments.front().pdt, kEventLeadMs);
    TimelineBody body;
    body.audio = audio_tracks_json(*parts.audio_streams, snapshot.segments);
    auto out = timeline_text(
        snapshot, body, [&](const EventVisit& visit) { journal.read({.from = cut_off}, {}, visit); },
        journal.line_bytes());
    parts.snapshots->register_snapshot(std::move(snapshot));
    return out;
}

}  // namespace tickreel::server
