/*
 * Writes a checked pvm block as JSON, with its keys in a fixed order, straight from the typed
 * records to the text writer. Attacks and prayer bands are written here field by field, while
 * moments, splits, fight reports and death recaps go through shared writers. The checked fight
 * records are first copied into the analysis types those writers take. Each helper closes what it
 * opens, so the writer is back at the caller's level when a helper returns.
 */
#include <algorithm>

#include "history/split_record.h"
#include "json/fields.h"
#include "pvm/fight_json.h"
#include "replaydata/clean_copy.h"

namespace tickreel::replaydata::replaycheck {

namespace {

using json::TextWriter;
using namespace json_text;

// The callback must write one complete value for each item, because it is all that goes between
// the brackets. An empty vector still gives the key with an empty array.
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
    // The key has already been written, so a null has to follow it; returning without one would
    // leave a key with no value.
    if (!list) return w.null();
    w.begin_object();
    // This key, like settled and live below, is written as null whatever the list holds, so the
    // object keeps the same five keys each time.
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

// The qualified name in the last line matters: it picks the writer in pvm::moments, which takes
// the panel itself rather than an optional.
void write_moments(TextWriter& w, const std::optional<pvm::moments::MomentsAnswer>& panel) {
    w.key("moments");
    if (!panel) return w.null();
    pvm::moments::write_moments(w, *panel);
}

void write_splits(TextWriter& w, const std::optional<splits::SplitsPanel>& panel) {
    w.key("splits");
    if (!panel) return w.null();
    splits::write_splits_panel(w, *panel, Figures::whole_as_integers);
}

// The checked records as the fight analysis holds them, so that its writers serve both; a checked report
// names no saved replay of this installation.
pvm::SupplyUse supply_use(const SupplyItem& item) { return {item.name, item.qty, item.kind == "potion"}; }

std::vector<pvm::SupplyUse> supply_uses(std::span<const SupplyItem> items) {
    std::vector<pvm::SupplyUse> uses;
    for (const auto& item : items) uses.push_back(supply_use(item));
    return uses;
}

// The values go in by position, so their order must follow the members of pvm::Uptime. The basis
// turns from text into a flag that is true only for "weapon", and the weapons start empty and are
// added one by one below.
pvm::Uptime analysis_uptime(const FightUptime& u) {
    pvm::Uptime uptime{u.attacks, u.ticks, u.basis == "weapon", u.possible, u.percent, u.ticks_lost, {}, {}};
    for (const auto& w : u.weapons)
        uptime.weapons.push_back({w.id, w.name, w.listed, w.speed, w.rapid, w.attacks, w.spells});
    return uptime;
}

// Each field is copied by name, so a field added to the checked report reaches the output only
// once it is copied here too. Damage and supplies are set only when the checked report has them;
// otherwise they stay unset rather than turning into zeros.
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

// The seven figures go in by position, so a change of order here would put values under the wrong
// names without failing to compile wherever the types agree.
pvm::FightSummary analysis_summary(const FightSummary& s) {
    return {{s.fight_secs, s.uptime, s.dealt, s.taken, s.prayer_switches, s.food, s.doses}};
}

std::optional<pvm::FightCompare> analysis_compare(const std::optional<FightCompare>& c) {
    if (!c) return std::nullopt;
    // The count is raised to at least 0 before the cast to unsigned, since -1 would otherwise
    // become 18446744073709551615.
    return pvm::FightCompare{static_cast<std::uint64_t>(std::max<std::int64_t>(c->earlier, 0)),
                             analysis_summary(c->pb),
                             c->pb_ts,
                             c->pb_kc,
                             std::nullopt,
                             analysis_summary(c->average)};
}

// The entry and its reply each have a boss key, filled from separate fields, so the two can differ
// and neither stands in for the other.
void write_fight_entry(TextWriter& w, const FightEntry& entry) {
    w.begin_object();
    write_opt_string(w, "boss", entry.boss);
    w.key("reply");
    w.begin_object();
    pvm::write_fight_report(w, "report", analysis_report(entry.reply.report), Figures::whole_as_integers);
    pvm::write_fight_compare(w, "compare", analysis_compare(entry.reply.compare), Figures::whole_as_integers);
    write_opt_string(w, "boss", entry.reply.boss);
    w.end_object();
    w.end_object();
}

void write_death_entry(TextWriter& w, const DeathEntry& entry) {
    w.begin_object();
    write_i64(w, "ts", entry.ts);
    w.key("recap");
    pvm::write_death_recap(w, entry.recap);
    w.end_object();
}

}  // namespace

// The order of these calls is the order of the keys in the output. The first three panels can be
// null, whereas fights and deaths are arrays even when empty, with their entries in the order the
// block holds them.
void write_pvm(const PvmBlock& pvm, TextWriter& w) {
    w.begin_object();
    write_attacks(w, pvm.attacks);
    write_moments(w, pvm.moments);
    write_splits(w, pvm.splits);
    write_objects(w, "fights", pvm.fights, [&w](const FightEntry& entry) { write_fight_entry(w, entry); });
    write_objects(w, "deaths", pvm.deaths, [&w](const DeathEntry& entry) { write_death_entry(w, entry); });
    w.end_object();
}

}  // namespace tickreel::replaydata::replaycheck
