/*
 * Gathers the fight data around one clip and turns it into the five panels of the pvm object. For
 * each panel a section function collects the answers of the analysis code as JSON values, and the
 * panel's reader then checks those values before they enter the block. When a kept id is given, it
 * is passed on to the attack, moment, split and fight lookups, while deaths come from the window's
 * own events. The context is shared by all the readers and counts the panels that fail.
 */
#include "replaydata/pvm_block.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "base/sat.h"
#include "game/bosses.h"
#include "pvm/attacks.h"
#include "pvm/death_recap.h"
#include "pvm/fight_query.h"
#include "pvm/moments.h"
#include "replaydata/attacks.h"
#include "replaydata/clip_data.h"
#include "replaydata/deaths.h"
#include "replaydata/fights.h"
#include "replaydata/moments.h"
#include "replaydata/splits.h"
#include "kept/kept_titles.h"
#include "state/storage/event_index.h"

namespace tickreel::replaydata {

namespace {

constexpr std::int64_t kSameKillMs = 20'000;
constexpr std::int64_t kKcAfterClip = 18'000;
constexpr std::int64_t kAttacksAfterClip = 1'000;

Value parsed(const std::string& text) { return Value::parse(text); }

bool is_type(const Value& event, std::string_view type) {
    const Value& t = member(event, "type");
    return t.is_string() && t.get_ref<const std::string&>() == type;
}

// Kill-count events of the plugins that match their kills to the combat log's.
bool first_pass_source(const Value& event) {
    // An event with no source key at all belongs to the first pass, while one whose source is
    // present but null doesn't. The null test alone can't tell the two apart, hence the look for
    // the key itself.
    const Value& source = member(event, "source");
    if (source.is_null() && !(event.is_object() && event.contains("source"))) return true;
    return source.is_string() && (source == "dink" || source == "combatlogger");
}

// Turns kill-count events into kills, one add per event, and carries what later calls need: the
// times of npc_kill events already taken, and the boss key and time of each first-pass kill. The
// first-pass events must all be added before the others, since the others are compared with them.
struct KcKills {
    std::span<const Value> events;
    std::int64_t start, end;
    std::vector<std::int64_t> used;
    std::vector<std::pair<std::string, std::int64_t>> first_pass;
    std::vector<ClipKill> kills;

