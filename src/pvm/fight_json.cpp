/*
 * Turns a fight reply into JSON text. fight_reply_json opens the outer object and hands the report
 * and the comparison to their writers, which call the smaller ones for uptime, weapons, damage and
 * supplies. All of them append to the one TextWriter passed along, so the order of the calls is
 * the order of the keys. The Figures choice is passed down unchanged to wherever a float figure is
 * written.
 */
#include "pvm/fight_json.h"

#include "pvm/fight_query.h"

namespace tickreel::pvm {

using namespace json_text;

// Takes no Figures because nothing in a weapon entry goes through write_figure. An empty span
// still gives the key with an empty array.
void write_weapons(json::TextWriter& w, std::span<const WeaponUse> weapons) {
    w.key("weapons");
    w.begin_array();
    for (const auto& weapon : weapons) {
        w.begin_object();
        write_opt_i64(w, "id", weapon.id);
        write_opt_string(w, "name", weapon.name);
        write_opt_i64(w, "listed", weapon.listed);
        write_opt_i64(w, "speed", weapon.speed);
        write_bool(w, "rapid", weapon.rapid);
        write_i64(w, "attacks", weapon.attacks);
        write_bool(w, "spells", weapon.spells);
        w.end_object();
    }
    w.end_array();
}

void write_uptime(json::TextWriter& w, const Uptime& uptime, Figures figures) {
    w.key("uptime");
    w.begin_object();
    write_i64(w, "attacks", uptime.attacks);
    write_i64(w, "ticks", uptime.ticks);
    // Tells the reader which way the possible attacks were counted.
    write_str(w, "basis", uptime.by_weapon ? "weapon" : "count");
    write_figure(w, "possible", uptime.possible, figures);
    write_figure(w, "percent", uptime.percent, figures);
    write_opt_i64(w, "ticksLost", uptime.ticks_lost);
    write_weapons(w, uptime.weapons);
    w.end_object();
}

void write_damage(json::TextWriter& w, const std::optional<FightDamage>& damage, Figures figures) {
    // Absent damage is written as null, so the key stays and cannot be mistaken for a fight with 0
    // dealt.
    if (!damage) return write_null(w, "damage");
    w.key("damage");
    w.begin_object();
    write_i64(w, "dealt", damage->dealt);
    write_i64(w, "taken", damage->taken);
    write_i64(w, "hits", damage->hits);
    write_i64(w, "misses", damage->misses);
    write_i64(w, "maxHit", damage->max_hit);
    write_figure(w, "dps", damage->dps, figures);
    w.end_object();
}

// The key comes from the caller because the list appears under "items" in a fight's supplies and
// under "consumed" in a death recap row.
void write_supply_items(json::TextWriter& w, std::string_view key, std::span<const SupplyUse> items) {
    w.key(key);
    w.begin_array();
    for (const auto& item : items) {
        w.begin_object();
        write_str(w, "name", item.name);
        write_i64(w, "qty", item.qty);
        write_str(w, "kind", item.potion ? "potion" : "food");
        w.end_object();
    }
    w.end_array();
}

void write_supplies(json::TextWriter& w, const std::optional<FightSupplies>& supplies) {
    if (!supplies) return write_null(w, "supplies");
    w.key("supplies");
    w.begin_object();
    write_i64(w, "food", supplies->food);
    write_i64(w, "doses", supplies->doses);
    write_supply_items(w, "items", supplies->items);
    w.end_object();
}

void write_fight_summary(json::TextWriter& w, std::string_view key, const FightSummary& summary, Figures figures) {
    w.key(key);
    w.begin_object();
    // Names and figures are paired by position alone, so kSummaryKeys and the indexes filled in
    // fight_summary must change together.
    for (std::size_t i = 0; i < kSummaryKeys.size(); ++i) write_figure(w, kSummaryKeys[i], summary.figures[i], figures);
    w.end_object();
}

// The report's boss_key is not written. It serves the comparison, and the reader gets the NPC's
// name.
void write_fight_report(json::TextWriter& w, std::string_view key, const FightReport& r, Figures figures) {
    w.key(key);
    w.begin_object();
    write_str(w, "name", r.name);
    write_opt_string(w, "killId", r.kill_id);
    write_i64(w, "ts", r.ts);
    write_i64(w, "tick", r.tick);
    write_i64(w, "startTick", r.start_tick);
    write_opt_i64(w, "startTs", r.start_ts);
    write_opt_i64(w, "kc", r.kc);
    write_i64(w, "ticks", r.ticks);
    write_figure(w, "gameSecs", r.game_secs, figures);
    write_uptime(w, r.uptime, figures);
    write_damage(w, r.damage, figures);
    write_opt_i64(w, "prayerSwitches", r.prayer_switches);
    write_supplies(w, r.supplies);
    write_opt_string(w, "keptId", r.kept_id);
    w.end_object();
}

void write_fight_compare(json::TextWriter& w, std::string_view key, const std::optional<FightCompare>& c,
                         Figures figures) {
    // Null means that no earlier kill was found, as opposed to a comparison with empty figures.
    if (!c) return write_null(w, key);
    w.key(key);
    w.begin_object();
    write_u64(w, "earlier", c->earlier);
    write_fight_summary(w, "pb", c->pb, figures);
    write_i64(w, "pbTs", c->pb_ts);
    write_opt_i64(w, "pbKc", c->pb_kc);
    write_opt_string(w, "pbKeptId", c->pb_kept_id);
    // The average can lack a figure that the best has, and the other way round, since each is
    // filled from different fights.
    write_fight_summary(w, "average", c->average, figures);
    w.end_object();
}

std::string fight_reply_json(const FightReply& reply) {
    json::TextWriter w;
    w.begin_object();
    // No Figures argument is given here, so the default applies and a whole figure such as 90 goes
    // out as 90.0.
    write_fight_report(w, "report", reply.report);
    write_fight_compare(w, "compare", reply.compare);
    write_opt_string(w, "boss", reply.boss);
    w.end_object();
    return w.take();
}

}  // namespace tickreel::pvm
