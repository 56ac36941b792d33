/*
 * Splits raids into timed rooms and sets each room and total against the best of the player's
 * other runs. raid_splits takes the raids from the live event journal or from a saved replay's
 * events, read through the cache. For each raid of known mode, gathered_runs collects runs of the
 * same key from the kill history, the saved replays and the journal, other_runs removes the raid
 * itself and repeated reports, and fill_bests writes the bests and differences into it. The three
 * sources know one run by different ids, so closeness in time identifies a run as well.
 */
#include "history/raid_splits.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/fsutil.h"
#include "base/sat.h"
#include "base/text.h"
#include "game/raid_rooms.h"
#include "history/history_thread.h"
#include "history/times.h"
#include "json/reader.h"
#include "json/writer.h"
#include "kept/kept_meta.h"

namespace tickreel::splits {

namespace {

constexpr std::int64_t kSameRunMs = 20'000;
// A saved replay's focus may lie this long after a raid's end and still count as inside it.
constexpr std::int64_t kKcAfterEndMs = 180'000;
constexpr std::array<std::string_view, 7> kSplitTypes = {"instance",  "region",  "room_start", "npc_kill",
                                                         "npc_death", "boss_kc", "chest"};
// The event members worth keeping from a saved replay; the values of others are skipped without
// being built.
constexpr std::array<std::string_view, 11> kKeptMembers = {
    "type", "ts", "tick", "inInstance", "resumed", "regionId", "encounter", "name", "boss", "kc", "duration"};

constexpr const char* kExpected = "Expected ?from=<ms>&to=<ms> (the replay's footage) or ?kept=<saved replay>";

double tenths(double secs) { return std::round(secs * 10.0) / 10.0; }

struct RunRoom {
    std::string name;
    std::string key;
    double secs = 0;
};

// The common form of a run from any of the three sources. A run may have a total and no rooms, or
// rooms and no total; `ts` decides whether two reports are one run and which of two equal times
// wins.
struct SplitRun {
    std::optional<double> total;
    std::string raid_id;
    std::vector<RunRoom> rooms;
    std::optional<std::string> kept_id;
    std::int64_t ts = 0;
};

SplitRun run_of_raid(const RaidSplit& raid) {
    SplitRun run;
    run.raid_id = raid.id;
    run.ts = run_time(raid);
    for (const auto& room : raid.rooms) {
        if (room.complete && room.secs)
            run.rooms.push_back({room.name, room_best_key(room.from, room.after), *room.secs});
    }
    // A total from elsewhere is left out, so that game-timed totals aren't compared with figures
    // measured another way.
    if (raid.total_secs && raid.total_from == "game") run.total = raid.total_secs;
    return run;
}

// The rooms a kill's stored splits name; malformed elements are skipped one by one.
std::vector<RunRoom> history_rooms(const nlohmann::json& rooms) {
    std::vector<RunRoom> out;
    for (const auto& r : rooms) {
        if (!r.is_object()) continue;
        auto from = r.find("from"), name = r.find("name"), secs = r.find("secs"), after = r.find("after");
        if (from == r.end() || !from->is_string() || name == r.end() || !name->is_string() || secs == r.end() ||
            !secs->is_number()) {
            continue;
        }
        std::optional<std::string> after_text;
        if (after != r.end() && after->is_string()) after_text = after->get<std::string>();
        out.push_back({name->get<std::string>(), room_best_key(from->get_ref<const std::string&>(), after_text),
                       secs->get<double>()});
    }
    return out;
}

// Stored splits make a run under their raid id even without a game time; the total is then empty.
// A kill without usable splits counts by its game time alone, under its own id, and gives nothing
// when it lacks that too.
std::optional<SplitRun> run_of_kill(const history::Kill& k) {
    const bool game_time = k.secs && k.source == "game";
    if (k.splits && k.splits->is_object()) {
        auto rooms = k.splits->find("rooms");
        auto raid_id = k.splits->find("raidId");
        if (rooms != k.splits->end() && rooms->is_array() && raid_id != k.splits->end() && raid_id->is_string()) {
            return SplitRun{game_time ? k.secs : std::nullopt, raid_id->get<std::string>(), history_rooms(*rooms),
                            k.kept_id, k.ts};
        }
    }
    if (game_time) return SplitRun{k.secs, k.id, {}, k.kept_id, k.ts};
    return std::nullopt;
}

// The saved replay's run of the raid: the raid nearest its focus, else a total-only stand-in.
std::optional<SplitRun> run_of_saved(const kept::KeptSummary& m, const RaidList& raids, const std::string& key) {
    const RaidSplit* chosen = nullptr;
    auto inside = [&](const RaidSplit& r) {
        return r.start_ts <= m.focus_ms && m.focus_ms <= sat_add(r.end_ts, kKcAfterEndMs);
    };
    auto gap = [&](const RaidSplit& r) { return history::gap_ms(r.kc_ts.value_or(r.end_ts), m.focus_ms); };
    if (raids) {
        for (const auto& r : *raids) {
            if (!r.mode_known || r.key != key) continue;
            // A raid that holds the focus beats one that doesn't; between equals the nearer end or
            // kill-count time wins. With the focus at 100000, raids of 0-60000 and 90000-400000
            // both hold it, the first thanks to the 180 s allowance, and the first wins by 40000
            // to 300000.
            if (!chosen || (inside(r) && !inside(*chosen)) || (inside(r) == inside(*chosen) && gap(r) < gap(*chosen))) {
                chosen = &r;
            }
        }
    }
    SplitRun run;
    if (chosen) {
        run = run_of_raid(*chosen);
    } else {
        run.raid_id = key + "@" + std::to_string(m.focus_ms);
        run.ts = m.focus_ms;
    }
    run.kept_id = m.id;
    // The replay's fight time stands in when the raid has no game total. With neither a raid nor a
    // time there is nothing to compare, so no run is made.
    if (!run.total) run.total = m.fight_secs;
    if (!chosen && !run.total) return std::nullopt;
    return run;
}

// The order of the sources matters: other_runs keeps the first report of a run, so the history
// goes before the saved replays and those before the live journal.
std::vector<SplitRun> gathered_runs(const SplitsParts& parts, const RaidSplit& r, std::span<const RaidSplit> live) {
    std::vector<SplitRun> runs;
    // The kills are copied so that the history's lock isn't held while replay files are read
    // below.
    const auto kills = parts.history->with([&](const history::HistoryRecords& h) {
        std::vector<history::Kill> out;
        for (const auto& k : h.kills)
            if (k.boss_key == r.key) out.push_back(k);
        return out;
    });
    for (const auto& k : kills)
        if (auto run = run_of_kill(k)) runs.push_back(std::move(*run));
    for (const auto& s : history::saved_entries(*parts.library)) {
        if (s.summary.kind != kept::KeptKind::boss || s.summary.boss_key != r.key) continue;
        if (auto run = run_of_saved(s.summary, parts.cache->kept_splits(s.folder), r.key))
            runs.push_back(std::move(*run));
    }
    for (const auto& raid : live)
        if (raid.mode_known && raid.key == r.key) runs.push_back(run_of_raid(raid));
    return runs;
}

// Drops reports of `r` itself, by id or by a time within 20 s, and folds repeated ones into the
// first, which takes over only a kept id it lacks. With `r` at 1000000, a run at 1015000 is
// dropped, one at 1030000 is accepted, and one at 1045000 is folded into that.
std::vector<SplitRun> other_runs(std::vector<SplitRun> runs, const RaidSplit& r) {
    const std::int64_t t0 = run_time(r);
    std::vector<SplitRun> accepted;
    for (auto& run : runs) {
        if (run.raid_id == r.id || history::gap_ms(run.ts, t0) <= kSameRunMs) continue;
        auto same = std::find_if(accepted.begin(), accepted.end(), [&](const SplitRun& a) {
            return a.raid_id == run.raid_id || history::gap_ms(a.ts, run.ts) <= kSameRunMs;
        });
        if (same == accepted.end()) {
            accepted.push_back(std::move(run));
        } else if (!same->kept_id) {
            same->kept_id = run.kept_id;
        }
    }
    return accepted;
}

// Least seconds wins; at equal seconds the run with the smaller time.
void consider(std::optional<SplitBest>& best, double secs, const SplitRun& run) {
    if (best && !(secs < best->secs || (secs == best->secs && run.ts < best->ts))) return;
    best = SplitBest{secs, run.ts, run.raid_id, run.kept_id};
}

// Rooms are matched by name and best key together, so a room reached after a different one isn't
// compared. `runs` must already be without this raid, or it could become its own best.
void fill_bests(RaidSplit& r, std::span<const SplitRun> runs) {
    std::map<std::pair<std::string, std::string>, std::optional<SplitBest>> room_bests;
    std::optional<SplitBest> total_best;
    for (const auto& run : runs) {
        for (const auto& room : run.rooms) consider(room_bests[{room.name, room.key}], room.secs, run);
        if (run.total) consider(total_best, *run.total, run);
    }
    for (auto& room : r.rooms) {
        if (room.kind == "hub") continue;
        auto found = room_bests.find({room.name, room_best_key(room.from, room.after)});
        room.best = found == room_bests.end() ? std::nullopt : found->second;
        room.diff.reset();
        // Negative when this run was faster: 95.4 s against a best of 97.0 gives -1.6. An
        // unfinished room still shows the best but gets no difference.
        if (room.best && room.secs && room.complete) room.diff = tenths(*room.secs - room.best->secs);
    }
    if (r.total_from != "game") return;
    r.total_best = total_best;
    r.total_diff.reset();
    if (r.total_best && r.total_secs) r.total_diff = tenths(*r.total_secs - r.total_best->secs);
}

std::vector<RaidSplit> live_raids(const storage::EventJournal& journal, std::int64_t now) {
    std::vector<SplitEvent> events;
    for (const auto& e : journal.events(storage::TimeRange::all(), kSplitTypes))
        if (auto s = split_event_of_object(e)) events.push_back(std::move(*s));
    // room_splits is handed the events in time order; the stable sort leaves events of the same ms
    // in the order they were read.
    std::stable_sort(events.begin(), events.end(),
                     [](const SplitEvent& a, const SplitEvent& b) { return a.ts < b.ts; });
    return room_splits(events, now, false);
}

Result<std::vector<std::pair<std::string, nlohmann::json>>> read_kept_event(json::Reader& r) {
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != json::Kind::object) return std::unexpected(json::invalid_type(r, "a map"));
    if (auto s = r.begin_object(); !s) return std::unexpected(std::move(s.error()));
    std::vector<std::pair<std::string, nlohmann::json>> members;
    for (;;) {
        auto key = r.next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) return members;
        if (std::find(kKeptMembers.begin(), kKeptMembers.end(), **key) == kKeptMembers.end()) {
            if (auto s = r.skip_value(); !s) return std::unexpected(std::move(s.error()));
            continue;
        }
        std::string name(**key);
        auto value = r.read_value();
        if (!value) return std::unexpected(std::move(value.error()));
        members.emplace_back(std::move(name), std::move(*value));
    }
}

