// The live timeline answer, GET /api/timeline: a frozen, numbered snapshot of the whole buffer with
// the game events from five minutes before its oldest footage on.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "buffer/buffer.h"
#include "buffer/snapshots.h"
#include "server/snapshot_registry.h"
#include "server/timeline_events.h"
#include "server/timeline_footage.h"
#include "state/app_state.h"
#include "state/audio_streams.h"
#include "state/storage/event_journal.h"

namespace tickreel::server {

// Events this long before the oldest footage still belong to the timeline.
inline constexpr std::int64_t kEventLeadMs = 300'000;

// Where the journal stood behind each of the newest live answers, by snapshot number, so that the page's next
// ask can be answered with only what came after the answer it holds.
class LiveMarks {
public:
    void note(std::uint64_t snapshot_id, storage::JournalMark mark);
    std::optional<storage::JournalMark> find(std::uint64_t snapshot_id) const;

private:
    mutable std::mutex lock_;
    std::deque<std::pair<std::uint64_t, storage::JournalMark>> recent_;  // oldest first
};

// What the live timeline reads: the buffer, the journal and the runs' sound titles it describes, the
// snapshots it numbers, and its footage and event texts as last written, kept for the next answer.
struct LiveTimelineParts {
    std::shared_ptr<buffer::IndexCell> buffer_index;
    std::shared_ptr<SnapshotRegistry> snapshots;
    std::shared_ptr<state::AudioStreams> audio_streams;
    std::shared_ptr<storage::EventJournal> journal;
    std::shared_ptr<KeptEventTexts> event_texts;
    std::shared_ptr<KeptFootageText> footage_text;
    std::shared_ptr<LiveMarks> marks = std::make_shared<LiveMarks>();
};

// Per run with an entry in the audio-streams map, its sound source names.
nlohmann::json audio_tracks_json(const state::AudioStreams& streams, const std::set<std::string>& runs);

// A friend's replay brings its events, state tracks and tick rows from its replay data, and one list of
// sound titles for every run.
struct FriendParts {
    std::string events = "null";  // JSON text, as stored
    std::string states = "null";
    std::string ticks = "null";
    nlohmann::json audio = nlohmann::json::object();
};

// What a timeline answer holds besides its snapshot and its events.
struct TimelineBody {
    nlohmann::json audio = nlohmann::json::object();
    std::string kept = "null";       // JSON text
    std::string neighbors = "null";  // JSON text
    std::optional<FriendParts> friend_parts;
};

// The answer's text, keys in byte order: the snapshot's segments, and the events split into plain events,
// tick rows and state tracks (or a friend's replay's own).
std::string timeline_text(const buffer::Snapshot& snapshot, const TimelineBody& body, const EventSource& events,
                          std::size_t reserve = 0);

// Registers and describes a new snapshot of the whole buffer, written from the segments and the journal's
// lines (or what was written from them for an earlier answer while they are unchanged). Holds the buffer
// unless `hold` is exactly "0".
//
// Given `since`, the number of an earlier live answer, and while the buffer only lost footage at its start and
// gained it at its end since then and the journal only events before the new answer's window, it describes the
// new snapshot by what changed: "since" that number, "dropped" how many of that answer's first segments are
// gone, "segments" only the new ones (their "t" on the new snapshot), "events", "ticks" and "states" only
// the events added since (the page drops those before the new window itself), the rest as in a whole answer.
// Otherwise it answers whole.
std::string live_timeline_text(const std::optional<std::string>& hold, const LiveTimelineParts& parts,
                               std::optional<std::uint64_t> since = std::nullopt);

// Writes the live timeline's footage and event texts ahead of the page's first ask, which then takes
// them as they are while the buffer and the journal are unchanged. Holds nothing and numbers no snapshot.
void prepare_live_timeline(const LiveTimelineParts& parts);

}  // namespace tickreel::server
