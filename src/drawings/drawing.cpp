/*
 * Turns JSON into checked Drawing values and back, and sorts, cuts and compares lists of them.
 * parse_drawing passes the fields through small readers that give nothing for a missing, mistyped
 * or out-of-range value, and the first such field refuses the whole drawing. Times become whole
 * milliseconds and coordinates 4-decimal fractions on the way in, so what is written later needs
 * no more rounding. Cutting works on a sorted copy and leaves the caller's list as it was.
 */
#include "drawings/drawing.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/rounding.h"
#include "base/sat.h"
#include "drawings/short_name.h"

namespace tickreel::drawings {

namespace {

using nlohmann::json;

// Equal to kMinDur, so a drawing cut for a saved replay still passes parse_drawing's duration
// check when its file is read back.
constexpr std::int64_t kShortestCut = 100;

const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<double> finite_number(const json* value) {
    if (!value || !value->is_number()) return std::nullopt;
    const double d = value->get<double>();
    // NaN has to stop here: the range tests on coordinates, ts and dur ask whether d < low or d >
    // high, and NaN would pass both.
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

template <std::size_t N>
std::optional<std::string> word_of(const json* value, const std::array<std::string_view, N>& words) {
    if (!value || !value->is_string()) return std::nullopt;
    const auto& s = value->get_ref<const std::string&>();
    if (std::find(words.begin(), words.end(), s) == words.end()) return std::nullopt;
    return s;
}

std::optional<std::uint8_t> width_class(const json* value) {
    auto d = finite_number(value);
    // Tested before the cast, so 2.0 gives 2 while 2.5 is refused instead of being cut to 2.
    if (!d || (*d != 1 && *d != 2 && *d != 3)) return std::nullopt;
    return static_cast<std::uint8_t>(*d);
}

std::optional<double> coordinate(const json& value) {
    auto d = finite_number(&value);
    // The range is tested before rounding: -0.00001 is refused although it would round to 0.
    // 0.12346 goes to 1234.6, then 1235, then 0.1235.
    if (!d || *d < 0 || *d > 1) return std::nullopt;
    // Adding 0.0 turns -0 into 0.
    return std::round(*d * 10000) / 10000 + 0.0;
}

std::optional<std::vector<std::pair<double, double>>> points_of(const json* value, std::string_view tool) {
    if (!value || !value->is_array() || value->size() > kMaxPoints) return std::nullopt;
    std::vector<std::pair<double, double>> points;
    points.reserve(value->size());
    for (const auto& point : *value) {
        if (!point.is_array() || point.size() != 2) return std::nullopt;
        auto x = coordinate(point[0]);
        auto y = coordinate(point[1]);
        if (!x || !y) return std::nullopt;
        points.emplace_back(*x, *y);
    }
    // A pen stroke may be a single point; an arrow or circle needs exactly two.
    const bool enough = tool == "pen" ? !points.empty() : points.size() == 2;
    if (!enough) return std::nullopt;
    return points;
}

json coordinate_value(double c) {
    // As an integer 1 prints as 1, where nlohmann prints the double as 1.0.
    if (c == 0 || c == 1) return static_cast<std::int64_t>(c);
    return c;
}

}  // namespace

bool is_drawing_id(std::string_view s) {
    return !s.empty() && s.size() <= 32 && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// Both ts and dur are tested before rounding, so a dur of 99.6 is refused. With lo above hi
// nothing passes. The author can't cause a refusal, and keys not read here are dropped.
std::optional<Drawing> parse_drawing(const json& value, double lo, double hi) {
    if (!value.is_object()) return std::nullopt;
    const json* id = member(value, "id");
    if (!id || !id->is_string() || !is_drawing_id(id->get_ref<const std::string&>())) return std::nullopt;
    auto ts = finite_number(member(value, "ts"));
    if (!ts || *ts < lo || *ts > hi) return std::nullopt;
    auto dur = finite_number(member(value, "dur"));
    if (!dur || *dur < kMinDur || *dur > kMaxDur) return std::nullopt;
    auto tool = word_of(member(value, "tool"), kTools);
    if (!tool) return std::nullopt;
    auto color = word_of(member(value, "color"), kColors);
    if (!color) return std::nullopt;
    auto width = width_class(member(value, "width"));
    if (!width) return std::nullopt;
    auto points = points_of(member(value, "points"), *tool);
    if (!points) return std::nullopt;
    return Drawing{.id = id->get<std::string>(),
                   .ts = round_half_up(*ts),
                   .dur = round_half_up(*dur),
                   .tool = std::move(*tool),
                   .color = std::move(*color),
                   .width = *width,
                   .points = std::move(*points),
                   .author = keep_short_name(member(value, "author"))};
}

json Drawing::serialize() const {
    json points_value = json::array();
    for (const auto& [x, y] : points) points_value.push_back(json::array({coordinate_value(x), coordinate_value(y)}));
    json out = {{"id", id},
                {"ts", ts},
                {"dur", dur},
                {"tool", tool},
                {"color", color},
                {"width", static_cast<std::uint64_t>(width)},
                {"points", std::move(points_value)}};
    if (author) out["author"] = *author;
    return out;
}

std::vector<Drawing> sorted_by_time(std::span<const Drawing> list) {
    std::vector<Drawing> sorted(list.begin(), list.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const Drawing& a, const Drawing& b) { return a.ts < b.ts; });
    return sorted;
}

ClippedDrawings clip_drawings_to_range(std::span<const Drawing> list, std::int64_t from, std::int64_t to,
                                       std::int64_t base) {
    ClippedDrawings out;
    for (auto& drawing : sorted_by_time(list)) {
        const std::int64_t end = sat_add(drawing.ts, drawing.dur);
        if (drawing.ts >= to || end <= from) continue;
        const std::int64_t start = std::max(drawing.ts, from);
        // Measured from the later of ts and `from` to the drawing's own end: with `from` 5000, a
        // drawing at 4000 lasting 1099 has 99 ms left and is dropped.
        if (sat_sub(end, start) < kShortestCut) continue;
        // The loop goes on past the cap so that left_out counts just the drawings that passed the
        // tests above.
        if (out.drawings.size() == kKeptMax) {
            ++out.left_out;
            continue;
        }
        drawing.ts = sat_sub(start, base);
        drawing.dur = sat_sub(end, start);
        out.drawings.push_back(std::move(drawing));
    }
    return out;
}

bool drawings_differ(std::span<const Drawing> a, std::span<const Drawing> b) {
    return !std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace tickreel::drawings