using KeptEvents = std::vector<std::vector<std::pair<std::string, nlohmann::json>>>;

Result<KeptEvents> read_event_list(json::Reader& r) {
    return json::read_list<std::vector<std::pair<std::string, nlohmann::json>>>(r, read_kept_event);
}

// Accepts an object with an "events" member, or an array whose single element is the event list.
// An empty array or an object without "events" gives no events; a second array element or a second
// "events" is an error.
Result<KeptEvents> read_events_member_or_list(json::Reader& r) {
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    KeptEvents events;
    if (*kind == json::Kind::array) {
        if (auto s = r.begin_array(); !s) return std::unexpected(std::move(s.error()));
        auto more = r.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return events;
        auto list = read_event_list(r);
        if (!list) return list;
        auto after = r.next_element();
        if (!after) return std::unexpected(std::move(after.error()));
        if (*after) return std::unexpected(r.peek_error("trailing characters"));
        return list;
    }
    if (*kind != json::Kind::object) return std::unexpected(json::invalid_type(r, "struct MetaEvents"));
    if (auto s = r.begin_object(); !s) return std::unexpected(std::move(s.error()));
    bool seen = false;
    for (;;) {
        auto key = r.next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) return events;
        if (**key != "events") {
            if (auto s = r.skip_value(); !s) return std::unexpected(std::move(s.error()));
            continue;
        }
        if (seen) return std::unexpected(json::duplicate_error(r, "events"));
        seen = true;
        auto list = read_event_list(r);
        if (!list) return list;
        events = std::move(*list);
    }
}

}  // namespace

