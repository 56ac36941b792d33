/*
 * Builds the clip header and the fight figures from loosely typed input, one key at a time: a
 * member is looked up, passed through a filter, and whatever the filter refuses is replaced by a
 * fixed default. The ten header keys are set on each call, so a bad value never makes a key
 * disappear. The fight figures are all or nothing: one bad figure makes the whole stats value null
 * in the header.
 */
#include "replaydata/header.h"

#include <cmath>

namespace tickreel::replaydata {

namespace {

const std::string_view clip_kinds[] = {"boss", "death", "manual", "bookmark"};

Value or_default(Kept kept, Value fallback) { return kept ? std::move(*kept) : std::move(fallback); }

// The clip start is subtracted from the absolute focus time before the bounds are tested: with a
// clip start of 10000, a focus of 12500 is tested as 2500. A focus that isn't a number, or that
// falls outside the bounds, gives null.
Value relative_focus(std::int64_t clip_start_ms, std::int64_t window_end_ms, const Value& focus) {
    if (!focus.is_number()) return Value();
    auto ms = relative_ms_within(focus.get<double>() - static_cast<double>(clip_start_ms),
                                 static_cast<double>(-window_before_clip_ms), static_cast<double>(window_end_ms));
    return ms ? Value(*ms) : Value();
}

}  // namespace

Value read_clip_header(std::int64_t clip_start_ms, std::int64_t window_end_ms, const Value& input,
                       double duration_secs) {
    Value header = Value::object();
    // JSON has no form for NaN or infinity, so such a duration is stored as null.
    header["duration"] = std::isfinite(duration_secs) ? Value(duration_secs) : Value();
    header["kind"] = or_default(keep_word_in(member(input, "kind"), clip_kinds), "manual");
    header["title"] = or_default(keep_text(member(input, "title"), 200, false), "Clip");
    header["detail"] = or_default(keep_text(member(input, "detail"), 300, true), "");
    header["icon"] = or_default(keep_str_if(member(input, "icon"), is_icon_slug), Value());
    header["bossKey"] = or_default(keep_str_if(member(input, "bossKey"), is_boss_key), Value());
    header["kc"] = or_default(keep_int_in_range(member(input, "kc"), 0, max_amount), Value());
    header["fightSecs"] = or_default(keep_number_in_range(member(input, "fightSecs"), 0, 604800), Value());
    header["focus"] = relative_focus(clip_start_ms, window_end_ms, member(input, "focus"));
    header["stats"] = or_default(read_fight_stats(member(input, "stats")), Value());
    return header;
}

Kept read_fight_stats(const Value& v) {
    if (!v.is_object()) return std::nullopt;
    Value stats = Value::object();
    auto figure = number_in(0, static_cast<double>(max_amount));
    bool complete = put_required(stats, v,
                                 {{"damage", figure},
                                  {"hits", figure},
                                  {"misses", figure},
                                  {"maxHit", figure},
                                  {"attacks", figure},
                                  {"damageTaken", figure},
                                  {"secs", figure},
                                  {"dps", figure}});
    if (!complete) return std::nullopt;
    return stats;
}

}  // namespace tickreel::replaydata
