/*
 * Feeds the shared HistoryRecords from two sources, the event journal and the Saved library.
 * catch_up either builds the lists and the file whole or adds to what was loaded, then sets
 * `started`, without which take_entries hands nothing out; run_history then takes due entries in
 * batches. Apart from the first seeding, records go in through add_kill and add_death, which merge
 * repeats, so the same events may be looked at twice. Searches run outside `with`, which is
 * entered to copy state out or store results, while busy() spans a whole step so the quit step can
 * tell that one is running.
 */
#include "history/history_thread.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "base/sat.h"
#include "history/split_builder.h"
#include "history/split_events.h"
#include "state/core/log.h"

namespace tickreel::history {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::int64_t kLookBackMs = 10'800'000;
// Matches the 30 s that queue_event makes an event wait, so when a live anchor is taken, what
// followed it within that time has had its chance to reach the journal.
constexpr std::int64_t kLookAheadMs = 30'000;
constexpr std::int64_t kCatchUpMs = 600'000;
constexpr std::int64_t kSplitLookBackMs = 600'000;
constexpr std::int64_t kEarliest = std::numeric_limits<std::int64_t>::min();
constexpr std::array<std::string_view, 3> kKillTypes = {"boss_kc", "player_death", "chest"};
// Leaves out "instance", because add_from_events reads those over all time and would otherwise
// hold the ones in range twice. kTracked, with "instance", serves the first seeding, which reads
// everything in one go.
constexpr std::array<std::string_view, 4> kTrackedInRange = {"boss_kc", "chest", "npc_kill", "player_death"};
constexpr std::array<std::string_view, 5> kTracked = {"boss_kc", "chest", "npc_kill", "player_death", "instance"};
constexpr std::array<std::string_view, 7> kSplitTypes = {"instance",  "region",  "room_start", "npc_kill",
                                                         "npc_death", "boss_kc", "chest"};

// The span of time to search around a batch: anchors at 20'000'000 and 20'060'000 give 9'200'000
// to 20'090'000. The anchors must not be empty, or the two starting extremes would come out as a
// range turned round; both callers check first.
std::pair<std::int64_t, std::int64_t> window_of(std::span<const json> anchors) {
    std::int64_t low = std::numeric_limits<std::int64_t>::max(), high = kEarliest;
    for (const auto& a : anchors) {
        low = std::min(low, storage::event_ts(a));
        high = std::max(high, storage::event_ts(a));
    }
    return {sat_sub(low, kLookBackMs), sat_add(high, kLookAheadMs)};
}

std::vector<kept::KeptSummary> boss_and_death_summaries(const kept::LibraryCell& library) {
    std::vector<kept::KeptSummary> out;
    // Cloned inside `with` and filtered after it, so the library is held just for the copying.
    for (auto& m : library.with([](const kept::KeptLibrary& l) { return kept::clone_entries(l.own_entries); })) {
        if (m.kind == kept::KeptKind::boss || m.kind == kept::KeptKind::death) out.push_back(std::move(m));
    }
    return out;
}

// A raid death carries its window's start into add_death, which then drops it if a death was
// already recorded since that start.
void add_found(HistoryRecords& h, FoundKills found) {
    for (auto& kill : found.kills) add_kill(h, std::move(kill));
    for (auto& entry : found.deaths) {
        add_death(h, std::move(entry.death), entry.window_start.has_value(), entry.window_start.value_or(0));
    }
}

// The stamp's move over `work`, logged as lines added when it moved.
template <typename Work>
void logging_lines_added(KillHistory& history, std::string_view from_where, Work&& work) {
    // append_line raises the stamp once per line, so the difference counts amend lines as well as
    // new records.
    const std::uint64_t before = history.stamp();
    work();
    const std::uint64_t added = history.stamp() - before;
    if (added != 0) state::write_log_line(fmt::format("Kill history: {} lines added from {}", added, from_where));
}

// The replays are read before `with` is entered; the adding and counting share one `with`, so no
// other thread's lines get into the count.
void add_saved_library(const HistoryParts& parts) {
    auto saved = kills_from_saved(saved_entries(*parts.library));
    parts.history->with([&](HistoryRecords& h) {
        const std::uint64_t before = h.stamp;
        for (auto& kill : saved.kills) add_kill(h, std::move(kill));
        for (auto& death : saved.deaths) add_death(h, std::move(death), false, 0);
        // Taken before mark_seeded, whose marker line would otherwise be counted as one more.
        const std::uint64_t added = h.stamp - before;
        mark_seeded(h);
        if (added != 0)
            state::write_log_line(fmt::format("Kill history: {} lines added from the Saved library", added));
    });
}

// A later start: what happened since the newest record, and the Saved library if it was never added.
void catch_up_from_file(const HistoryParts& parts, std::optional<std::int64_t> newest, bool seeded) {
    // Goes 10 min behind the newest record, so an event close to it that never became a record is
    // still found; those already recorded merge and add nothing. With the newest at 5'000'000 the
    // search starts at 4'400'000, and with no records at the earliest time.
    const std::int64_t since = newest ? sat_sub(*newest, kCatchUpMs) : kEarliest;
    const auto anchors = kill_events_since(*parts.journal, since);
    if (!anchors.empty()) {
        logging_lines_added(*parts.history, "the buffer's events", [&] {
            const auto [from, to] = window_of(anchors);
            add_from_events(parts, anchors, from, to, "buffer");
        });
    }
    // While the library can't be read, `seeded` stays false, so the next start tries again.
    if (!seeded && saved_library_readable(*parts.app, *parts.library)) add_saved_library(parts);
}

// Folds each record into the first one already listed that `same` accepts, or lists it as new. The
// listed record is the first argument of `merge`, so input order decides whose id and label
// survive. Each record is compared with the list so far, which makes this quadratic.
template <typename Record, typename Same, typename Merge>
std::vector<Record> merged_in_order(std::vector<Record> records, Same&& same, Merge&& merge) {
    std::vector<Record> out;
    for (auto& r : records) {
        auto it = std::find_if(out.begin(), out.end(), [&](const Record& listed) { return same(listed, r); });
        if (it != out.end()) {
            *it = merge(*it, r);
        } else {
            out.push_back(std::move(r));
        }
    }
    // Sorted last because merging can change a record's ts, as merge_kill does for an approximate
    // one.
    std::stable_sort(out.begin(), out.end(), [](const Record& a, const Record& b) { return a.ts < b.ts; });
    return out;
}

// Interleaves kills and deaths by time. Kills are put in first and the sort is stable, so at the
// same ts a kill precedes a death: kills at 100 and 300 with a death at 100 give kill, death,
// kill, and `lines` is 3.
std::string whole_file_text(const std::vector<Kill>& kills, const std::vector<Death>& deaths, std::uint64_t& lines) {
    std::vector<std::pair<std::int64_t, std::string>> pairs;
    pairs.reserve(kills.size() + deaths.size());
    for (const auto& k : kills) pairs.emplace_back(k.ts, to_json_line(k));
    for (const auto& d : deaths) pairs.emplace_back(d.ts, to_json_line(d));
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string text;
    for (const auto& [ts, line] : pairs) {
        text += line;
        text += '\n';
    }
    lines = pairs.size();
    return text;
}

// A history.jsonl that was there but couldn't be read is kept beside the new one.
void move_unreadable_aside(HistoryRecords& h, std::int64_t now) {
    // The time in the name keeps one file set aside from replacing an earlier one.
    const auto aside = h.path.parent_path() / fmt::format("history.unreadable-{}.jsonl", now);
    std::error_code ec;
    std::filesystem::rename(h.path, aside, ec);
    if (ec) {
        state::write_log_line(
            fmt::format("Can't move the unreadable {} aside: {}; the kill history isn't written "
                        "this time",
                        h.path.string(), ec.message()));
        // The old file is still at h.path, so write_whole must neither replace it nor append to
        // it; the history then lives in memory alone.
        h.writes_off = true;
        return;
    }
    state::write_log_line(fmt::format("Moved the unreadable {} aside to {}", h.path.string(), aside.string()));
    h.unreadable = false;
}

// Replaces the file and both lists together. The order matters: close the descriptor, move an
// unreadable file away, write, open for appending, and last add the marker line, which needs the
// open file.
void write_whole(HistoryRecords& h, std::vector<Kill> kills, std::vector<Death> deaths, bool readable,
                 std::int64_t now) {
    std::uint64_t lines = 0;
    const std::string text = whole_file_text(kills, deaths, lines);
    // A descriptor kept open would follow the old file through the rename and take later lines
    // with it.
    h.file.reset();
    if (h.unreadable) move_unreadable_aside(h, now);
    if (!h.writes_off) {
        if (auto written = fsutil::write_atomic(h.path, text, fsutil::kPrivateFile); !written) {
            state::write_log_line(fmt::format("Can't write {}: {}", h.path.string(), error_text(written.error())));
        }
        h.file = open_append(h.path);
    }
    // One per line written, the same count that read_back reaches when it reads this file at the
    // next start.
    h.stamp = lines;
    h.kills.clear();
    h.deaths.clear();
    for (auto& k : kills) insert_kill(h, std::move(k));
    for (auto& d : deaths) insert_death(h, std::move(d));
    h.loaded = true;
    // Without the marker a later start adds the library once it can be read.
    if (readable) mark_seeded(h);
}

// The first start: history.jsonl built whole from the Saved library and the buffer's events.
void first_seeding(const HistoryParts& parts) {
    const bool readable = saved_library_readable(*parts.app, *parts.library);
    std::vector<SavedEntry> entries;
    if (readable) {
        entries = saved_entries(*parts.library);
    } else {
        state::write_log_line(
            "Kill history: the Saved library can't be read now (its drive isn't there?); its kills are added once "
            "it can");
    }
    auto saved = kills_from_saved(entries);
    std::vector<Kill> kills = std::move(saved.kills);
    std::vector<Death> deaths = std::move(saved.deaths);
    const auto anchors = kill_events_since(*parts.journal, kEarliest);
    if (!anchors.empty()) {
        std::vector<kept::KeptSummary> summaries;
        for (const auto& e : entries) summaries.push_back(e.summary);
        // No time range is needed here, since the anchors come from the whole journal too.
        auto tracked = parts.journal->events(storage::TimeRange::all(), kTracked);
        const KillSource source =
            make_kill_source(std::move(tracked), std::move(summaries), raid_splits_in_journal(parts.journal));
        auto found = kills_from_events(source, anchors, "buffer");
        std::move(found.kills.begin(), found.kills.end(), std::back_inserter(kills));
        for (auto& entry : found.deaths) deaths.push_back(std::move(entry.death));
    }
    // Saved records stand first in the list, so where a replay and the buffer tell of one kill,
    // the replay's id is kept and the buffer's record fills the gaps.
    kills = merged_in_order(std::move(kills), same_kill, merge_kill);
    deaths = merged_in_order(std::move(deaths), same_death, merge_death);
    state::write_log_line(
        fmt::format("Kill history started with {} kills and {} deaths from the Saved library and "
                    "the buffer",
                    kills.size(), deaths.size()));
    const std::int64_t now = parts.clock->wall_ms();
    parts.history->with([&](HistoryRecords& h) { write_whole(h, std::move(kills), std::move(deaths), readable, now); });
}

// Splits the queue under one `with`, so an event arriving meanwhile is neither lost nor taken
// twice. With entries due at 1'000 and 2'000, a due_by of 1'500 takes the first and leaves the
// second; no due_by takes both. Before `started` is set the result is empty and the queue stays
// whole.
std::vector<json> take_entries(KillHistory& history, std::optional<std::int64_t> due_by) {
    return history.with([&](HistoryRecords& h) {
        std::vector<json> taken;
        if (!h.started) return taken;
        std::vector<QueuedEvent> rest;
        for (auto& q : h.queue) {
            if (!due_by || q.due_ms <= *due_by) {
                taken.push_back(std::move(q.event));
            } else {
                rest.push_back(std::move(q));
            }
        }
        h.queue = std::move(rest);
        return taken;
    });
}

void add_batch(const HistoryParts& parts, std::vector<json> events) {
    if (events.empty()) return;
    // One window covers the whole batch, so events far apart in time widen the search for all of
    // them.
    const auto [from, to] = window_of(events);
    add_from_events(parts, events, from, to, "live");
}

bool stopping(const HistoryParts& parts, const std::stop_token& stop) {
    return stop.stop_requested() || parts.app->quitting.load();
}

}  // namespace

