/*
 * Checks the boss attack panel and the attacker names of replay data and rebuilds them as new
 * values that hold the accepted fields. read_attacks runs each list through read_capped_list with
 * a reader for one row, then sorts what is left by time. An empty Kept stands for an unusable
 * value, while a failed result is passed on to the caller.
 */
#include "replaydata/attacks.h"

namespace tickreel::replaydata {

namespace {

constexpr std::size_t max_rows = 20'000;

const std::string_view verdict_bases[] = {"hit", "window"};
const std::string_view attacker_bases[] = {"attack", "targeting"};

ReadResult read_attack_row(const ReadContext& ctx, const Value& v) {
    if (!v.is_object()) return Kept();
    Value row = Value::object();
    if (!put_required(row, v, {{"ts", time_in(ctx)}, {"tick", int_in(0, max_tick)}, {"name", text_of(100)}}))
        return Kept();
    put_optional(row, v,
                 {{"style", word_in(attack_styles)},
                  {"prayer", word_in(overhead_prayers)},
                  {"verdict", word_in(prayer_verdicts)},
                  {"basis", word_in(verdict_bases)},
                  {"hitTick", int_in(0, max_tick)},
                  {"hitTs", time_in(ctx)},
                  {"damage", int_in(0, max_amount)}});
    // Set here rather than read, so a "live" member in the input has no effect.
    row["live"] = false;
    return Kept(std::move(row));
}

ReadResult read_prayer_band(const ReadContext& ctx, const Value& v) {
    if (!v.is_object()) return Kept();
    Value band = Value::object();
    if (!put_required(band, v, {{"from", time_in(ctx)}, {"to", time_in(ctx)}, {"style", word_in(attack_styles)}}))
        return Kept();
    // Both times are present once put_required has succeeded. A band that ends before it starts is
    // dropped; one of zero length stays.
    if (band["to"].get<std::int64_t>() < band["from"].get<std::int64_t>()) return Kept();
    return Kept(std::move(band));
}

// The key must exist and be whole, which the row readers ensure by requiring "ts" and "from".
std::int64_t time_key(const Value& v, const char* key) { return v[key].get<std::int64_t>(); }

}  // namespace

ReadResult read_attacks(ReadContext& ctx, const Value& v) {
    if (!v.is_object()) return Kept();
    auto rows = read_capped_list(ctx, member(v, "attacks"), max_rows, "boss attacks",
                                 [&ctx](const Value& row) { return read_attack_row(ctx, row); });
    if (!rows) return rows;
    auto bands = read_capped_list(ctx, member(v, "prayers"), max_rows, "prayer bands",
                                  [&ctx](const Value& band) { return read_prayer_band(ctx, band); });
    if (!bands) return bands;
    // The errors are already dealt with, so this tests the inner values: if either list is
    // unusable there is no panel at all.
    if (!*rows || !*bands) return Kept();
    sort_by_time(**rows, [](const Value& row) { return time_key(row, "ts"); });
    sort_by_time(**bands, [](const Value& band) { return time_key(band, "from"); });
    Value panel = Value::object();
    panel["from"] = nullptr;
    panel["settled"] = nullptr;
    panel["live"] = nullptr;
    panel["attacks"] = std::move(**rows);
    panel["prayers"] = std::move(**bands);
    return Kept(std::move(panel));
}

Result<Value> read_attacker_names(ReadContext& ctx, const Value& v) {
    if (!v.is_object()) return Value();
    Kept basis = keep_word_in(member(v, "basis"), attacker_bases);
    auto names = read_capped_list(ctx, member(v, "names"), 20, "names for one attacker",
                                  [](const Value& name) -> ReadResult { return keep_text(name, 100, false); });
    // The list's result has another type than this function returns, so its error is moved into a
    // new failure.
    if (!names) return fail(std::move(names.error()));
    if (!basis || !*names) return Value();
    Value out = Value::object();
    out["basis"] = std::move(*basis);
    out["names"] = std::move(**names);
    return out;
}

}  // namespace tickreel::replaydata