Result<KeptEvents> read_split_events(std::string_view text) {
    json::Reader r(text, {json::Duplicates::keep_last});
    auto events = read_events_member_or_list(r);
    if (!events) return events;
    if (auto s = r.finish(); !s) return std::unexpected(std::move(s.error()));
    return events;
}

// A list once stored is returned without reading the file again. Failures return null and aren't
// stored, so the next call tries again. The lock is let go while reading, so two callers may both
// read one folder; the later list replaces the other, which its holders keep alive.
RaidList KeptSplitsCache::kept_splits(const std::filesystem::path& folder) {
    const std::string key = folder.string();
    {
        std::lock_guard hold(mutex_);
        if (auto it = lists_.find(key); it != lists_.end()) return it->second;
    }
    auto bytes = fsutil::read_file(folder / kept::kMetaFile);
    if (!bytes || !text::valid_utf8(*bytes)) return nullptr;
    auto events = read_split_events(*bytes);
    if (!events) return nullptr;
    std::vector<SplitEvent> split_events;
    for (const auto& fields : *events)
        if (auto s = split_event_of_fields(fields)) split_events.push_back(std::move(*s));
    std::stable_sort(split_events.begin(), split_events.end(),
                     [](const SplitEvent& a, const SplitEvent& b) { return a.ts < b.ts; });
    // A replay is over, so its last event stands for the present time that live_raids passes.
    const std::int64_t end = split_events.empty() ? 0 : split_events.back().ts;
    auto list = std::make_shared<const std::vector<RaidSplit>>(room_splits(split_events, end, true));
    std::lock_guard hold(mutex_);
    lists_[key] = list;
    return list;
}