void catch_up(const HistoryParts& parts) {
    struct Facts {
        std::optional<std::int64_t> newest;
        bool loaded = false, seeded = false;
    };
    // Copied out so that the history isn't held during the long work that follows.
    const Facts facts = parts.history->with([](const HistoryRecords& h) {
        Facts f{std::nullopt, h.loaded, h.seeded};
        // The lists ascend by ts, so the last element is the newest; with a last kill at 900 and a
        // last death at 950, `newest` is 950.
        if (!h.kills.empty()) f.newest = h.kills.back().ts;
        if (!h.deaths.empty()) f.newest = std::max(f.newest.value_or(kEarliest), h.deaths.back().ts);
        return f;
    });
    if (facts.loaded) {
        catch_up_from_file(parts, facts.newest, facts.seeded);
    } else {
        first_seeding(parts);
    }
    // Set after the past is in, so queued events are added on top of it; the wake lets a waiting
    // thread look at the queue again.
    parts.history->with([](HistoryRecords& h) { h.started = true; });
    parts.history->wake();
}

void run_history(const HistoryParts& parts, std::stop_token stop) {
    {
        std::lock_guard busy(parts.history->busy());
        catch_up(parts);
    }
    const auto now = [&] { return parts.clock->wall_ms(); };
    while (!stopping(parts, stop)) {
        // The short wait bounds how long a stop request goes unnoticed. busy() isn't held here, so
        // the quit step can take it between batches.
        if (!parts.history->wait_for_due(now, 100ms)) continue;
        // Taken before entries leave the queue, so whoever gets busy() knows that no batch is half
        // done.
        std::lock_guard busy(parts.history->busy());
        add_batch(parts, take_entries(*parts.history, now()));
    }
}

