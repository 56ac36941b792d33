/*
 * Rebuilds death recaps from JSON by copying over only the fields it checks, so other members of
 * the input don't reach the document. An entry holds a time and a recap, a recap holds a death and
 * its tick rows, and a row holds what happened on that tick. Two outcomes travel side by side: an
 * empty Kept refuses one value, while an error, such as a list over its cap, is handed up through
 * each level and fails the whole read.
 */
#include "replaydata/deaths.h"

#include "replaydata/attacks.h"
#include "replaydata/fights.h"

namespace tickreel::replaydata {

namespace {

const std::string_view death_bases[] = {"combatlogger", "nearest"};
const std::string_view over_time_kinds[] = {"Venom", "Poison", "Bleed", "Burn", "Doom"};

// A hit needs both its amount and its hitsplat. The outcome of put_optional isn't looked at, so an
// overTime outside the list can't refuse the hit.
ReadResult read_hit(const Value& v) {
    if (!v.is_object()) return Kept();
    Value hit = Value::object();
    if (!put_required(hit, v, {{"amount", int_in(0, max_amount)}, {"hitsplat", keep_upper_name}})) return Kept();
    put_optional(hit, v, {{"overTime", word_in(over_time_kinds)}});
    return Kept(std::move(hit));
}

ReadResult read_npc_attack(const Value& v) {
    if (!v.is_object()) return Kept();
    Value attack = Value::object();
    if (!put_required(attack, v, {{"name", text_of(100)}})) return Kept();
    put_optional(attack, v, {{"style", word_in(attack_styles)}});
    return Kept(std::move(attack));
}

// The recap of one death, refused when its death or its rows are unusable; an over-long list fails.
ReadResult read_recap(ReadContext& ctx, const Value& v) {
    const Value& death_in = member(v, "death");
    if (!death_in.is_object()) return Kept();
    Value death = Value::object();
    // The outcome is held back instead of returned at once: the rows must still be read, because
    // an over-long list has to fail the read even when the death itself is unusable.
    bool passed = put_required(death, death_in,
                               {{"tick", int_in(0, max_tick)}, {"ts", time_in(ctx)}, {"basis", word_in(death_bases)}});
    auto rows = read_capped_list(ctx, member(v, "rows"), 30, "ticks in one death recap",
                                 [&ctx](const Value& row) { return read_recap_rows(ctx, row); });
    if (!rows) return rows;
    if (!passed || !*rows) return Kept();
    Value recap = Value::object();
    recap["death"] = std::move(death);
    recap["rows"] = std::move(**rows);
    return Kept(std::move(recap));
}

ReadResult read_recap_entry(ReadContext& ctx, const Value& v) {
    if (!v.is_object()) return Kept();
    Kept ts = to_relative_ms(ctx, member(v, "ts"));
    auto recap = read_recap(ctx, member(v, "recap"));
    if (!recap) return recap;
    // Checked only after the recap's error has been passed on, so a bad time can't hide a list
    // over its cap.
    if (!ts || !*recap) return Kept();
    Value entry = Value::object();
    entry["ts"] = std::move(*ts);
    entry["recap"] = std::move(**recap);
    return Kept(std::move(entry));
}

}  // namespace

Result<Value> read_death_recaps(ReadContext& ctx, const Value& v) {
    return read_required_list(ctx, v, 100, "death recaps",
                              [&ctx](const Value& entry) { return read_recap_entry(ctx, entry); });
}

ReadResult read_recap_rows(ReadContext& ctx, const Value& v) {
    if (!v.is_object()) return Kept();
    Value row = Value::object();
    bool passed =
        put_required(row, v, {{"tick", int_in(0, max_tick)}, {"ts", time_in(ctx)}, {"before", int_in(0, 1000)}});
    auto hits = read_capped_list(ctx, member(v, "hits"), 20, "hits on one tick", read_hit);
    if (!hits) return hits;
    auto attacks = read_capped_list(ctx, member(v, "attacks"), 20, "NPC attacks on one tick", read_npc_attack);
    if (!attacks) return attacks;
    auto consumed = read_capped_list(ctx, member(v, "consumed"), 20, "food and potions on one tick",
                                     [](const Value& item) -> ReadResult { return read_supply_items(item); });
    if (!consumed) return consumed;
    auto from = read_attacker_names(ctx, member(v, "from"));
    if (!from) return fail(std::move(from.error()));
    auto prayers = read_capped_list(ctx, member(v, "prayers"), 40, "active prayers",
                                    [](const Value& name) -> ReadResult { return keep_text(name, 40, false); });
    if (!prayers) return prayers;
    // Hits, attacks and consumed must each have been kept for the row to stand. Prayers are left
    // out of this test on purpose of the line below that gives them a fallback.
    if (!passed || !*hits || !*attacks || !*consumed) return Kept();
    row["hits"] = std::move(**hits);
    row["attacks"] = std::move(**attacks);
    row["consumed"] = std::move(**consumed);
    row["from"] = std::move(*from);
    // A row without a usable prayer list is still kept, with null in its place, which stays
    // distinct from the empty list of a player with no prayer active.
    row["prayers"] = *prayers ? std::move(**prayers) : Value();
    put_optional(row, v,
                 {{"style", word_in(attack_styles)},
                  {"protection", word_in(prayer_verdicts)},
                  {"hp", int_in(0, 10'000)},
                  {"maxHp", int_in(0, 10'000)},
                  {"overhead", word_in(overhead_prayers)}});
    return Kept(std::move(row));
}

}  // namespace tickreel::replaydata
