/*
 * Rebuilds raid runs from a flat list of recorded events and times their rooms. RunFinder goes
 * over the events once and cuts them into runs by instance and region changes; events_of_run then
 * collects the kills, room starts and kill-count messages that fall to a run, and split_of_run
 * builds the rooms from regions or from kills and adds the totals. The set of claimed messages is
 * shared by the runs of one call, so an earlier run has first pick. Events should come in time
 * order: room_splits takes them as given, while raid_kill_splits sorts first.
 */
#include "history/split_builder.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "base/sat.h"
#include "game/raid_rooms.h"

namespace tickreel::splits {

namespace {

using game::RaidRoom;
using game::RoomKind;

// Slack for events stamped slightly outside the run or stay they belong to.
constexpr std::int64_t kNearMs = 2'000;
// A kill-count message or chest may come up to three minutes after the run's end and still count
// for it.
constexpr std::int64_t kKcAfterEndMs = 180'000;
constexpr std::int64_t kNewRunAfterMs = 600'000;
constexpr std::int64_t kTickMs = 600;
// Five ticks: the most that tick time and wall time may differ before the ticks are disregarded.
constexpr std::int64_t kTickSlackMs = 3'000;

struct RegionEntry {
    std::optional<std::int64_t> tick;
    std::int64_t ts = 0;
    std::int64_t region = 0;
    bool resumed = false;
};

// `end_ts` stays 0 until the run is closed, while `last_ts` follows the events seen and is where a
// run cut by another one ends. `left` means an exit was seen, and `partial` that the run was
// opened by a region event or a resumed entry, so its beginning is unknown.
struct RaidRun {
    int raid = 0;
    std::optional<std::int64_t> start_tick;
    std::int64_t start_ts = 0;
    std::vector<RegionEntry> log;
    std::int64_t end_ts = 0;
    std::int64_t last_ts = 0;
    bool left = false, cut = false, partial = false, saw_region = false;
};

// `room` is null for a region that belongs to no room of the raid. Such a stay is kept because it
// ends the one before it.
struct RoomStay {
    const RaidRoom* room = nullptr;
    std::optional<std::int64_t> tick;
    std::int64_t from_ts = 0, to_ts = 0;
    bool resumed = false;
};

bool holds(std::span<const std::string_view> keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

const RaidRoom* room_of_region(const game::Raid& raid, std::int64_t region) {
    for (const auto& room : raid.rooms)
        if (std::find(room.regions.begin(), room.regions.end(), region) != room.regions.end()) return &room;
    return nullptr;
}

const RaidRoom* room_shown_by(const game::Raid& raid, std::string_view key) {
    for (const auto& room : raid.rooms)
        if (holds(room.show_keys, key)) return &room;
    return nullptr;
}

const RaidRoom* room_ended_by(const game::Raid& raid, std::string_view key) {
    for (const auto& room : raid.rooms)
        if (holds(room.end_keys, key)) return &room;
    return nullptr;
}

std::optional<int> raid_of_encounter(const SplitEvent& e) {
    if (!e.encounter) return std::nullopt;
    for (const auto& raid : game::raids())
        if (raid.name == *e.encounter) return raid.number;
    return std::nullopt;
}

// Finds the runs: one pass, at most one open run.
class RunFinder {
public:
    // `end` matters just for a run still open after the last event. With `cut_at_end` false that
    // run is neither left nor cut, which lets its current room count as still going on.
    std::vector<RaidRun> find(std::span<const SplitEvent> events, std::int64_t end, bool cut_at_end) {
        for (const auto& e : events) take(e);
        if (open_) close(end, false, cut_at_end);
        return std::move(closed_);
    }

private:
    void close(std::int64_t end, bool left, bool cut) {
        // An `end` before the start gives a run of zero length, not a negative one.
        open_->end_ts = std::max(open_->start_ts, end);
        open_->left = left;
        open_->cut = cut;
        closed_.push_back(std::move(*open_));
        open_.reset();
    }
    // The run ends at its own last event, since the event that forces the close belongs to what
    // comes after.
    void close_cut() {
        if (open_) close(open_->last_ts, false, true);
    }

    void take(const SplitEvent& e) {
        if (e.kind != SplitKind::instance && e.kind != SplitKind::region) {
            // Kills and messages neither open nor close a run, but they keep it alive: the pause
            // tested in take_entering counts from here.
            if (open_) open_->last_ts = std::max(open_->last_ts, e.ts);
            return;
        }
        const auto raid = raid_of_encounter(e);
        std::optional<RegionEntry> entry;
        if (e.region_id) entry = RegionEntry{e.tick, e.ts, *e.region_id, e.kind == SplitKind::instance && e.resumed};
        if (e.kind == SplitKind::region) return take_region(e, raid, entry);
        if (e.in_instance.value_or(false)) return take_entering(e, raid, entry);
        // What remains is an instance event outside an instance, and a missing flag counts as
        // outside: the player has left.
        if (open_) close(e.ts, true, false);
    }

    // Unlike an entry, a region event continues a run of the same raid however long the pause was.
    void take_region(const SplitEvent& e, std::optional<int> raid, const std::optional<RegionEntry>& entry) {
        if (!raid || !entry) return;
        if (open_ && open_->raid == *raid) {
            open_->log.push_back(*entry);
            open_->saw_region = true;
            open_->last_ts = e.ts;
            return;
        }
        close_cut();
        // No entry was seen, so the run starts at this event and is partial.
        open_ = RaidRun{*raid, e.tick, e.ts, {*entry}, 0, e.ts, false, false, true, true};
    }

    void take_entering(const SplitEvent& e, std::optional<int> raid, const std::optional<RegionEntry>& entry) {
        // With the last event at 1,000,000, entering the same raid at 1,600,000 can still continue
        // the run; at 1,600,001 it opens a new one.
        const bool continues = raid && open_ && open_->raid == *raid && sat_sub(e.ts, open_->last_ts) <= kNewRunAfterMs;
        // restarts() reads the open run, so it may be asked only after `continues` has shown that
        // there is one.
        if (continues && !restarts(entry)) {
            if (entry) open_->log.push_back(*entry);
            open_->last_ts = e.ts;
            return;
        }
        close_cut();
        if (!raid) return;
        // The start tick is left empty, so a first segment timed from the raid's start falls back
        // to wall time.
        RaidRun run{*raid, std::nullopt, e.ts, {}, 0, e.ts, false, false, e.resumed, false};
        if (entry) run.log.push_back(*entry);
        open_ = std::move(run);
    }

    // Entering again into a room the run already visited, but not its last known one: a new attempt.
    bool restarts(const std::optional<RegionEntry>& entry) const {
        if (!entry || open_->log.empty()) return false;
        const auto& raid = game::raid(open_->raid);
        const RaidRoom* room = room_of_region(raid, entry->region);
        // Coming back to a hub is no sign of a new attempt, and neither is a region outside the
        // known rooms.
        if (!room || room->kind == RoomKind::hub) return false;
        const RaidRoom* newest = nullptr;
        for (auto it = open_->log.rbegin(); it != open_->log.rend() && !newest; ++it)
            newest = room_of_region(raid, it->region);
        // With the first and second room in the log, entering the second again goes on with the
        // run, while entering the first starts a new one.
        if (!newest || newest == room) return false;
        return std::any_of(open_->log.begin(), open_->log.end(),
                           [&](const RegionEntry& l) { return room_of_region(raid, l.region) == room; });
    }

    std::optional<RaidRun> open_;
    std::vector<RaidRun> closed_;
};

// Prefers ticks when they agree with the clock. 100 ticks are 60,000 ms; against a wall time of
// 61,200 the gap is 1,200, so the result is 60.0. If the gap is over the slack or a tick is
// missing, wall time is rounded to tenths: 61,249 ms gives 61.2.
std::optional<double> room_seconds(std::int64_t from, std::int64_t to, std::optional<std::int64_t> start_tick,
                                   std::optional<std::int64_t> end_tick) {
    const std::int64_t wall = sat_sub(to, from);
    if (start_tick && end_tick) {
        const std::int64_t ticks = sat_sub(*end_tick, *start_tick);
        const std::int64_t tick_ms = sat_mul(ticks, kTickMs);
        const std::int64_t gap = tick_ms > wall ? sat_sub(tick_ms, wall) : sat_sub(wall, tick_ms);
        if (gap <= kTickSlackMs) return static_cast<double>(sat_mul<std::int64_t>(ticks, 6)) / 10.0;
    }
    return std::round(static_cast<double>(wall) / 100.0) / 10.0;
}

// What one run's rooms are built from.
struct RunEvents {
    // The run is held by reference and the events by pointer, so both must outlive this struct.
    const RaidRun& run;
    const game::Raid& raid;
    std::vector<const SplitEvent*> npcs;
    std::vector<const SplitEvent*> room_starts;
    const SplitEvent* chosen = nullptr;
};

// Ranks two messages for one run: one with a duration wins, then a kill count over a chest, then
// the earlier. The index settles equal times, so the choice doesn't depend on luck.
bool better_kc(const SplitEvent& a, std::size_t ia, const SplitEvent& b, std::size_t ib) {
    if (a.duration.has_value() != b.duration.has_value()) return a.duration.has_value();
    if ((a.kind == SplitKind::kill_count) != (b.kind == SplitKind::kill_count)) return a.kind == SplitKind::kill_count;
    if (a.ts != b.ts) return a.ts < b.ts;
    return ia < ib;
}

RunEvents events_of_run(const RaidRun& run, std::span<const SplitEvent> events,
                        std::unordered_set<std::size_t>& claimed) {
    RunEvents out{run, game::raid(run.raid), {}, {}, nullptr};
    std::size_t chosen_at = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        // Kills get the slack on both sides of the run, room starts just before it, and kill-count
        // messages none before it.
        if (e.kind == SplitKind::npc && e.ts >= sat_sub(run.start_ts, kNearMs) &&
            e.ts <= sat_add(run.end_ts, kNearMs)) {
            out.npcs.push_back(&e);
        } else if (e.kind == SplitKind::room_start && e.ts >= sat_sub(run.start_ts, kNearMs) && e.ts <= run.end_ts) {
            out.room_starts.push_back(&e);
        } else if ((e.kind == SplitKind::kill_count || e.kind == SplitKind::chest) && !claimed.contains(i) &&
                   e.ts >= run.start_ts && e.ts <= sat_add(run.end_ts, kKcAfterEndMs) && e.boss &&
                   game::raid_of_name(*e.boss) == run.raid) {
            // Claimed even if it loses to a better one; otherwise a second message of this run
            // could pass to the next run when that starts within the three minutes.
            claimed.insert(i);
            if (!out.chosen || better_kc(e, i, *out.chosen, chosen_at)) {
                out.chosen = &e;
                chosen_at = i;
            }
        }
    }
    return out;
}

// Turns region entries into back-to-back stays. Entries at 0 and 10 in one room and at 20 in
// another, in a run ending at 50, give the stays 0 to 20 and 20 to 50.
std::vector<RoomStay> stays_of(const RaidRun& run, const game::Raid& raid) {
    std::vector<RoomStay> stays;
    for (const auto& entry : run.log) {
        const RaidRoom* room = room_of_region(raid, entry.region);
        const bool early = entry.ts < run.start_ts;
        const std::int64_t ts = early ? run.start_ts : entry.ts;
        const auto tick = early ? run.start_tick : entry.tick;
        // Regions of the same room merge into one stay, which keeps the tick and the resumed flag
        // of its first entry.
        if (!stays.empty() && stays.back().room == room) continue;
        if (!stays.empty()) stays.back().to_ts = ts;
        // The run's end is a placeholder that the next stay, if there is one, replaces with its
        // own start.
        stays.push_back({room, tick, ts, run.end_ts, entry.resumed});
    }
    return stays;
}

// A kill for a boss room: its own end NPC, else an NPC of a boss room the run never visited, which then
// stands in for the room.
const SplitEvent* kill_of_room(const RunEvents& re, const RaidRoom*& room, std::int64_t first_from,
                               std::int64_t last_to, const std::vector<const RaidRoom*>& visited) {
    if (room->kind != RoomKind::boss) return nullptr;
    const SplitEvent* kill = nullptr;
    for (const SplitEvent* e : re.npcs) {
        // There is no break, so the last matching kill counts.
        if (e->ts >= sat_sub(first_from, kNearMs) && e->ts <= sat_add(last_to, kNearMs) &&
            holds(room->end_keys, npc_key(*e))) {
            kill = e;
        }
    }
    if (kill) return kill;
    for (const SplitEvent* e : re.npcs) {
        if (e->ts <= sat_add(first_from, kNearMs) || e->ts > last_to) continue;
        const RaidRoom* other = room_ended_by(re.raid, npc_key(*e));
        if (!other || other->kind != RoomKind::boss) continue;
        if (std::find(visited.begin(), visited.end(), other) != visited.end()) continue;
        room = other;
        return e;
    }
    return nullptr;
}

// `room` must be one of the visited rooms, so that it has at least one stay. Several visits give
// one entry that spans from the first arrival to the last departure, including time spent
// elsewhere in between.
RoomSplit region_room(const RunEvents& re, const RaidRoom* room, const std::vector<RoomStay>& stays,
                      const std::vector<const RaidRoom*>& visited, bool ended) {
    const RaidRun& run = re.run;
    std::vector<const RoomStay*> mine;
    for (const auto& s : stays)
        if (s.room == room) mine.push_back(&s);
    const std::int64_t first_from = mine.front()->from_ts, last_to = mine.back()->to_ts;
    const bool current = stays.back().room == room;
    const SplitEvent* kill = kill_of_room(re, room, first_from, last_to, visited);
    RoomSplit out;
    out.name = room->name;
    out.kind = game::room_kind_word(room->kind);
    out.start_ts = first_from;
    out.end_ts = last_to;
    for (const RoomStay* s : mine) out.visits.push_back({s->from_ts, s->to_ts});
    const SplitEvent* start = nullptr;
    for (const SplitEvent* e : re.room_starts) {
        if (e->ts >= sat_sub(first_from, kNearMs) && e->ts <= last_to) {
            start = e;
            break;
        }
    }
    std::optional<std::int64_t> start_tick, end_tick;
    bool trusted = true;
    if (start && room->kind == RoomKind::boss) {
        out.from = "start";
        out.from_ts = start->ts;
        start_tick = start->tick;
    } else {
        out.from = "entered";
        out.from_ts = first_from;
        start_tick = mine.front()->tick;
        // Without a start message the arrival must be a real one. In a partial run starting at
        // 5,000, a room first seen at 5,000 may have been entered earlier and gets no time; one
        // entered at 9,000 does.
        trusted = !mine.front()->resumed && (!run.partial || first_from > run.start_ts);
    }
    if (kill) {
        out.to = "kill";
        out.to_ts = kill->ts;
        end_tick = kill->tick;
        out.boss = kill->name;
    } else if (!current) {
        out.to = "left";
        // No end tick is known here, so the room is timed by wall time.
        out.to_ts = last_to;
    } else if (!ended) {
    } else if (run.left) {
        out.to = "left";
        out.to_ts = last_to;
    } else {
        out.to = "end";
        out.to_ts = last_to;
    }
    // A boss room needs its kill, while a puzzle is complete once the player has moved on from it.
    if (room->kind == RoomKind::boss) out.complete = kill != nullptr && trusted;
    if (room->kind == RoomKind::puzzle) out.complete = out.to.has_value() && !current && trusted;
    // A boss room left without a kill gets a time too, though it isn't complete. Rooms closed by
    // the end of the footage get none, as their real end is unknown.
    if (out.to_ts && trusted && room->kind != RoomKind::hub && out.to != "end") {
        out.secs = room_seconds(out.from_ts, *out.to_ts, start_tick, end_tick);
    }
    return out;
}

// Gives one entry per room, in order of first visit.
std::vector<RoomSplit> rooms_by_regions(const RunEvents& re) {
    const auto stays = stays_of(re.run, re.raid);
    std::vector<const RaidRoom*> visited;
    for (const auto& s : stays)
        if (s.room && std::find(visited.begin(), visited.end(), s.room) == visited.end()) visited.push_back(s.room);
    // A kill-count message also ends a run that is neither left nor cut.
    const bool ended = re.run.left || re.run.cut || re.chosen;
    std::vector<RoomSplit> rooms;
    for (const RaidRoom* room : visited) rooms.push_back(region_room(re, room, stays, visited, ended));
    return rooms;
}

// Used where regions don't help: neighbouring kills of one room form a group, and a segment lasts
// from the previous group's last kill to its own. With the raid starting at 0 and groups ending at
// 60,000 and 90,000, the second takes 30 seconds.
std::vector<RoomSplit> rooms_by_kills(const RunEvents& re) {
    struct Group {
        const RaidRoom* room;
        std::vector<const SplitEvent*> events;
    };
    std::vector<Group> groups;
    for (const SplitEvent* e : re.npcs) {
        const RaidRoom* room = room_shown_by(re.raid, npc_key(*e));
        if (!room) continue;
        // Just neighbours are joined, so a room whose kills are interrupted by another room's
        // appears twice.
        if (groups.empty() || groups.back().room != room) groups.push_back({room, {}});
        groups.back().events.push_back(e);
    }
    std::vector<RoomSplit> rooms;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto& g = groups[i];
        const SplitEvent* last = g.events.back();
        RoomSplit r;
        r.name = g.room->name;
        r.kind = "segment";
        std::optional<std::int64_t> start_tick = re.run.start_tick;
        r.from_ts = re.run.start_ts;
        r.from = "raid";
        if (i > 0) {
            const SplitEvent* previous = groups[i - 1].events.back();
            r.from_ts = previous->ts;
            start_tick = previous->tick;
            r.from = "kill";
            r.after = std::string(groups[i - 1].room->name);
        }
        r.start_ts = r.from_ts;
        r.end_ts = last->ts;
        r.to_ts = last->ts;
        r.to = "kill";
        r.visits = {{r.from_ts, last->ts}};
        r.boss = last->name;
        // The first segment of a partial run has no known start, and a resumed entry within a
        // segment means that part of it wasn't recorded; neither gets a time.
        bool trusted = !(i == 0 && re.run.partial);
        for (const auto& entry : re.run.log)
            if (entry.resumed && entry.ts > r.from_ts && entry.ts <= last->ts) trusted = false;
        r.complete = trusted && std::any_of(g.events.begin(), g.events.end(),
                                            [&](const SplitEvent* e) { return holds(g.room->end_keys, npc_key(*e)); });
        if (trusted) r.secs = room_seconds(r.from_ts, last->ts, start_tick, last->tick);
        rooms.push_back(std::move(r));
    }
    return rooms;
}

// The game's own duration is preferred. Without one the total runs from the run's start to the end
// of the last complete final room, and a partial run gets none.
void fill_totals(RaidSplit& out, const RunEvents& re) {
    const auto final_name = game::final_room(re.raid).name;
    out.completed = re.chosen || std::any_of(out.rooms.begin(), out.rooms.end(),
                                             [&](const RoomSplit& r) { return r.name == final_name && r.complete; });
    if (re.chosen && re.chosen->duration) {
        out.total_secs = round_tenths(*re.chosen->duration);
        out.total_from = "game";
        return;
    }
    for (auto it = out.rooms.rbegin(); it != out.rooms.rend(); ++it) {
        if (it->name != final_name || !it->complete) continue;
        if (it->to_ts && !re.run.partial) {
            out.total_secs = std::round(static_cast<double>(sat_sub(*it->to_ts, re.run.start_ts)) / 100.0) / 10.0;
            out.total_from = "entered";
        }
        // Stops at the newest complete final room even if it gave no total, so an older one isn't
        // used instead.
        return;
    }
}

RaidSplit split_of_run(const RunEvents& re) {
    const RaidRun& run = re.run;
    RaidSplit out;
    if (re.chosen) {
        out.kc = re.chosen->kc;
        out.kc_ts = re.chosen->ts;
    }
    out.mode_known = re.chosen != nullptr;
    out.title = (re.chosen && re.chosen->boss) ? *re.chosen->boss : std::string(re.raid.name);
    out.key = re.chosen ? game::name_key(out.title) : std::string(re.raid.key);
    // Built from the start time, so the same run read from footage that begins later can get
    // another id.
    out.id = std::string(re.raid.key) + "@" + std::to_string(run.start_ts);
    out.raid = re.raid.name;
    out.start_ts = run.start_ts;
    out.end_ts = run.end_ts;
    out.left = run.left;
    out.cut = run.cut;
    out.partial = run.partial;
    // Raid number 2 goes by kills even when regions were seen.
    if (run.raid != 2 && run.saw_region) {
        out.rooms = rooms_by_regions(re);
        out.method = "regions";
    }
    // Also catches a run whose regions match no known room.
    if (out.rooms.empty()) {
        out.rooms = rooms_by_kills(re);
        out.method = "kills";
    }
    fill_totals(out, re);
    return out;
}

nlohmann::json kill_room_entry(const RoomSplit& room) {
    nlohmann::json entry = {{"name", room.name}, {"from", room.from}};
    // `secs` must be set, which raid_kill_splits checks first. A value that isn't finite is stored
    // as null.
    entry["secs"] = std::isfinite(*room.secs) ? nlohmann::json(*room.secs) : nlohmann::json();
    if (room.after) entry["after"] = *room.after;
    return entry;
}

}  // namespace