void add_queued_at_quit(const HistoryParts& parts) {
    // Tries without waiting, so quitting is never held up by a long step; what is queued is then
    // left.
    std::unique_lock busy(parts.history->busy(), std::try_to_lock);
    if (!busy.owns_lock()) return;
    add_batch(parts, take_entries(*parts.history, std::nullopt));
}

void add_from_events(const HistoryParts& parts, std::span<const json> anchors, std::int64_t from_ms, std::int64_t to_ms,
                     std::string_view label) {
    auto events = parts.journal->events(storage::TimeRange::through(from_ms, to_ms), kTrackedInRange);
    // The player may have entered an instance long before the window opens, so these are read over
    // all time.
    auto instances = parts.journal->events(storage::TimeRange::all(), std::array<std::string_view, 1>{"instance"});
    std::move(instances.begin(), instances.end(), std::back_inserter(events));
    const KillSource source = make_kill_source(std::move(events), boss_and_death_summaries(*parts.library),
                                               raid_splits_in_journal(parts.journal));
    auto found = kills_from_events(source, anchors, label);
    // The search is finished by now; just the storing happens inside `with`.
    parts.history->with([&](HistoryRecords& h) { add_found(h, std::move(found)); });
}

std::vector<SavedEntry> saved_entries(const kept::LibraryCell& library) {
    return library.with([](const kept::KeptLibrary& l) {
        std::vector<SavedEntry> out;
        for (auto& m : kept::clone_entries(l.own_entries)) {
            if (m.kind != kept::KeptKind::boss && m.kind != kept::KeptKind::death) continue;
            // Built before `m` is moved from, since it needs the id.
            auto folder = l.folder / m.id;
            out.push_back({std::move(m), std::move(folder)});
        }
        return out;
    });
}

