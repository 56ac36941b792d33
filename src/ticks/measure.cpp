/*
 * Turns the pictures of the counter's region into tick edges and stores them per segment.
 * measure_tick_edges decodes the lead-in and the group as one joined stream, and ChangeSeries
 * takes one change value from each picture as it arrives. After the pass, measured_edges pairs
 * those values with the log's picture times by index, runs the detector and has fill_gaps close
 * the short holes. Edges stay in seconds from the start of the first decoded segment until
 * segment_entry shifts them into a segment's own time.
 */
#include "ticks/measure.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/sat.h"
#include "ticks/chains.h"

namespace tickreel::ticks {

namespace {

constexpr double kEdgeSlack = 0.001;
constexpr double kStoppedAfterSecs = 4.0;

// The strongest spare (the later one of equal energy) in [p − a, min(p + step, next) − a).
std::optional<double> spare_near(std::span<const TimedSpare> spares, double p, double step, double next, double a) {
    // The window is half open and at most one step wide, so neighbouring points look at separate
    // stretches. Between edges at 10.0 and 11.8 with a = 0.07, the points 10.6 and 11.2 search
    // [10.53, 11.13) and [11.13, 11.73).
    std::optional<TimedSpare> best;
    for (const auto& s : spares) {
        if (s.time >= p - a && s.time < std::min(p + step, next) - a && (!best || s.energy >= best->energy)) best = s;
    }
    if (!best) return std::nullopt;
    return best->time;
}

// Of two equally near pictures the one earlier in the list wins; without pictures the point itself
// comes back.
double nearest_picture(std::span<const double> times, double p) {
    double best = p;
    double best_distance = std::numeric_limits<double>::infinity();
    for (double t : times) {
        if (std::abs(t - p) < best_distance) {
            best = t;
            best_distance = std::abs(t - p);
        }
    }
    return best;
}

void fill_one_gap(std::vector<double>& out, double before, double after, std::span<const TimedSpare> spares,
                  std::span<const double> times, double a) {
    const double dt = after - before;
    // m must not come out as 0, since dt is divided by it; fill_gaps only passes gaps of 2 or 3
    // ticks. Dividing the real gap spreads the points evenly: 1.26 s gives m = 2 and one point
    // 0.63 s after `before`.
    const double m = std::round(dt / kTickSecs);
    const double step = dt / m;
    std::vector<double> points;
    for (int i = 1; i < static_cast<int>(m); ++i) points.push_back(before + i * step);
    std::vector<double> found;
    for (double p : points) {
        if (auto t = spare_near(spares, p, step, after, a)) found.push_back(*t);
    }
    // One spare is enough to skip the fallback; a point without its own spare then stays unfilled.
    if (!found.empty()) {
        out.insert(out.end(), found.begin(), found.end());
        return;
    }
    for (double p : points) out.push_back(nearest_picture(times, p));
}

bool regular_file(const TickSegment& segment) {
    // The error_code form doesn't throw when the path can't be examined but gives false, which
    // counts as gone.
    std::error_code ec;
    return std::filesystem::is_regular_file(segment.path, ec);
}

}  // namespace

std::string result_key(const TickSegment& segment, const Region& region) {
    return segment.key + "@" + region.key_text();
}

void ChangeSeries::push_change_value(std::span<const std::uint8_t> picture) {
    // The first picture gets a value too, so that values[i] belongs to picture i. The comparison
    // must come before `previous` is overwritten.
    values.push_back(values.empty() ? 0.0f : static_cast<float>(change_count(previous, picture)));
    previous.assign(picture.begin(), picture.end());
}

std::vector<double> fill_gaps(std::span<const double> edges, std::span<const TimedSpare> spares,
                              std::span<const double> picture_times, double tolerance) {
    std::vector<double> out;
    for (std::size_t k = 0; k < edges.size(); ++k) {
        if (k > 0 && ticks_apart(edges[k] - edges[k - 1], tolerance, 2, 3)) {
            fill_one_gap(out, edges[k - 1], edges[k], spares, picture_times, tolerance);
        }
        out.push_back(edges[k]);
    }
    return out;
}

nlohmann::json segment_entry(std::span<const double> edges, double offset, double dur, bool first) {
    nlohmann::json list = nlohmann::json::array();
    for (double t : edges) {
        const double rel = t - offset;
        // Both ends are shifted by the same slack, so an edge on a border goes to one segment
        // only. With a 10 s segment, an edge at 9.9995 is left out here and becomes −0.0005 in the
        // next one, stored as 0.
        if (rel >= -kEdgeSlack && rel < dur - kEdgeSlack) list.push_back(std::max(rel, 0.0));
    }
    return {{"edges", std::move(list)}, {"first", first}};
}

std::optional<std::int64_t> stop_time(std::span<const double> edges, double total, std::int64_t first_ms) {
    // Without edges the footage counts as unchanged from its start. For 20 s with the last edge at
    // 12.5, the 7.5 s left give first_ms + 12500.
    const double last = edges.empty() ? 0.0 : std::max(edges.back(), 0.0);
    if (!(total - last >= kStoppedAfterSecs)) return std::nullopt;
    return sat_add(first_ms, static_cast<std::int64_t>(last * 1000.0));
}

std::vector<double> measured_edges(std::span<const float> values, std::span<const PictureTime> pictures) {
    const std::size_t n = std::min(values.size(), pictures.size());
    std::vector<double> times;
    std::vector<std::uint8_t> keyframes;
    for (const auto& picture : pictures.first(n)) {
        times.push_back(picture.time);
        keyframes.push_back(picture.keyframe ? 1 : 0);
    }
    const auto found = detect_edges(values.first(n), times, keyframes);
    std::vector<double> edges;
    for (auto i : found.edges) edges.push_back(times[i]);
    std::vector<TimedSpare> spares;
    for (const auto& s : found.spares) spares.push_back({times[s.picture], s.energy});
    return fill_gaps(edges, spares, times, time_tolerance(times));
}

Result<std::optional<std::int64_t>> measure_tick_edges(const PassSettings& settings, TickCache& cache,
                                                       const TickSegment* lead_in, std::span<const TickSegment> group,
                                                       const Region& region,
                                                       std::map<std::string, nlohmann::json>& results) {
    std::vector<TickSegment> decode;
    if (lead_in) decode.push_back(*lead_in);
    decode.insert(decode.end(), group.begin(), group.end());
    // Checked before FFmpeg starts, so that missing footage gets its own sentence.
    if (!std::all_of(decode.begin(), decode.end(), regular_file)) return fail("Part of the footage is gone");

    FramePass pass{settings.tmp_dir,
                   settings.ffmpeg,
                   decode,
                   fmt::format("crop={}:{}:{}:{},format=gray", region.w, region.h, region.x, region.y),
                   true,
                   static_cast<std::uint32_t>(region.w),
                   static_cast<std::uint32_t>(region.h),
                   settings.deadline,
                   settings.clock,
                   settings.stop};
    ChangeSeries series;
    auto pictures = frame_pass(pass, [&](std::span<const std::uint8_t> picture, std::uint32_t, std::uint32_t) {
        series.push_change_value(picture);
    });
    // A failed pass leaves the cache and `results` untouched.
    if (!pictures) return std::unexpected(pictures.error());
    const auto edges = measured_edges(series.values, *pictures);

    double total = 0;
    for (const auto& s : decode) total += s.dur;
    for (std::size_t i = 0; i < group.size(); ++i) {
        // Offsets count from the first decoded segment, the lead-in if there is one: with a
        // lead-in at 100 s, a segment at 110 s has offset 10. `first` is true when other footage
        // was decoded ahead of the segment.
        auto entry = segment_entry(edges, group[i].start - decode.front().start, group[i].dur, i > 0 || lead_in);
        const auto key = result_key(group[i], region);
        results[key] = entry;
        cache.put_result(key, std::move(entry));
    }
    return stop_time(edges, total, decode.front().ms);
}

}  // namespace tickreel::ticks