std::expected<std::vector<RaidSplit>, Refusal> raid_splits(const SplitsParts& parts, const SplitsQuery& query,
                                                           std::int64_t now) {
    const bool saved = query.kept && !query.kept->empty();
    if (!saved && (!query.from || !query.to)) return std::unexpected(Refusal{400, kExpected});
    // Needed for a saved replay too, since the live raids are among the runs it is compared with.
    const auto live = live_raids(*parts.journal, now);
    std::vector<RaidSplit> raids;
    if (saved) {
        auto found = kept::find_kept(*parts.library, *query.kept);
        if (!found) return std::unexpected(Refusal{404, "No such saved replay"});
        auto list = parts.cache->kept_splits(found->folder);
        if (!list) return std::unexpected(Refusal{404, "This saved replay's events can't be read"});
        // Copied because the cached list is shared and const, while fill_bests writes into the
        // raids.
        raids = *list;
    } else {
        for (const auto& r : live)
            if (r.end_ts >= *query.from && r.start_ts <= *query.to) raids.push_back(r);
    }
    for (auto& r : raids) {
        if (r.mode_known) fill_bests(r, other_runs(gathered_runs(parts, r, live), r));
    }
    return raids;
}

std::string splits_json(std::vector<RaidSplit> raids) {
    SplitsPanel panel{std::move(raids), {}};
    for (std::string_view key : game::raid_room_npc_keys()) panel.watch.emplace_back(key);
    json::TextWriter w;
    write_splits_panel(w, panel, json_text::Figures::floats);
    return w.take();
}

// The moment that identifies a run across sources: the kill-count time, else the end of the latest
// completed room, else the raid's end. Changing this order alters which reports count as the same
// run.
std::int64_t run_time(const RaidSplit& raid) {
    if (raid.kc_ts) return *raid.kc_ts;
    std::optional<std::int64_t> latest;
    for (const auto& room : raid.rooms)
        if (room.complete && room.to_ts) latest = std::max(latest.value_or(*room.to_ts), *room.to_ts);
    return latest.value_or(raid.end_ts);
}

// Gives "a" for a room from "a", and "a:b" when it came after "b". Stored and fresh rooms both get
// their key here; built differently, they would no longer match in fill_bests.
std::string room_best_key(std::string_view from, const std::optional<std::string>& after) {
    if (!after) return std::string(from);
    return std::string(from) + ":" + *after;
}

}  // namespace tickreel::splits
