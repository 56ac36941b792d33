#include <algorithm>
#include <type_traits>
#include <variant>

#include "pvm/fight_json.h"
#include "replaydata/clean_copy.h"

namespace tickreel::replaydata::replaycheck {

namespace {

using json::TextWriter;
using namespace json_text;

template <typename T, typename WriteOne>
void write_objects(TextWriter& w, std::string_view key, const std::vector<T>& items, WriteOne&& write_one) {
    w.key(key);
    w.begin_array();
    for (const auto& item : items) write_one(item);
    w.end_array();
}

void write_attack_row(TextWriter& w, const AttackRow& row) {
    w.begin_object();
    write_i64(w, "ts", row.ts);
    write_i64(w, "tick", row.tick);
    write_str(w, "name", row.name);
    write_opt_string(w, "style", row.style);
    write_opt_string(w, "prayer", row.prayer);
    write_opt_string(w, "verdict", row.verdict);
    write_opt_string(w, "basis", row.basis);
    write_opt_i64(w, "hitTick", row.hit_tick);
    write_opt_i64(w, "hitTs", row.hit_ts);
    write_opt_i64(w, "damage", row.damage);
    write_bool(w, "live", row.live);
    w.end_object();
}

void write_attacks(TextWriter& w, const std::optional<AttackList>& list) {
    w.key("attacks");
    if (!list) return w.null();
    w.begin_object();
    write_null(w, "from");
    write_objects(w, "attacks", list->attacks, [&w](const AttackRow& row) { write_attack_row(w, row); });
    write_objects(w, "prayers", list->prayers, [&w](const PrayerBand& band) {
        w.begin_object();
        write_i64(w, "from", band.from);
        write_i64(w, "to", band.to);
        write_str(w, "style", band.style);
        w.end_object();
    });
    write_null(w, "settled");
    write_null(w, "live");
    w.end_object();
}

void write_big_hit(TextWriter& w, const BigHit& m) {
    write_i64(w, "tick", m.tick);
    write_i64(w, "ts", m.ts);
    write_i64(w, "rank", m.rank);
    write_i64(w, "amount", m.amount);
    write_int_list(w, "hits", m.hits);
    write_opt_i64(w, "hp", m.hp);
    write_opt_i64(w, "maxHp", m.max_hp);
    write_from(w, m.from);
    write_opt_string(w, "style", m.style);
    write_opt_string(w, "protection", m.protection);
    write_bool(w, "live", m.live);
}

void write_close_call(TextWriter& w, const CloseCall& m) {
    write_i64(w, "tick", m.tick);
    write_i64(w, "ts", m.ts);
    write_i64(w, "rank", m.rank);
    write_opt_i64(w, "endTick", m.end_tick);
    write_opt_i64(w, "endTs", m.end_ts);
    write_i64(w, "hp", m.hp);
    write_i64(w, "maxHp", m.max_hp);
    write_i64(w, "lowTick", m.low_tick);
    write_i64(w, "lowTs", m.low_ts);
}

void write_gap(TextWriter& w, const AttackGap& m) {
    write_i64(w, "tick", m.tick);
    write_i64(w, "ts", m.ts);
    write_i64(w, "rank", m.rank);
    write_i64(w, "endTick", m.end_tick);
    write_i64(w, "endTs", m.end_ts);
    write_i64(w, "ticks", m.ticks);
    write_i64(w, "lost", m.lost);
    write_i64(w, "speed", m.speed);
    write_opt_string(w, "weapon", m.weapon);
    write_bool(w, "spells", m.spells);
    write_bool(w, "last", m.last);
}

void write_moment(TextWriter& w, const Moment& moment) {
    w.begin_object();
    write_str(w, "kind", moment.kind);
    std::visit(
        [&w](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, BigHit>)
                write_big_hit(w, m);
            else if constexpr (std::is_same_v<T, CloseCall>)
                write_close_call(w, m);
            else
                write_gap(w, m);
        },
        moment.form);
    w.end_object();
}

void write_moment_fight(TextWriter& w, const MomentFight& f) {
    w.begin_object();
    write_str(w, "name", f.name);
    write_opt_string(w, "killId", f.kill_id);
    write_i64(w, "ts", f.ts);
    write_i64(w, "tick", f.tick);
    write_i64(w, "startTs", f.start_ts);
    write_i64(w, "startTick", f.start_tick);
    write_opt_i64(w, "maxHp", f.max_hp);
    write_bool(w, "gapsKnown", f.gaps_known);
    write_opt_string(w, "gapsMissing", f.gaps_missing);
    write_objects(w, "moments", f.moments, [&w](const Moment& m) { write_moment(w, m); });
    w.end_object();
}

void write_moments(TextWriter& w, const std::optional<MomentsPanel>& panel) {
    w.key("moments");
    if (!panel) return w.null();
    w.begin_object();
    write_objects(w, "fights", panel->fights, [&w](const MomentFight& f) { write_moment_fight(w, f); });
    w.key("rules");
    w.begin_object();
    write_i64(w, "perKind", panel->rules.per_kind);
    write_i64(w, "bigHitPercent", panel->rules.big_hit_percent);
    write_i64(w, "closeCallPercent", panel->rules.close_call_percent);
    write_i64(w, "minGapTicks", panel->rules.min_gap_ticks);
    w.end_object();
    write_null(w, "live");
    w.end_object();
}

void write_room(TextWriter& w, const RoomSplit& room) {
    w.begin_object();
    write_str(w, "name", room.name);
    write_str(w, "kind", room.kind);
    write_i64(w, "startTs", room.start_ts);
    write_i64(w, "endTs", room.end_ts);
    write_int_pairs(w, "visits", room.visits);
    write_i64(w, "fromTs", room.from_ts);
    write_opt_i64(w, "toTs", room.to_ts);
    write_opt_number(w, "secs", room.secs);
    write_str(w, "from", room.from);
    write_opt_string(w, "after", room.after);
    write_opt_string(w, "to", room.to);
    write_bool(w, "complete", room.complete);
    write_opt_string(w, "boss", room.boss);
    write_split_best(w, "best", room.best);
    write_opt_number(w, "diff", room.diff);
    w.end_object();
}

void write_raid(TextWriter& w, const RaidSplit& raid) {
    w.begin_object();
    write_str(w, "id", raid.id);
    write_str(w, "raid", raid.raid);
    write_str(w, "title", raid.title);
    write_str(w, "key", raid.key);
    write_bool(w, "modeKnown", raid.mode_known);
    write_i64(w, "startTs", raid.start_ts);
    write_i64(w, "endTs", raid.end_ts);
    write_bool(w, "left", raid.left);
    write_bool(w, "cut", raid.cut);
    write_bool(w, "partial", raid.partial);
    write_str(w, "method", raid.method);
    write_bool(w, "completed", raid.completed);
    write_opt_i64(w, "kc", raid.kc);
    write_opt_i64(w, "kcTs", raid.kc_ts);
    write_opt_number(w, "totalSecs", raid.total_secs);
    write_opt_string(w, "totalFrom", raid.total_from);
    write_split_best(w, "totalBest", raid.total_best);
    write_opt_number(w, "totalDiff", raid.total_diff);
    write_objects(w, "rooms", raid.rooms, [&w](const RoomSplit& room) { write_room(w, room); });
    w.end_object();
}

void write_splits(TextWriter& w, const std::optional<SplitsPanel>& panel) {
    w.key("splits");
    if (!panel) return w.null();
    w.begin_object();
    write_objects(w, "raids", panel->raids, [&w](const RaidSplit& raid) { write_raid(w, raid); });
    write_text_list(w, "watch", panel->watch);
    w.end_object();
}

// The checked records as the fight analysis holds them, so that its writers serve both; a checked report
// names no saved replay of this installation.
pvm::SupplyUse supply_use(const SupplyItem& item) { return {item.name, item.qty, item.kind == "potion"}; }

std::vector<pvm::SupplyUse> supply_uses(std::span<const SupplyItem> items) {
    std::vector<pvm::SupplyUse> uses;
    for (const auto& item : items) uses.push_back(supply_use(item));
    return uses;
}

pvm::Uptime analysis_uptime(const FightUptime& u) {
    pvm::Uptime uptime{u.attacks, u.ticks, u.basis == "weapon", u.possible, u.percent, u.ticks_lost, {}, {}};
    for (const auto& w : u.weapons)
        uptime.weapons.push_back({w.id, w.name, w.listed, w.speed, w.rapid, w.attacks, w.spells});
    return uptime;
}

pvm::FightReport analysis_report(const FightReport& r) {
    pvm::FightReport report;
    report.name = r.name;
    report.kill_id = r.kill_id;
    report.ts = r.ts;
    report.tick = r.tick;
    report.start_tick = r.start_tick;
    report.start_ts = r.start_ts;
    report.kc = r.kc;
    report.ticks = r.ticks;
    report.game_secs = r.game_secs;
    report.uptime = analysis_uptime(r.uptime);
    if (r.damage)
        report.damage = pvm::FightDamage{r.damage->dealt,  r.damage->taken,   r.damage->hits,
                                         r.damage->misses, r.damage->max_hit, r.damage->dps};
    report.prayer_switches = r.prayer_switches;
    if (r.supplies)
        report.supplies = pvm::FightSupplies{r.supplies->food, r.supplies->doses, supply_uses(r.supplies->items)};
    return report;
}

pvm::FightSummary analysis_summary(const FightSummary& s) {
    return {{s.fight_secs, s.uptime, s.dealt, s.taken, s.prayer_switches, s.food, s.doses}};
}

std::optional<pvm::FightCompare> analysis_compare(const std::optional<FightCompare>& c) {
    if (!c) return std::nullopt;
    return pvm::FightCompare{static_cast<std::uint64_t>(std::max<std::int64_t>(c->earlier, 0)),
                             analysis_summary(c->pb),
                             c->pb_ts,
                             c->pb_kc,
                             std::nullopt,
                             analysis_summary(c->average)};
}

void write_fight_entry(TextWriter& w, const FightEntry& entry) {
    w.begin_object();
    write_opt_string(w, "boss", entry.boss);
    w.key("reply");
    w.begin_object();
    pvm::write_fight_report(w, "report", analysis_report(entry.reply.report), pvm::Figures::whole_as_integers);
    pvm::write_fight_compare(w, "compare", analysis_compare(entry.reply.compare), pvm::Figures::whole_as_integers);
    write_opt_string(w, "boss", entry.reply.boss);
    w.end_object();
    w.end_object();
}

void write_recap_row(TextWriter& w, const RecapRow& row) {
    w.begin_object();
    write_i64(w, "tick", row.tick);
    write_i64(w, "ts", row.ts);
    write_i64(w, "before", row.before);
    write_objects(w, "hits", row.hits, [&w](const RecapHit& hit) {
        w.begin_object();
        write_i64(w, "amount", hit.amount);
        write_str(w, "hitsplat", hit.hitsplat);
        write_opt_string(w, "overTime", hit.over_time);
        w.end_object();
    });
    write_from(w, row.from);
    write_opt_string(w, "style", row.style);
    write_opt_string(w, "protection", row.protection);
    write_opt_i64(w, "hp", row.hp);
    write_opt_i64(w, "maxHp", row.max_hp);
    if (row.prayers)
        write_text_list(w, "prayers", *row.prayers);
    else
        write_null(w, "prayers");
    write_opt_string(w, "overhead", row.overhead);
    write_objects(w, "attacks", row.attacks, [&w](const RecapAttack& attack) {
        w.begin_object();
        write_str(w, "name", attack.name);
        write_opt_string(w, "style", attack.style);
        w.end_object();
    });
    pvm::write_supply_items(w, "consumed", supply_uses(row.consumed));
    w.end_object();
}

void write_death_entry(TextWriter& w, const DeathEntry& entry) {
    w.begin_object();
    write_i64(w, "ts", entry.ts);
    w.key("recap");
    w.begin_object();
    w.key("death");
    w.begin_object();
    write_i64(w, "tick", entry.death.tick);
    write_i64(w, "ts", entry.death.ts);
    write_str(w, "basis", entry.death.basis);
    w.end_object();
    write_objects(w, "rows", entry.rows, [&w](const RecapRow& row) { write_recap_row(w, row); });
    w.end_object();
    w.end_object();
}

}  // namespace

void write_pvm(const PvmBlock& pvm, TextWriter& w) {
    w.begin_object();
    write_attacks(w, pvm.attacks);
    write_moments(w, pvm.moments);
    write_splits(w, pvm.splits);
    write_objects(w, "fights", pvm.fights, [&w](const FightEntry& entry) { write_fight_entry(w, entry); });
    write_objects(w, "deaths", pvm.deaths, [&w](const DeathEntry& entry) { write_death_entry(w, entry); });
    w.end_object();
}

void write_from(TextWriter& w, const std::optional<AttackerNames>& names) {
    w.key("from");
    if (!names) return w.null();
    w.begin_object();
    write_str(w, "basis", names->basis);
    write_text_list(w, "names", names->names);
    w.end_object();
}

void write_split_best(TextWriter& w, std::string_view key, const std::optional<SplitBest>& best) {
    w.key(key);
    if (!best) return w.null();
    w.begin_object();
    write_whole_or_f64(w, "secs", best->secs);
    write_i64(w, "ts", best->ts);
    write_str(w, "raidId", best->raid_id);
    write_null(w, "keptId");
    w.end_object();
}

}  // namespace tickreel::replaydata::replaycheck
