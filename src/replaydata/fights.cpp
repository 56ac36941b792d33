/*
 * Copies fight reports into fresh objects key by key, so a key that no rule names is dropped. Each
 * entry goes through read_fight_entry, which takes the fight from read_fight_report and the
 * comparison from read_compare. Outcomes have three levels: a failure ends the whole read, a
 * refusal leaves out the entry and counts it, and an unusable optional part becomes null. The
 * ReadContext passed along holds the time window, the short kill ids and the skip count, so
 * reading order decides the ids.
 */
#include "replaydata/fights.h"

namespace tickreel::replaydata {

namespace {

const std::string_view uptime_bases[] = {"weapon", "count"};
const std::string_view supply_kinds[] = {"food", "potion"};

// Without a valid "rapid" and "attacks" the weapon is refused, and the list reader counts it; the
// other figures just become null.
ReadResult read_weapon(const Value& v) {
    if (!v.is_object()) return Kept();
    Value weapon = Value::object();
    if (!put_required(weapon, v, {{"rapid", boolean()}, {"attacks", int_in(0, max_amount)}})) return Kept();
    put_optional(
        weapon, v,
        {{"id", int_in(0, 999'999)}, {"name", text_of(100)}, {"listed", int_in(1, 100)}, {"speed", int_in(1, 100)}});
    // Only a JSON true gives true. A missing key, null or the number 1 gives false, so this key is
    // never null.
    weapon["spells"] = member(v, "spells") == Value(true);
    return Kept(std::move(weapon));
}

// The uptime object, or refused; a weapons list over its cap fails.
ReadResult read_uptime(ReadContext& ctx, const Value& v) {
    if (!v.is_object()) return Kept();
    // The list is read before the required keys are checked, so 21 weapons fail the document even
    // when the uptime would have been refused anyway.
    auto weapons = read_capped_list(ctx, member(v, "weapons"), 20, "weapons in one fight", read_weapon);
    if (!weapons) return weapons;
    Value uptime = Value::object();
    if (!put_required(
            uptime, v,
            {{"attacks", int_in(0, max_amount)}, {"ticks", int_in(0, max_amount)}, {"basis", word_in(uptime_bases)}}) ||
        !*weapons)
        return Kept();
    put_optional(uptime, v,
                 {{"possible", number_in(0, max_amount)},
                  {"percent", number_in(0, 1000)},
                  {"ticksLost", int_in(0, max_amount)}});
    // The first star opens the Result, the second the optional; both were checked above.
    uptime["weapons"] = std::move(**weapons);
    return Kept(std::move(uptime));
}

// The supplies object, null when unusable; an item list over its cap fails.
Result<Value> read_supplies(ReadContext& ctx, const Value& v) {
    if (!v.is_object()) return Value();
    // The lambda turns the Kept of read_supply_items into the ReadResult that a list reader
    // expects.
    auto items = read_capped_list(ctx, member(v, "items"), 100, "food and potions in one fight",
                                  [](const Value& item) -> ReadResult { return read_supply_items(item); });
    if (!items) return fail(std::move(items.error()));
    Value supplies = Value::object();
    // Supplies without a usable item list become null as a whole, which leaves the report standing
    // and adds nothing to the skip count.
    if (!put_required(supplies, v, {{"food", int_in(0, max_amount)}, {"doses", int_in(0, max_amount)}}) || !*items)
        return Value();
    supplies["items"] = std::move(**items);
    return supplies;
}

// All six figures or nothing: one missing or out of range refuses the object, and the report then
// stores null for "damage".
Kept read_damage(const Value& v) {
    if (!v.is_object()) return std::nullopt;
    Value damage = Value::object();
    auto whole = int_in(0, max_amount);
    if (!put_required(damage, v,
                      {{"dealt", whole},
                       {"taken", whole},
                       {"hits", whole},
                       {"misses", whole},
                       {"maxHit", whole},
                       {"dps", number_in(0, max_amount)}}))
        return std::nullopt;
    return damage;
}

// Has no way to fail: an unusable comparison is null and the fight report beside it stays. "pbTs"
// uses the history window because an earlier kill may lie long before the clip.
Value read_compare(const ReadContext& ctx, const Value& v) {
    if (!v.is_object()) return Value();
    Value compare = Value::object();
    if (!put_required(compare, v,
                      {{"earlier", int_in(0, max_amount)},
                       {"pb", read_fight_summary},
                       {"pbTs", history_time_in(ctx)},
                       {"average", read_fight_summary}}))
        return Value();
    put_optional(compare, v, {{"pbKc", int_in(0, max_amount)}});
    // Set to null whatever the input holds, so the key is present in each comparison that is kept.
    compare["pbKeptId"] = nullptr;
    return compare;
}

ReadResult read_fight_entry(ReadContext& ctx, const Value& entry) {
    const Value& reply = member(entry, "reply");
    if (!reply.is_object()) return Kept();
    auto report = read_fight_report(ctx, member(reply, "report"));
    // Passes on both a failure and a refusal unchanged; past this line the report can be opened
    // twice.
    if (!report || !*report) return report;
    Value stored_reply = Value::object();
    stored_reply["report"] = std::move(**report);
    stored_reply["compare"] = read_compare(ctx, member(reply, "compare"));
    put_optional(stored_reply, reply, {{"boss", text_of(100)}});
    Value stored = Value::object();
    // "boss" is read at two levels, from the entry here and from its reply above, and either may
    // be null without the other.
    put_optional(stored, entry, {{"boss", text_of(100)}});
    stored["reply"] = std::move(stored_reply);
    return Kept(std::move(stored));
}

}  // namespace

Result<Value> read_fight_reports(ReadContext& ctx, const Value& v) {
    return read_required_list(ctx, v, 1000, "fight reports",
                              [&ctx](const Value& entry) { return read_fight_entry(ctx, entry); });
}

ReadResult read_fight_report(ReadContext& ctx, const Value& v) {
    if (!v.is_object()) return Kept();
    Value report = Value::object();
    // The result is only remembered here, as the lists below must still be held to their caps: a
    // report with no name but 101 supply items fails instead of being skipped.
    bool passed = put_required(report, v,
                               {{"name", text_of(100)},
                                {"ts", time_in(ctx)},
                                {"tick", int_in(0, max_tick)},
                                {"startTick", int_in(0, max_tick)},
                                {"ticks", int_in(0, max_amount)}});
    auto uptime = read_uptime(ctx, member(v, "uptime"));
    if (!uptime) return uptime;
    auto supplies = read_supplies(ctx, member(v, "supplies"));
    if (!supplies) return fail(std::move(supplies.error()));
    // Null supplies don't refuse a report, but a refused uptime does.
    if (!passed || !*uptime) return Kept();
    report["uptime"] = std::move(**uptime);
    report["supplies"] = std::move(*supplies);
    // The kill id is shortened only after the last possible refusal, so a refused report uses up
    // no "k" number.
    put_optional(report, v,
                 {{"killId", [&ctx](const Value& id) { return shorten_kill_id(ctx, id); }},
                  {"startTs", time_in(ctx)},
                  {"kc", int_in(0, max_amount)},
                  {"gameSecs", number_in(0, 604'800)},
                  {"damage", read_damage},
                  {"prayerSwitches", int_in(0, max_amount)}});
    report["keptId"] = nullptr;
    return Kept(std::move(report));
}

// Refused only when it is no object: {} gives seven nulls. That is enough for "pb" and "average"
// in read_compare, which need an object but not its figures.
Kept read_fight_summary(const Value& v) {
    if (!v.is_object()) return std::nullopt;
    Value summary = Value::object();
    auto figure = number_in(0, max_amount);
    put_optional(summary, v,
                 {{"fightSecs", figure},
                  {"uptime", figure},
                  {"dealt", figure},
                  {"taken", figure},
                  {"prayerSwitches", figure},
                  {"food", figure},
                  {"doses", figure}});
    return summary;
}

// "qty" may go up to max_tick, above the max_amount that caps the other counts.
Kept read_supply_items(const Value& v) {
    if (!v.is_object()) return std::nullopt;
    Value item = Value::object();
    if (!put_required(item, v, {{"name", text_of(100)}, {"qty", int_in(0, max_tick)}, {"kind", word_in(supply_kinds)}}))
        return std::nullopt;
    return item;
}

}  // namespace tickreel::replaydata