// 83.46 becomes 834.6, is rounded to 835 and gives 83.5.
double round_tenths(double secs) { return std::round(secs * 10.0) / 10.0; }

std::vector<RaidSplit> room_splits(std::span<const SplitEvent> events, std::int64_t end, bool cut_at_end) {
    const auto runs = RunFinder().find(events, end, cut_at_end);
    std::unordered_set<std::size_t> claimed;
    std::vector<RaidSplit> out;
    out.reserve(runs.size());
    for (const auto& run : runs) out.push_back(split_of_run(events_of_run(run, events, claimed)));
    return out;
}

// Finds the run a kill belongs to and returns its complete, timed rooms. Gives none when the kill
// lacks an integer `ts` or a string `boss`, when the boss is no raid, or when no run or room fits.
std::optional<nlohmann::json> raid_kill_splits(std::span<const nlohmann::json> events, const nlohmann::json& kill) {
    if (!kill.is_object()) return std::nullopt;
    auto ts_it = kill.find("ts");
    auto boss_it = kill.find("boss");
    if (ts_it == kill.end() || !ts_it->is_number_integer() || boss_it == kill.end() || !boss_it->is_string()) {
        return std::nullopt;
    }
    const auto raid = game::raid_of_name(boss_it->get_ref<const std::string&>());
    if (!raid) return std::nullopt;
    const std::int64_t kill_ts = ts_it->get<std::int64_t>();
    std::vector<SplitEvent> split_events;
    for (const auto& e : events)
        if (auto s = split_event_of_object(e)) split_events.push_back(std::move(*s));
    // A stable sort keeps events of the same millisecond in recorded order, which decides how a
    // run is opened or closed.
    std::stable_sort(split_events.begin(), split_events.end(),
                     [](const SplitEvent& a, const SplitEvent& b) { return a.ts < b.ts; });
    // The events may stop before the kill or run on past it; a run still open is closed at the
    // later of the two.
    const std::int64_t end = split_events.empty() ? kill_ts : std::max(kill_ts, split_events.back().ts);
    const auto runs = room_splits(split_events, end, true);
    const RaidSplit* run = nullptr;
    for (const auto& r : runs) {
        if (r.raid == game::raid(*raid).name && r.start_ts <= kill_ts && sat_add(r.end_ts, kKcAfterEndMs) >= kill_ts) {
            // The last fitting run wins, so a kill within three minutes of one run's end but after
            // the next one's start goes to the later run.
            run = &r;
        }
    }
    if (!run) return std::nullopt;
    nlohmann::json rooms = nlohmann::json::array();
    for (const auto& room : run->rooms)
        if (room.complete && room.secs) rooms.push_back(kill_room_entry(room));
    if (rooms.empty()) return std::nullopt;
    return nlohmann::json{{"method", run->method}, {"raidId", run->id}, {"rooms", std::move(rooms)}};
}

}  // namespace tickreel::splits
