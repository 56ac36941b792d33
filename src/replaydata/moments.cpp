/*
 * Reads the moments panel from the top down: the panel holds fights, a fight holds moments, and a
 * moment is finished by the reader for its kind. The output is built afresh from the keys named
 * here, so unknown keys are dropped. Two outcomes are kept apart on the way: an empty Kept refuses
 * just the value at hand, while an error from a list or name reader is handed straight back to the
 * caller.
 */
#include "replaydata/moments.h"

#include "replaydata/attacks.h"
#include "replaydata/ranges.h"

namespace tickreel::replaydata {

namespace {

const std::string_view moment_kinds[] = {"hit", "close", "gap"};
const std::string_view missing_gaps[] = {"attacks", "speed"};

// The filter of a whole number whose range the shared table gives.
Filter int_as_tabled(std::string_view key) {
    const KeyRange& range = key_range(key);
    return int_in(range.least, range.most);
}

// Finishes a moment of kind "close". The moment arrives with its kind, tick, ts and rank already
// checked, and only the keys of this kind are added. All four figures are needed, while the end of
// the close call may be missing.
ReadResult read_close_call(const ReadContext& ctx, const Value& v, Value moment) {
    if (!put_required(moment, v,
                      {{"hp", int_in(0, 10'000)},
                       {"maxHp", int_in(0, 10'000)},
                       {"lowTick", int_in(0, max_tick)},
                       {"lowTs", time_in(ctx)}}))
        return Kept();
    put_optional(moment, v, {{"endTick", int_in(0, max_tick)}, {"endTs", time_in(ctx)}});
    return Kept(std::move(moment));
}

ReadResult read_gap(const ReadContext& ctx, const Value& v, Value moment) {
    if (!put_required(moment, v,
                      {{"endTick", int_in(0, max_tick)},
                       {"endTs", time_in(ctx)},
                       {"ticks", int_in(0, max_amount)},
                       {"lost", int_in(0, max_amount)},
                       {"speed", int_as_tabled("pvm.moments.fights[].moments[].speed")},
                       {"spells", boolean()},
                       {"last", boolean()}}))
        return Kept();
    put_optional(moment, v, {{"weapon", text_of(100)}});
    return Kept(std::move(moment));
}

// Both lists are read before the amount is checked, so an error in either is reported even for a
// moment that would have been refused anyway.
ReadResult read_big_hit(ReadContext& ctx, const Value& v, Value moment) {
    auto hits =
        read_capped_list(ctx, member(v, "hits"), list_cap("pvm.moments.fights[].moments[].hits"), "hits in one big hit",
                         [](const Value& hit) -> ReadResult { return keep_int_in_range(hit, 0, max_amount); });
    if (!hits) return hits;
    auto from = read_attacker_names(ctx, member(v, "from"));
    if (!from) return fail(std::move(from.error()));
    // An empty Kept for the hits isn't the same as an empty array: only the first refuses the
    // moment here. The double dereference below relies on this test and on the error test above.
    if (!put_required(moment, v, {{"amount", int_in(0, max_amount)}}) || !*hits) return Kept();
    moment["hits"] = std::move(**hits);
    moment["from"] = std::move(*from);
    put_optional(moment, v,
                 {{"hp", int_in(0, 10'000)},
                  {"maxHp", int_in(0, 10'000)},
                  {"style", word_in(attack_styles)},
                  {"protection", word_in(prayer_verdicts)}});
    // Fixed at false, whatever the input says.
    moment["live"] = false;
    return Kept(std::move(moment));
}

ReadResult read_fight(ReadContext& ctx, const Value& v) {
    if (!v.is_object()) return Kept();
    Value fight = Value::object();
    // The outcome is held back rather than acted on at once, so that the moments are still read,
    // and an error in them still comes out, for a fight that lacks a required key.
    bool passed = put_required(fight, v,
                               {{"name", text_of(100)},
                                {"ts", time_in(ctx)},
                                {"tick", int_in(0, max_tick)},
                                {"startTs", time_in(ctx)},
                                {"startTick", int_in(0, max_tick)},
                                {"gapsKnown", boolean()}});
    auto moments = read_capped_list(ctx, member(v, "moments"), list_cap("pvm.moments.fights[].moments"),
                                    "moments in one fight", [&ctx](const Value& m) { return read_moments(ctx, m); });
    if (!moments) return moments;
    if (!passed || !*moments) return Kept();
    fight["moments"] = std::move(**moments);
    // The optional keys come last, so shorten_kill_id isn't called for a fight that has already
    // been refused.
    put_optional(fight, v,
                 {{"killId", [&ctx](const Value& id) { return shorten_kill_id(ctx, id); }},
                  {"maxHp", int_in(0, 10'000)},
                  {"gapsMissing", word_in(missing_gaps)}});
    return Kept(std::move(fight));
}

Kept read_rules(const Value& v) {
    if (!v.is_object()) return std::nullopt;
    Value rules = Value::object();
    if (!put_required(rules, v,
                      {{"perKind", int_as_tabled("pvm.moments.rules.perKind")},
                       {"bigHitPercent", int_as_tabled("pvm.moments.rules.bigHitPercent")},
                       {"closeCallPercent", int_as_tabled("pvm.moments.rules.closeCallPercent")},
                       {"minGapTicks", int_as_tabled("pvm.moments.rules.minGapTicks")}}))
        return std::nullopt;
    return rules;
}

}  // namespace

ReadResult read_moment_fights(ReadContext& ctx, const Value& v) {
    if (!v.is_object()) return Kept();
    auto fights = read_capped_list(ctx, member(v, "fights"), list_cap("pvm.moments.fights"), "fights with moments",
                                   [&ctx](const Value& f) { return read_fight(ctx, f); });
    if (!fights) return fights;
    Kept rules = read_rules(member(v, "rules"));
    // The rules are needed as much as the fights: if either is refused, so is the whole panel.
    if (!*fights || !rules) return Kept();
    Value panel = Value::object();
    panel["fights"] = std::move(**fights);
    panel["live"] = nullptr;
    panel["rules"] = std::move(*rules);
    return Kept(std::move(panel));
}

ReadResult read_moments(ReadContext& ctx, const Value& v) {
    if (!v.is_object()) return Kept();
    Value moment = Value::object();
    if (!put_required(moment, v,
                      {{"kind", word_in(moment_kinds)},
                       {"tick", int_in(0, max_tick)},
                       {"ts", time_in(ctx)},
                       {"rank", int_as_tabled("pvm.moments.fights[].moments[].rank")}}))
        return Kept();
    // The kind is copied out because the moment is moved into the reader below. It is known to be
    // one of moment_kinds by now, so the last return can only mean "hit"; a kind added to that
    // list needs its own branch here, or it would be read as a big hit.
    const std::string kind = moment["kind"].get<std::string>();
    if (kind == "close") return read_close_call(ctx, v, std::move(moment));
    if (kind == "gap") return read_gap(ctx, v, std::move(moment));
    return read_big_hit(ctx, v, std::move(moment));
}

}  // namespace tickreel::replaydata
