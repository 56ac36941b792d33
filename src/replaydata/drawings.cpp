/*
 * Checks the drawings already cut to a clip and writes them in the document's form, sorted by
 * time. Each drawing is rebuilt from its checked members, with its points read last because their
 * rule depends on the tool. A drawing that fails a check or repeats an id is skipped and counted;
 * only a list over the cap fails the read.
 */
#include "replaydata/drawings.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "base/rounding.h"
#include "drawings/drawing.h"

namespace tickreel::replaydata {

namespace {

// The filter copies both bounds, so it can be used after this call has returned.
Filter rounded_ms_in(double least, double most) {
    return [=](const Value& v) -> Kept {
        if (!v.is_number()) return std::nullopt;
        auto ms = relative_ms_within(v.get<double>(), least, most);
        if (!ms) return std::nullopt;
        return Value(*ms);
    };
}

// A coordinate rounded to four decimals; 0 and 1 are written whole.
Kept coordinate(const Value& v) {
    if (!v.is_number()) return std::nullopt;
    double d = v.get<double>();
    if (!std::isfinite(d) || d < 0 || d > 1) return std::nullopt;
    // 0.123456 becomes 1234.56, then 1235, then 0.1235. 0.99996 rounds up to 10000 and so is
    // written as the whole number 1. The range was checked before rounding, which can't lead out
    // of 0 to 1.
    double rounded = static_cast<double>(round_away(d * 10000)) / 10000;
    if (rounded == 0 || rounded == 1) return Value(static_cast<std::int64_t>(rounded));
    return Value(rounded);
}

Kept read_points(const Value& v, std::string_view tool) {
    if (!v.is_array() || v.size() > drawings::kMaxPoints) return std::nullopt;
    // A pen stroke needs at least one point, any other tool exactly two.
    if (tool == "pen" ? v.empty() : v.size() != 2) return std::nullopt;
    Value points = Value::array();
    for (const auto& point : v) {
        if (!point.is_array() || point.size() != 2) return std::nullopt;
        Kept xy = zip_kept(coordinate(point[0]), coordinate(point[1]));
        if (!xy) return std::nullopt;
        points.push_back(std::move(*xy));
    }
    return points;
}

Kept read_drawing(const ReadContext& ctx, const Value& v) {
    if (!v.is_object()) return std::nullopt;
    // window_end_ms reaches past the clip by window_after_clip_ms. Taking that off again leaves
    // the clip's own length, the latest time a drawing may have.
    const double clip_ms = static_cast<double>(ctx.window_end_ms - window_after_clip_ms);
    Value out = Value::object();
    bool passed = put_required(out, v,
                               {{"id", [](const Value& id) { return keep_str_if(id, drawings::is_drawing_id); }},
                                {"ts", rounded_ms_in(0, clip_ms)},
                                {"dur", rounded_ms_in(drawings::kMinDur, drawings::kMaxDur)},
                                {"tool", word_in(drawings::kTools)},
                                {"color", word_in(drawings::kColors)},
                                {"width", int_in(1, 3)}});
    if (!passed) return std::nullopt;
    // Must come after the check of passed, which is what makes sure that "tool" is there as a
    // string.
    Kept points = read_points(member(v, "points"), out["tool"].get_ref<const std::string&>());
    if (!points) return std::nullopt;
    out["points"] = std::move(*points);
    return out;
}

}  // namespace

Result<Value> read_drawings(ReadContext& ctx, std::span<const Value> clipped, std::uint64_t left_out) {
    ctx.skipped += left_out;
    if (clipped.size() > drawings::kKeptMax) return fail(too_many("drawings", clipped.size(), drawings::kKeptMax));
    Value stored = Value::array();
    std::set<std::string> ids;
    for (const auto& drawing : clipped) {
        Kept kept = read_drawing(ctx, drawing);
        // The first drawing with an id wins. The id is entered only once the drawing has been
        // kept, so a refused one doesn't block a later one with the same id.
        if (!kept || !ids.insert((*kept)["id"].get<std::string>()).second) {
            ++ctx.skipped;
            continue;
        }
        stored.push_back(std::move(*kept));
    }
    sort_by_time(stored, [](const Value& d) { return d["ts"].get<std::int64_t>(); });
    return stored;
}

}  // namespace tickreel::replaydata
