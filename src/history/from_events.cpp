/*
 * Turns stored JSON events into kill and death records, both from a list of anchor events and from
 * saved recordings. kills_from_events orders the anchors by time, makes kills of kill-count
 * messages and chests, merges those that mean the same kill, and then groups the deaths. Each
 * record draws on the KillSource for what surrounds it: the combat-log kill, the instance, the
 * deaths and a kept recording close by. kills_from_saved builds such a source for each saved kill
 * or death and settles on the record nearest to the summary's focus time. The source has to be
 * indexed before these lookups run, which make_kill_source does.
 */
#include "history/from_events.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/sat.h"
#include "base/text.h"
#include "game/bosses.h"
#include "game/tables.h"
#include "history/kill_history.h"
#include "history/split_builder.h"
#include "history/times.h"
#include "kept/kept_meta_events.h"
#include "kept/kept_titles.h"
#include "state/storage/event_journal.h"

namespace tickreel::history {

namespace {

using nlohmann::json;

// Twenty seconds: how far a kept recording or a saved event may lie from a time and still belong
// to it.
constexpr std::int64_t kNearMs = 20'000;
// Ten seconds: deaths this close to the first of their group are one death.
constexpr std::int64_t kSameDeathMs = 10'000;
// Three hours, the furthest an instance's start may pull back the start handed to the raid splits;
// below it one hour, the look-back for a raid death outside a known instance.
constexpr std::int64_t kRaidLookBackMs = 10'800'000;
constexpr std::int64_t kRaidDeathWindowMs = 3'600'000;

std::optional<std::string> trimmed_text(const json& e, std::string_view key) {
    auto text = storage::string_field(e, key);
    if (!text) return std::nullopt;
    return std::string(text::trim(*text));
}

std::optional<std::int64_t> int_field(const json& e, std::string_view key) {
    if (!e.is_object()) return std::nullopt;
    auto it = e.find(key);
    if (it == e.end()) return std::nullopt;
    // The JSON library counts unsigned values as integers too, so they are kept out here and
    // range-checked below. One above the signed 64-bit maximum gives nothing rather than a
    // negative number.
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max()) {
        return static_cast<std::int64_t>(it->get<std::uint64_t>());
    }
    return std::nullopt;
}

std::optional<double> number_field(const json& e, std::string_view key) {
    if (!e.is_object()) return std::nullopt;
    auto it = e.find(key);
    if (it == e.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// Only a real JSON true counts; a missing field, the number 1 or the text "true" is false.
bool flag(const json& e, std::string_view key) {
    if (!e.is_object()) return false;
    auto it = e.find(key);
    return it != e.end() && it->is_boolean() && it->get<bool>();
}

bool type_is(const json& e, std::string_view type) {
    if (!e.is_object()) return false;
    auto it = e.find("type");
    return it != e.end() && it->is_string() && it->get_ref<const std::string&>() == type;
}

bool has_string(const json& e, std::string_view key) {
    if (!e.is_object()) return false;
    auto it = e.find(key);
    return it != e.end() && it->is_string();
}

// The rank decides which of several reports of one kill the others are merged into: 3 or 2 for
// kill-count messages, 1 for chests.
struct RankedKill {
    Kill kill;
    int rank = 1;
};

// The index hands out pointers, while kills_from_events and the combat-log search take the events
// as values in a row.
std::vector<json> copies(std::span<const json* const> events) {
    std::vector<json> out;
    out.reserve(events.size());
    for (const json* e : events) out.push_back(*e);
    return out;
}

struct KillTime {
    std::int64_t kill = 0;
    std::optional<std::int64_t> fight_start;
};

// The kill time of a kill-count message: its own combat-log time, else the combat log's nearest kill.
KillTime kill_time(const KillSource& s, const json& anchor, const std::string& name, std::vector<std::int64_t>& used) {
    const std::int64_t t = storage::event_ts(anchor);
    if (auto death_ts = int_field(anchor, "deathTs")) return {*death_ts, int_field(anchor, "fightStartTs")};
    // For a message at 100,000 the combat log is searched from 80,000 to 103,000, much further
    // back than forward.
    const auto nearby = copies(storage::events_between(s.index, "npc_kill", sat_sub<std::int64_t>(t, kNearMs),
                                                       sat_add<std::int64_t>(t, 3'000)));
    auto npc = kept::find_npc_kill_near(name, t, nearby, used);
    if (!npc) return {t, std::nullopt};
    KillTime out{storage::event_ts(*npc), int_field(*npc, "fightStartTs")};
    // The same list goes to the search for each later message of one kills_from_events call, so it
    // must live as long as that loop.
    used.push_back(out.kill);
    // A start after the death would make the fight's length negative, so it is dropped while the
    // kill time stays.
    if (out.fight_start && *out.fight_start > out.kill) out.fight_start.reset();
    return out;
}

std::optional<RankedKill> kill_of_kc_message(const KillSource& s, const json& anchor, std::vector<std::int64_t>& used) {
    auto name = trimmed_text(anchor, "boss");
    if (!name) return std::nullopt;
    const std::string key = game::boss_key(*name);
    // Tested before kill_time runs, so that a refused message adds nothing to `used`.
    if (key.empty() || key == "penancequeen") return std::nullopt;
    const std::int64_t t = storage::event_ts(anchor);
    Kill k;
    k.icon = storage::string_field(anchor, "icon");
    if (!k.icon) k.icon = icon_of_name(*name);
    const bool run = k.icon && game::is_run_slug(*k.icon);
    const auto duration = number_field(anchor, "duration");
    const bool game_time = duration && *duration > 0;
    const auto [kill_ts, fight_start] = kill_time(s, anchor, *name, used);
    const std::int64_t game_ms = whole_ms(duration.value_or(0));
    if (fight_start) {
        // The earlier of the two starts wins. With a message at 100,000, a game time of 60 seconds
        // and a logged start of 45,000, the start is 40,000.
        k.start = game_time ? std::min(*fight_start, sat_sub(t, game_ms)) : *fight_start;
    } else if (game_time) {
        k.start = sat_sub(t, game_ms);
    }
    // The game's own time goes before the measured one. The fight start measures only kills that
    // aren't runs: a start of 50,000 and a kill at 95,000 make 45 seconds. A run without a game
    // time keeps no length.
    if (game_time) {
        k.secs = *duration;
        k.source = "game";
    } else if (fight_start && !run) {
        k.secs = static_cast<double>(sat_sub(kill_ts, *fight_start)) / 1000.0;
        k.source = "combatlogger";
    }
    const auto instance = instance_at(s.index, kill_ts);
    // A run without a game time starts where its instance did, even if a fight start was found
    // above, so the deaths below are counted from there.
    if (run && !game_time && instance) k.start = instance->start;
    k.id = key + "@" + std::to_string(kill_ts);
    k.ts = kill_ts;
    k.boss_key = key;
    k.boss = *name;
    k.kept_id = kept_id_near(s.summaries, key, k.icon, kill_ts);
    k.kc = int_field(anchor, "kc");
    k.pb = flag(anchor, "pb");
    if (auto best = number_field(anchor, "personalBest"); best && *best > 0) k.game_pb = best;
    // Without a start there is no range to count in, so the count is 0.
    k.deaths = k.start ? count_deaths(s.index, *k.start, kill_ts) : 0;
    k.raid = run;
    if (run && k.start && s.raid_splits) {
        std::int64_t raid_start = *k.start;
        if (instance) {
            // The instance can move the start back, but to no more than three hours before the
            // kill. With a kill at 20,000,000, an instance from 5,000,000 and a start of
            // 12,000,000, the limit of 9,200,000 is used.
            raid_start = std::min(raid_start, std::max(instance->start, sat_sub(kill_ts, kRaidLookBackMs)));
        }
        k.splits = s.raid_splits(anchor, raid_start);
    }
    return RankedKill{std::move(k), kill_rank(anchor)};
}

// A chest tells nothing of the fight, so its own time stands for the kill time and the record is
// marked approximate. A name that leads to no icon gives no kill.
std::optional<RankedKill> kill_of_chest(const KillSource& s, const json& anchor) {
    auto name = trimmed_text(anchor, "name");
    if (!name) return std::nullopt;
    Kill k;
    k.icon = storage::string_field(anchor, "icon");
    if (!k.icon) k.icon = icon_of_name(*name);
    if (!k.icon) return std::nullopt;
    const std::string key = game::boss_key(*name);
    const std::int64_t t = storage::event_ts(anchor);
    const bool run = game::is_run_slug(*k.icon);
    if (auto instance = instance_at(s.index, t); run && instance) {
        k.start = instance->start;
        auto kc = anchor.find("kc");
        // The splits take a kill-count message as their anchor, so the chest is dressed up as one;
        // a missing count becomes JSON null.
        json kill = {{"type", "boss_kc"}, {"ts", t}, {"boss", *name}, {"kc", kc != anchor.end() ? *kc : json()}};
        if (s.raid_splits) k.splits = s.raid_splits(kill, instance->start);
        k.deaths = count_deaths(s.index, instance->start, t);
    }
    k.id = key + "@" + std::to_string(t);
    k.ts = t;
    k.boss_key = key;
    k.boss = *name;
    k.kept_id = kept_id_near(s.summaries, key, k.icon, t);
    k.kc = int_field(anchor, "kc");
    k.raid = run;
    k.approximate = true;
    return RankedKill{std::move(k), 1};
}

std::vector<Kill> merged_kills(std::vector<RankedKill> found, std::string_view label) {
    // Better ranks come first so that they form the base of a merge: a message of rank 3 at 5,000
    // goes before a chest at 4,000, and the chest is merged into it. The order by time is restored
    // at the end.
    std::stable_sort(found.begin(), found.end(), [](const RankedKill& a, const RankedKill& b) {
        if (a.rank != b.rank) return a.rank > b.rank;
        return a.kill.ts < b.kill.ts;
    });
    std::vector<Kill> out;
    for (auto& [kill, rank] : found) {
        auto same = std::find_if(out.begin(), out.end(), [&](const Kill& c) { return same_kill(c, kill); });
        if (same != out.end()) {
            *same = merge_kill(*same, kill);
            continue;
        }
        kill.from = label;
        out.push_back(std::move(kill));
    }
    std::stable_sort(out.begin(), out.end(), [](const Kill& a, const Kill& b) { return a.ts < b.ts; });
    return out;
}

// Takes anchors in time order, since groups are cut from neighbours. Ordinary deaths go first
// because a raid death is added only where none is on record yet.
std::vector<DeathEntry> deaths_of_anchors(const KillSource& s, std::span<const json* const> anchors,
                                          std::string_view label) {
    std::vector<const json*> ordinary, in_raid;
    for (const json* a : anchors) {
        if (!type_is(*a, "player_death")) continue;
        (has_string(*a, "raid") ? in_raid : ordinary).push_back(a);
    }
    std::vector<DeathEntry> out;
    // Each group is measured from its first death, not from the one before: deaths at 0, 8,000 and
    // 15,000 give one group of two and one of one.
    for (std::size_t i = 0; i < ordinary.size();) {
        std::size_t j = i + 1;
        const std::int64_t first = storage::event_ts(*ordinary[i]);
        while (j < ordinary.size() && sat_sub(storage::event_ts(*ordinary[j]), first) <= kSameDeathMs) ++j;
        if (auto death = death_of_events(s, std::span(ordinary).subspan(i, j - i))) out.push_back({std::move(*death)});
        i = j;
    }
    for (const json* a : in_raid) {
        const std::int64_t ts = storage::event_ts(*a);
        auto instance = instance_at(s.index, ts);
        const std::int64_t window =
            (instance && instance->start <= ts) ? instance->start : sat_sub(ts, kRaidDeathWindowMs);
        const std::int64_t last = sat_add(ts, kSameDeathMs);
        // A raid death at 5,000,000 outside an instance is dropped if `out` has a death from
        // 1,400,000 to 5,010,000. Raid deaths added earlier in this loop count as well.
        const bool near = std::any_of(out.begin(), out.end(),
                                      [&](const DeathEntry& e) { return e.death.ts >= window && e.death.ts <= last; });
        if (near) continue;
        if (auto death = death_of_events(s, std::span(&a, 1))) out.push_back({std::move(*death), window});
    }
    for (auto& entry : out) entry.death.from = label;
    std::stable_sort(out.begin(), out.end(),
                     [](const DeathEntry& a, const DeathEntry& b) { return a.death.ts < b.death.ts; });
    return out;
}

// A known region in any of the events beats a killer's name in all of them, hence two passes. A
// killer in a pvp death is passed over, and one without a boss slug isn't used.
std::optional<std::string> killer_name(std::span<const json* const> events) {
    for (const json* e : events) {
        if (auto region = int_field(*e, "regionId")) {
            if (auto area = game::boss_region(*region)) return std::string(area->name);
        }
    }
    for (const json* e : events) {
        if (flag(*e, "pvp")) continue;
        auto killer = storage::string_field(*e, "killer");
        if (killer && game::boss_slug(*killer)) return killer;
    }
    return std::nullopt;
}

template <typename Pick>
auto nearest(std::span<const kept::KeptSummary> summaries, std::int64_t t, Pick&& pick) -> const kept::KeptSummary* {
    const kept::KeptSummary* best = nullptr;
    for (const auto& m : summaries) {
        if (!pick(m) || gap_ms(m.focus_ms, t) > kNearMs) continue;
        // Strictly nearer, so of two equally near summaries the first in the list stays.
        if (!best || gap_ms(m.focus_ms, t) < gap_ms(best->focus_ms, t)) best = &m;
    }
    return best;
}

std::vector<json> read_saved_events(const std::filesystem::path& folder) {
    auto events = kept::MetaEvents::deserialize(folder);
    // A folder that gives no events counts as an empty list, so the record can still be made from
    // the summary alone.
    return events ? std::move(*events) : std::vector<json>{};
}

// Gives a death in every case: the one nearest to the focus time, or a bare one at the focus time
// when the events yield none.
std::optional<Death> death_of_saved(const KillSource& source, const kept::KeptSummary& m) {
    const auto anchors = storage::events_between(source.index, "player_death", sat_sub(m.focus_ms, kNearMs),
                                                 sat_add(m.focus_ms, kNearMs));
    auto found = kills_from_events(source, copies(anchors), "saved");
    const DeathEntry* best = nullptr;
    for (const auto& entry : found.deaths) {
        if (!best || gap_ms(entry.death.ts, m.focus_ms) < gap_ms(best->death.ts, m.focus_ms)) best = &entry;
    }
    Death death;
    if (best) {
        death = best->death;
    } else {
        death.id = "death@" + std::to_string(m.focus_ms);
        death.ts = m.focus_ms;
    }
    death.kept_id = m.id;
    death.from = "saved";
    return death;
}

std::optional<Kill> kill_of_saved(const KillSource& source, const kept::KeptSummary& m) {
    const std::string key = m.boss_key ? *m.boss_key : game::boss_key(m.title);
    std::vector<json> anchors;
    for (const json* e :
         storage::events_between(source.index, "boss_kc", sat_sub(m.focus_ms, kNearMs), sat_add(m.focus_ms, kNearMs))) {
        auto boss = storage::string_field(*e, "boss");
        // Keeps out another boss's message that happens to lie within the same twenty seconds.
        if (boss && game::boss_key(*boss) == key) anchors.push_back(*e);
    }
    auto found = kills_from_events(source, anchors, "saved");
    const Kill* best = nullptr;
    for (const auto& k : found.kills) {
        // The message was near the focus time, but its kill time comes from `deathTs` or the
        // combat log and may lie further off, so the distance is tested again.
        if (gap_ms(k.ts, m.focus_ms) > kNearMs) continue;
        if (!best || gap_ms(k.ts, m.focus_ms) < gap_ms(best->ts, m.focus_ms)) best = &k;
    }
    if (best) {
        Kill k = *best;
        // The summary only fills gaps here; what the events gave for count, length and icon stays.
        if (!k.kc) k.kc = m.kc;
        if (!k.secs) k.secs = m.fight_secs;
        if (!k.icon) k.icon = m.icon;
        k.kept_id = m.id;
        k.from = "saved";
        return k;
    }
    // With no matching event, a title alone doesn't make a kill: the summary must bring an icon, a
    // kill count or a fight length.
    if (!m.icon && !m.kc && !m.fight_secs) return std::nullopt;
    Kill k;
    k.id = key + "@" + std::to_string(m.focus_ms);
    k.ts = m.focus_ms;
    k.boss = m.title;
    k.boss_key = key;
    k.icon = m.icon;
    k.kc = m.kc;
    k.secs = m.fight_secs;
    // No event is left to carry the flag, so it is read from the summary's wording; a change to
    // that wording must be made here too.
    k.pb = m.detail.find("new PB") != std::string::npos;
    k.raid = m.icon && game::is_run_slug(*m.icon);
    if (auto instance = instance_at(source.index, m.focus_ms); k.raid && instance) {
        k.deaths = count_deaths(source.index, instance->start, m.focus_ms);
    }
    k.kept_id = m.id;
    k.from = "saved";
    return k;
}

}  // namespace

KillSource make_kill_source(std::vector<json> events, std::vector<kept::KeptSummary> summaries,
                            RaidSplits raid_splits) {
    KillSource source;
    source.events = std::move(events);
    // Indexed only once the events are in their final vector, since lookups hand out pointers to
    // them. Adding to `events` afterwards could move them and leave such pointers dangling.
    source.index = storage::index_events_by_type(source.events);
    source.summaries = std::move(summaries);
    source.raid_splits = std::move(raid_splits);
    return source;
}

// Sorts pointers and leaves the caller's anchors as they are. The time order is needed twice:
// messages claim combat-log kills through `used` from the earliest on, and deaths_of_anchors
// groups neighbours.
FoundKills kills_from_events(const KillSource& s, std::span<const json> anchors, std::string_view label) {
    std::vector<const json*> sorted;
    sorted.reserve(anchors.size());
    for (const auto& a : anchors) sorted.push_back(&a);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const json* a, const json* b) { return storage::event_ts(*a) < storage::event_ts(*b); });
    std::vector<RankedKill> found;
    std::vector<std::int64_t> used;
    for (const json* a : sorted) {
        if (!type_is(*a, "boss_kc")) continue;
        if (auto kill = kill_of_kc_message(s, *a, used)) found.push_back(std::move(*kill));
    }
    for (const json* a : sorted) {
        if (!type_is(*a, "chest")) continue;
        if (auto kill = kill_of_chest(s, *a)) found.push_back(std::move(*kill));
    }
    return {merged_kills(std::move(found), label), deaths_of_anchors(s, sorted, label)};
}

// The earliest time becomes the death's time and part of its id, so the events may come in any
// order. The instance's encounter names the boss before region or killer are asked; without a name
// the death still counts.
std::optional<Death> death_of_events(const KillSource& s, std::span<const json* const> events) {
    if (events.empty()) return std::nullopt;
    std::int64_t first = std::numeric_limits<std::int64_t>::max();
    for (const json* e : events) first = std::min(first, storage::event_ts(*e));
    std::optional<std::string> name;
    if (auto instance = instance_at(s.index, first)) name = instance->encounter;
    if (!name) name = killer_name(events);
    Death d;
    d.id = "death@" + std::to_string(first);
    d.ts = first;
    d.boss = name;
    if (name) {
        if (auto key = game::boss_key(*name); !key.empty()) d.boss_key = std::move(key);
        d.icon = icon_of_name(*name);
    }
    auto kept = nearest(s.summaries, first, [](const kept::KeptSummary& m) { return m.kind == kept::KeptKind::death; });
    if (kept) d.kept_id = kept->id;
    return d;
}

// Compares with the last death counted, not the last one seen, which matches the groups of
// deaths_of_anchors: 0, 8,000 and 15,000 count as two. Deaths with a `raid` text are left out.
std::uint32_t count_deaths(const storage::EventIndex& index, std::int64_t from, std::int64_t to) {
    std::uint32_t count = 0;
    std::optional<std::int64_t> last;
    for (const json* e : storage::events_between(index, "player_death", from, to)) {
        if (has_string(*e, "raid")) continue;
        const std::int64_t ts = storage::event_ts(*e);
        if (last && sat_sub(ts, *last) <= kSameDeathMs) continue;
        ++count;
        last = ts;
    }
    return count;
}

// The slug lookup goes first; the key compared below covers a name for which it gives none.
std::optional<std::string> icon_of_name(std::string_view name) {
    if (auto slug = game::boss_slug(name)) return std::string(*slug);
    if (game::boss_key(name) == "tzhaarfightcaves") return std::string("tztok-jad");
    return std::nullopt;
}

// Replays the instance events up to `t`, which needs them in time order because of the early stop.
// Entering at 1,000 and again at 5,000 with the same encounter keeps the start at 1,000; another
// encounter at 7,000 starts anew, and leaving clears it.
std::optional<Instance> instance_at(const storage::EventIndex& index, std::int64_t t) {
    std::optional<Instance> current;
    for (const json* e : storage::events_of_type(index, "instance")) {
        const std::int64_t ts = storage::event_ts(*e);
        if (ts > t) break;
        if (!flag(*e, "inInstance")) {
            current.reset();
            continue;
        }
        auto encounter = e->find("encounter");
        std::string name =
            (encounter != e->end() && encounter->is_string()) ? encounter->get<std::string>() : "Instance";
        if (!current || current->encounter != name) current = Instance{std::move(name), ts};
    }
    return current;
}

// The boss key or the icon is enough for a match, so a summary without a key can still be found by
// its icon.
std::optional<std::string> kept_id_near(std::span<const kept::KeptSummary> summaries, std::string_view boss_key,
                                        const std::optional<std::string>& icon, std::int64_t t) {
    auto kept = nearest(summaries, t, [&](const kept::KeptSummary& m) {
        if (m.kind != kept::KeptKind::boss) return false;
        return (m.boss_key && *m.boss_key == boss_key) || (icon && m.icon && *m.icon == *icon);
    });
    if (!kept) return std::nullopt;
    return kept->id;
}

// A message without a readable source ranks with "dink" at 3, any other source gets 2, and an
// event that isn't a kill-count message gets 1.
int kill_rank(const json& event) {
    if (!type_is(event, "boss_kc")) return 1;
    auto source = event.find("source");
    if (source == event.end() || !source->is_string() || *source == "dink") return 3;
    return 2;
}

SavedRecords kills_from_saved(std::span<const SavedEntry> entries) {
    SavedRecords out;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const auto& m = it->summary;
        if (m.kind != kept::KeptKind::boss && m.kind != kept::KeptKind::death) continue;
        auto events = std::make_shared<const std::vector<json>>(read_saved_events(it->folder));
        // The source copies the events, while the splits function is given the shared pointer to
        // the originals. With this one summary in the source, kept-recording lookups can't reach
        // another entry.
        KillSource source = make_kill_source(*events, {m}, raid_splits_in_events(events));
        if (m.kind == kept::KeptKind::death) {
            if (auto death = death_of_saved(source, m)) out.deaths.push_back(std::move(*death));
        } else if (auto kill = kill_of_saved(source, m)) {
            out.kills.push_back(std::move(*kill));
        }
    }
    return out;
}

}  // namespace tickreel::history