    void add(const Value& event, bool first) {
        const std::int64_t t = storage::event_ts(event);
        const std::string name = storage::string_field(event, "boss").value_or("Boss");
        const std::string key = game::boss_key(name);
        // The event's own time is compared with the kill time of the first pass, limits included:
        // for the same boss, a first-pass kill at 100000 rules out a count at 120000 but not one
        // at 120001.
        if (!first && std::any_of(first_pass.begin(), first_pass.end(), [&](const auto& seen) {
                return seen.first == key && std::llabs(sat_sub(seen.second, t)) <= kSameKillMs;
            }))
            return;
        std::int64_t kill_time = t;
        std::optional<std::string> id = storage::string_field(event, "killId");
        // The event's own deathTs comes first and leaves its killId in place. Failing that, a
        // matching npc_kill supplies both time and id, and its time is marked as used so that the
        // search can take it into account for later events. With neither, the time of the count
        // event stands.
        if (auto death = whole_i64(member(event, "deathTs"))) {
            kill_time = *death;
        } else if (auto npc_kill = kept::find_npc_kill_near(name, t, events, used)) {
            kill_time = storage::event_ts(*npc_kill);
            used.push_back(kill_time);
            id = storage::string_field(*npc_kill, "killId");
        }
        // Recorded even when the kill lies outside the clip, so that a second-pass count of the
        // same kill near the clip's edge is still recognised.
        if (first) first_pass.emplace_back(key, kill_time);
        // The kill must lie inside the clip, but its count may come up to 18 seconds after the
        // end. The saturating add keeps an end near the integer limit from wrapping round.
        if (start <= kill_time && kill_time <= end && t <= sat_add(end, kKcAfterClip))
            kills.push_back({std::move(id), kill_time, name});
    }
};

// Bosses are compared by key, not by spelling. A kill without a boss matches only another without
// one.
bool same_kill(const ClipKill& a, const ClipKill& b) {
    auto key = [](const ClipKill& k) { return k.boss ? std::optional(game::boss_key(*k.boss)) : std::nullopt; };
    return a.kill_id == b.kill_id && a.ts == b.ts && key(a) == key(b);
}

Value attacks_section(const WriterParts& parts, const ClipWindow& w, const std::optional<std::string>& kept_id,
                      std::int64_t now) {
    const std::int64_t until = sat_add(w.end, kAttacksAfterClip);
    if (!kept_id)
        return parsed(pvm::attacks::attack_list_json(
            pvm::attacks::attacks_for_range(parts.pvm_parts(), w.start, until, std::nullopt, now)));
    auto saved = pvm::attacks::attacks_for_kept(parts.pvm_parts(), *kept_id, now);
    // A failed lookup and a saved replay without attacks both give a null panel.
    if (!saved || !*saved) return nullptr;
    pvm::attacks::AttackList list;
    list.live = (*saved)->live;
    for (const auto& row : (*saved)->attacks)
        if (w.start <= row.ts && row.ts <= until) list.attacks.push_back(row);
    // Bands are clamped to the range and kept only if some length remains. With a range of 1000 to
    // 5000, a band from 500 to 2000 becomes 1000 to 2000, and one that ends at 1000 is dropped.
    for (auto band : (*saved)->prayers) {
        band.from = std::max(band.from, w.start);
        band.to = std::min(band.to, until);
        if (band.from < band.to) list.prayers.push_back(std::move(band));
    }
    return parsed(pvm::attacks::attack_list_json(list));
}

Value moments_section(const WriterParts& parts, const ClipWindow& w, const std::optional<std::string>& kept_id,
                      std::int64_t now) {
    auto answer = pvm::moments::moments_for_request(parts.pvm_parts(), {w.start, w.end, kept_id}, now);
    if (!answer) return nullptr;
    return parsed(pvm::moments::moments_json(*answer));
}

Value splits_section(const WriterParts& parts, const ClipWindow& w, const std::optional<std::string>& kept_id,
                     std::int64_t now) {
    if (!parts.history || !parts.splits) return nullptr;
    auto raids = splits::raid_splits(parts.splits_parts(), {w.start, w.end, kept_id}, now);
    if (!raids) return nullptr;
    return cut_splits_to_clip(parsed(splits::splits_json(std::move(*raids))), w.start, w.end);
}

Value fights_section(const WriterParts& parts, const ClipWindow& w, const std::optional<std::string>& kept_id) {
    const auto kills = kills_in_clip(w.source, w.start, w.end);
    std::vector<pvm::FightQuery> queries;
    for (const auto& kill : kills) queries.push_back({kill.ts, kill.kill_id, kept_id, kill.boss});
    const auto replies = pvm::analyse_clip(parts.pvm_parts(), queries);
    Value fights = Value::array();
    // Replies are matched to kills by position, so the queries must keep the order of the kills.
    // The smaller size bounds the loop in case the two differ, and a kill without a reply is left
    // out.
    for (std::size_t i = 0; i < std::min(replies.size(), kills.size()); ++i) {
        if (!replies[i]) continue;
        fights.push_back({{"boss", kills[i].boss ? Value(*kills[i].boss) : Value(nullptr)},
                          {"reply", parsed(pvm::fight_reply_json(*replies[i]))}});
    }
    return fights;
}

Value deaths_section(const ClipWindow& w) {
    Value deaths = Value::array();
    std::vector<std::int64_t> seen;
    for (const auto& event : w.source) {
        const std::int64_t t = storage::event_ts(event);
        if (!is_type(event, "player_death") || t < w.start || t > w.end) continue;
        // The recap is looked up by time alone, so several deaths at one time give a single entry.
        // The time is noted before the lookup, whether or not a recap comes back.
        if (std::find(seen.begin(), seen.end(), t) != seen.end()) continue;
        seen.push_back(t);
        auto recap = pvm::death_recap(w.source, t);
        if (recap) deaths.push_back({{"ts", t}, {"recap", parsed(pvm::death_recap_json(*recap))}});
    }
    return deaths;
}

// The panel as its reader keeps it; a reader that fails leaves `empty` and counts the panel.
Value read_panel(ReadContext& ctx, const Value& panel, const SectionReader& reader, Value empty) {
    auto kept = reader(ctx, panel);
    if (!kept) {
        ++ctx.skipped;
        return empty;
    }
    // An empty Kept isn't a failure: the panel becomes the empty value without being counted here.
    return kept->value_or(empty);
}

Value read_optional_panel(ReadContext& ctx, const Value& panel, const SectionReader& reader) {
    return read_panel(
        ctx, panel,
        [&](ReadContext& c, const Value& v) -> ReadResult {
            auto read = read_or_skip(c, &v, reader);
            if (!read) return fail(std::move(read.error()));
            return Kept(std::move(*read));
        },
        nullptr);
}

// Wraps a reader that returns a plain value in the form read_panel expects, so that its failure is
// counted in the same way but leaves an empty array instead of null.
Value read_list_panel(ReadContext& ctx, const Value& panel, Result<Value> (*reader)(ReadContext&, const Value&)) {
    return read_panel(
        ctx, panel,
        [&](ReadContext& c, const Value& v) -> ReadResult {
            auto read = reader(c, v);
            if (!read) return fail(std::move(read.error()));
            return Kept(std::move(*read));
        },
        Value::array());
}

bool is_whole(const Value& v) { return whole_i64(v).has_value(); }

// A time at or below the limit, a missing one and one that isn't a whole number are left as they
// are.
void hold_at(Value& object, const char* key, std::int64_t limit) {
    if (auto t = whole_i64(member(object, key)); t && *t > limit) object[key] = limit;
}

// The room must be an object, since looking up "visits" by key in an array or a number would
// throw; cut_raid checks this first.
void cut_room(Value& room, std::int64_t limit) {
    for (const char* key : {"endTs", "fromTs", "toTs"}) hold_at(room, key, limit);
    Value& visits = room["visits"];
    if (!visits.is_array()) return;
    Value kept = Value::array();
    for (auto& visit : visits) {
        // The first element decides whether a visit stays, and the second is only pulled back.
        // With a limit of 9000, [8000, 9500] becomes [8000, 9000], and [9100, 9500] is dropped.
        if (!visit.is_array() || visit.empty() || !is_whole(visit[0]) || *whole_i64(visit[0]) > limit) continue;
        if (visit.size() > 1 && is_whole(visit[1]) && *whole_i64(visit[1]) > limit) visit[1] = limit;
        kept.push_back(std::move(visit));
    }
    visits = std::move(kept);
}

void cut_raid(Value& raid, std::int64_t limit) {
    hold_at(raid, "endTs", limit);
    // Unlike endTs, which is held at the limit, a kcTs past it becomes null.
    if (auto kc_ts = whole_i64(member(raid, "kcTs")); kc_ts && *kc_ts > limit) raid["kcTs"] = nullptr;
    Value& rooms = raid["rooms"];
    if (!rooms.is_array()) return;
    Value kept = Value::array();
    for (auto& room : rooms) {
        auto start = whole_i64(member(room, "startTs"));
        if (!start || *start > limit) continue;
        if (room.is_object()) cut_room(room, limit);
        kept.push_back(std::move(room));
    }
    rooms = std::move(kept);
}

}  // namespace

std::vector<ClipKill> kills_in_clip(std::span<const Value> events, std::int64_t start, std::int64_t end) {
    std::vector<ClipKill> found;
    for (const auto& event : events) {
        const std::int64_t t = storage::event_ts(event);
        if (is_type(event, "npc_kill") && whole_i64(member(event, "fightStartTick")) && start <= t && t <= end)
            found.push_back({storage::string_field(event, "killId"), t, std::nullopt});
    }
    // The collector gets all the events, not just those in the clip, because a count after the
    // clip's end can still belong to a kill inside it.
    KcKills kc{events, start, end, {}, {}, {}};
    for (bool first : {true, false})
        for (const auto& event : events)
            if (is_type(event, "boss_kc") && first_pass_source(event) == first) kc.add(event, first);
    found.insert(found.end(), kc.kills.begin(), kc.kills.end());
    std::vector<ClipKill> kills;
    for (auto& kill : found)
        if (std::none_of(kills.begin(), kills.end(), [&](const ClipKill& k) { return same_kill(k, kill); }))
            kills.push_back(std::move(kill));
    return kills;
}

Value cut_splits_to_clip(Value splits, std::int64_t start, std::int64_t end) {
    if (!splits.is_object() || !splits["raids"].is_array()) return splits;
    const std::int64_t limit = sat_add(end, window_after_clip_ms);
    Value kept = Value::array();
    for (auto& raid : splits["raids"]) {
        auto raid_end = whole_i64(member(raid, "endTs"));
        auto raid_start = whole_i64(member(raid, "startTs"));
        // A raid that only touches the clip counts as overlapping: for a clip from 1000 to 5000,
        // raids ending at 1000 or starting at 5000 both stay. A raid without a whole start or end
        // time is dropped.
        if (!raid_end || *raid_end < start || !raid_start || *raid_start > end) continue;
        cut_raid(raid, limit);
        kept.push_back(std::move(raid));
    }
    splits["raids"] = std::move(kept);
    return splits;
}

Value build_pvm_block(const WriterParts& parts, const ClipWindow& window, const std::optional<std::string>& kept_id,
                      std::int64_t now, ReadContext& ctx) {
    Value block = Value::object();
    block["attacks"] = read_optional_panel(ctx, attacks_section(parts, window, kept_id, now), read_attacks);
    block["moments"] = read_optional_panel(ctx, moments_section(parts, window, kept_id, now), read_moment_fights);
    Value splits = splits_section(parts, window, kept_id, now);
    // The numbering changes the splits in place, so it has to come before the reader, which takes
    // them as const.
    number_raids(ctx, &splits);
    block["splits"] = read_optional_panel(ctx, splits, read_raids);
    block["fights"] = read_list_panel(ctx, fights_section(parts, window, kept_id), read_fight_reports);
    Value deaths = read_list_panel(ctx, deaths_section(window), read_death_recaps);
    // Sorted after reading, so only the deaths that were kept take part; one without a whole time
    // would count as 0.
    sort_by_time(deaths, [](const Value& d) { return whole_i64(member(d, "ts")).value_or(0); });
    block["deaths"] = std::move(deaths);
    return block;
}

}  // namespace tickreel::replaydata
