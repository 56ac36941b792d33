/*
 * Answers with the timeline of one saved replay, rebuilt from its folder on disk. The entry and
 * its neighbours are copied out of the library first, then the meta file is read and its segments
 * become a snapshot with a fresh id. A friend's replay brings its events, states and ticks from
 * its own replay data, while one's own gets its audio from the audio streams. The snapshot is
 * registered only once the answer's text is complete.
 */
#include "server/kept_timeline.h"

#include <map>
#include <tuple>

#include "base/fsutil.h"
#include "json/writer.h"
#include "kept/kept_folders.h"
#include "kept/kept_meta.h"
#include "server/answer.h"
#include "server/timeline.h"
#include "state/storage/event_journal.h"

namespace tickreel::server {

namespace {

namespace fs = std::filesystem;

// Returns a tuple of references, so the entry must outlive it. The id comes last to settle equal
// times, which gives entries with different ids a definite order.
auto order_key(const kept::KeptSummary& entry) { return std::tie(entry.focus_ms, entry.created_ms, entry.id); }

struct Lookup {
    kept::KeptSummary entry;
    Neighbors neighbors;
    fs::path folder;
};

std::optional<Lookup> look_up(const kept::LibraryCell& library, std::string_view id) {
    // The result holds copies, not pointers into the library, so it stays usable after `with` has
    // returned.
    return library.with([&](const kept::KeptLibrary& lib) -> std::optional<Lookup> {
        const auto* entry = kept::find_entry(lib, id);
        if (!entry) return std::nullopt;
        return Lookup{*entry, kept_neighbors(lib, *entry), lib.folder / std::string(id)};
    });
}

std::string neighbors_text(const Neighbors& neighbors) {
    json::TextWriter w;
    w.begin_object();
    json_text::write_opt_string(w, "next", neighbors.next);
    json_text::write_opt_string(w, "prev", neighbors.prev);
    w.end_object();
    return w.take();
}

// A friend's replay plays its own replay data's events, tick rows and state tracks, and names the same sound
// titles for every run.
std::optional<FriendParts> friend_parts(const fs::path& folder, const kept::Meta& meta,
                                        const buffer::Snapshot& snapshot) {
    auto text = fsutil::read_file(folder / "replay.json");
    if (!text) return std::nullopt;
    // The false argument makes a parse error come back as a discarded value instead of an
    // exception.
    auto data = nlohmann::json::parse(*text, nullptr, false);
    if (data.is_discarded()) return std::nullopt;
    // A document that is null holds none of the three; another kind of value isn't replay data.
    if (!data.is_object() && !data.is_null()) return std::nullopt;
    // A missing key and a null document both give the text "null", so the timeline always gets
    // JSON text for each part.
    auto member = [&](const char* key) {
        if (!data.is_object()) return std::string("null");
        auto it = data.find(key);
        return it == data.end() ? std::string("null") : json::dump(*it);
    };
    FriendParts parts;
    parts.events = member("events");
    parts.states = member("states");
    parts.ticks = member("ticks");
    const auto titles = meta.audio.value_or(std::vector<std::string>{});
    parts.audio = nlohmann::json::object();
    for (const auto& segment : snapshot.segments) parts.audio[segment.run] = titles;
    return parts;
}

}  // namespace

// Finds both neighbours in one pass, without needing the list sorted: prev is the largest key
// below the entry's, next the smallest above it. With focus times 300, 100 and 200 for one boss,
// the entry at 200 gets 100 as prev and 300 as next. A friend's entry, or one without a boss key,
// gets neither.
Neighbors kept_neighbors(const kept::KeptLibrary& library, const kept::KeptSummary& entry) {
    Neighbors out;
    if (!entry.boss_key || !kept::find_in_list(library.own_entries, entry.id)) return out;
    const kept::KeptSummary* prev = nullptr;
    const kept::KeptSummary* next = nullptr;
    for (const auto& other : library.own_entries) {
        if (other.id == entry.id || other.boss_key != entry.boss_key) continue;
        if (order_key(other) < order_key(entry)) {
            if (!prev || order_key(other) > order_key(*prev)) prev = &other;
        } else if (!next || order_key(other) < order_key(*next)) {
            next = &other;
        }
    }
    if (prev) out.prev = prev->id;
    if (next) out.next = next->id;
    return out;
}

void kept_timeline_route(const Call& call, const kept::LibraryCell& library, SnapshotRegistry& snapshots,
                         const state::AudioStreams& audio_streams, httplib::Response& response) {
    const std::string id(call.param("id"));
    auto found = look_up(library, id);
    if (!found) return answer_empty(response, 404);
    auto text = fsutil::read_file(found->folder / kept::kMetaFile);
    if (!text) return answer_empty(response, 404);
    auto meta = kept::deserialize_meta(*text);
    if (!meta) return answer_text(response, 500, "This entry's meta.json is damaged: " + error_text(meta.error()));
    // The segments are moved out of `meta` here; the code below uses only its audio and events.
    auto snapshot = buffer::Snapshot::build(snapshots.next_id(),
                                            kept::entry_segments(id, found->folder, std::move(meta->segments)));
    TimelineBody body;
    body.kept = json::dump(kept::to_value(found->entry));
    body.neighbors = neighbors_text(found->neighbors);
    if (kept::is_friend(found->entry)) {
        // Needs the snapshot's segments, since the audio titles are stored under each segment's
        // run.
        body.friend_parts = friend_parts(found->folder, *meta, snapshot);
        if (!body.friend_parts) return answer_text(response, 500, "This friend's replay's data can't be read");
    } else {
        body.audio = audio_tracks_json(audio_streams, runs_of(snapshot));
    }
    const auto& events = meta->events;
    auto answer = timeline_text(snapshot, body, [&](const EventVisit& visit) {
        for (const auto& event : events) {
            const std::string line = storage::event_line(event);
            // An event whose type is missing or isn't a string is still visited, with an empty
            // type.
            auto type = event.find("type");
            visit(
                {storage::event_ts(event),
                 type != event.end() && type->is_string() ? std::string_view(type->get_ref<const std::string&>()) : "",
                 line});
        }
    });
    // The snapshot is moved away here, so this must follow every use of it above. A friend's
    // replay that couldn't be read has returned earlier and registers nothing.
    snapshots.register_snapshot(std::move(snapshot));
    response.status = 200;
    response.set_content(std::move(answer), "application/json");
}

}  // namespace tickreel::server