// Tells an empty library from one that can't be reached, since seeding from the latter would mark
// it as added and its kills would never come in.
bool saved_library_readable(const state::AppState& app, const kept::LibraryCell& library) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folders::read_folder(app.recordings_dir), ec)) return false;
    // An entry whose meta.json can't be read shows the folder was read all the same.
    const bool read_in = library.with([](const kept::KeptLibrary& l) {
        return !l.own_entries.empty() || !l.friend_entries.empty() || !l.unreadable.empty();
    });
    if (read_in) return true;
    std::filesystem::directory_iterator listing(folders::read_folder(app.kept_dir), ec);
    // A kept folder that can't be listed, for instance because it was never made, counts as
    // readable with nothing in it.
    if (ec) return true;
    // True for an empty folder. If it has contents while the library lists nothing, they haven't
    // been read in, so the answer is no.
    return listing == std::filesystem::directory_iterator();
}

std::vector<json> kill_events_since(const storage::EventJournal& journal, std::int64_t since) {
    return journal.events(storage::TimeRange::since(since), kKillTypes);
}

// The callable shares ownership of the journal and queries it anew for each kill. A raid started
// at 5'000'000 with its kill at 7'000'000 reads from 4'400'000 to 7'030'000.
RaidSplits raid_splits_in_journal(std::shared_ptr<const storage::EventJournal> journal) {
    return [journal = std::move(journal)](const json& kill, std::int64_t raid_start) {
        const auto span = storage::TimeRange::through(sat_sub(raid_start, kSplitLookBackMs),
                                                      sat_add(storage::event_ts(kill), kLookAheadMs));
        const auto events = journal->events(span, kSplitTypes);
        return splits::raid_kill_splits(events, kill);
    };
}

RaidSplits raid_splits_in_events(std::shared_ptr<const std::vector<json>> events) {
    return [events = std::move(events)](const json& kill, std::int64_t raid_start) {
        // The same bounds as raid_splits_in_journal, so a kill from a saved replay is split over
        // the same stretch as a live one.
        const std::int64_t from = sat_sub(raid_start, kSplitLookBackMs);
        const std::int64_t to = sat_add(storage::event_ts(kill), kLookAheadMs);
        std::vector<json> around;
        for (const auto& e : *events) {
            const std::int64_t ts = storage::event_ts(e);
            if (splits::event_kind(e) && ts >= from && ts <= to) around.push_back(e);
        }
        return splits::raid_kill_splits(around, kill);
    };
}

}  // namespace tickreel::history
