#include "server/timeline_events.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "json/writer.h"
#include "replaydata/event_split.h"
#include "state/storage/event_line.h"

namespace tickreel::server {

namespace {

using replaydata::kTickMembers;
using replaydata::kTracks;
using replaydata::Track;

void append_key(std::string& out, std::string_view key) {
    json::append_string(out, key);
    out += ':';
}

// The most members a row takes from an event: a tick row's.
constexpr std::size_t kMaxRowMembers = kTickMembers.size();

// A member kept on the combat log's 0-1000 scale, in the percent its track holds.
void append_percent(std::string& out, std::string_view text) {
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) {
        out += text;
        return;
    }
    json::append_value(out, replaydata::spec_percent(value));
}

// [member, member, ...] of an event's line, null for a member it lacks; the member at `percent_at` (when not 0)
// made a percent.
void append_row(std::string& out, std::string_view line, std::span<const std::string_view> members,
                std::size_t percent_at = 0) {
    std::array<std::optional<std::string_view>, kMaxRowMembers> texts;
    storage::member_texts(line, members, {texts.data(), members.size()});
    out += '[';
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out += ',';
        if (i == percent_at && percent_at > 0 && texts[i]) {
            append_percent(out, *texts[i]);
        } else {
            out += texts[i].value_or("null");
        }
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
    std::size_t percent_at = 0;
    std::string text;
    std::vector<Row> rows;

    explicit TrackRows(const Track& track) : member_count(1 + track.member_count), percent_at(track.percent_at) {
        members[0] = "ts";
        std::copy(track.row_members().begin(), track.row_members().end(), members.begin() + 1);
    }

    void add(std::int64_t ts, std::string_view line) {
        const std::size_t offset = text.size();
        append_row(text, line, {members.data(), member_count}, percent_at);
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

// The window's events split as the replay splitting does it, written as they go.
class SplitWriter {
public:
    explicit SplitWriter(std::string& out) : out_(out) {}

    void add(const storage::JournalEvent& event) {
        if (event.type == "tick") {
            if (!ticks_.empty()) ticks_ += ',';
            append_row(ticks_, event.line, kTickMembers);
            return;
        }
        for (std::size_t i = 0; i < kTracks.size(); ++i) {
            if (event.type == kTracks[i].type) {
                tracks_[i].add(event.ts, event.line);
                return;
            }
        }
        if (events_ > 0) out_ += ',';
        out_ += event.line;
        ++events_;
    }

    void append_states(std::string& out) {
        std::array<std::size_t, kTracks.size()> order{};
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(),
                  [](std::size_t a, std::size_t b) { return kTracks[a].key < kTracks[b].key; });
        out += '{';
        for (std::size_t n = 0; n < order.size(); ++n) {
            if (n > 0) out += ',';
            append_key(out, kTracks[order[n]].key);
            tracks_[order[n]].append_sorted(out);
        }
        out += '}';
    }

    void append_ticks(std::string& out) {
        out += '[';
        out += ticks_;
        out += ']';
    }

private:
    std::string& out_;
    std::size_t events_ = 0;
    std::string ticks_;
    std::array<TrackRows, kTracks.size()> tracks_ = make_tracks(std::make_index_sequence<kTracks.size()>());

    template <std::size_t... I>
    static std::array<TrackRows, kTracks.size()> make_tracks(std::index_sequence<I...>) {
        return {TrackRows(kTracks[I])...};
    }
};

}  // namespace

EventTexts split_events(const EventSource& events, std::size_t reserve) {
    EventTexts texts;
    texts.events.reserve(reserve);
    texts.events += '[';
    SplitWriter split(texts.events);
    events([&split](const storage::JournalEvent& event) { split.add(event); });
    texts.events += ']';
    split.append_states(texts.states);
    split.append_ticks(texts.ticks);
    return texts;
}

std::shared_ptr<const EventTexts> KeptEventTexts::texts_from(const storage::EventJournal& journal, std::int64_t from) {
    // One pass at a time: an ask that comes during a pass (the one made at start, say) waits for its texts
    // instead of writing the same again beside it.
    std::lock_guard lock(lock_);
    // Counted before the pass: an event that comes during it makes the next answer write them again.
    const std::uint64_t changes = journal.changes();
    if (texts_ && journal_ == &journal && changes_ == changes && from_ == from) return texts_;
    storage::JournalMark mark;
    auto split = split_events(
        [&](const EventVisit& visit) { mark = journal.read_marked(storage::TimeRange::since(from), visit); },
        journal.line_bytes());
    split.mark = mark;
    // Kept for long: without the room reserved for the whole journal.
    for (auto* text : {&split.events, &split.states, &split.ticks}) text->shrink_to_fit();
    auto texts = std::make_shared<const EventTexts>(std::move(split));
    journal_ = &journal;
    changes_ = changes;
    from_ = from;
    texts_ = texts;
    return texts;
}

}  // namespace tickreel::server
