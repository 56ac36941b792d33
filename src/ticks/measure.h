// Measuring the tick edges of a run's segments once the counter's region is known: FFmpeg decodes only
// the region, the change from picture to picture goes through the change detector, short holes in the
// 0.6 s grid are filled, and each segment's edges are stored in the tick cache.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "ticks/cache.h"
#include "ticks/detector.h"
#include "ticks/frame_pass.h"
#include "ticks/passes.h"
#include "ticks/region.h"
#include "ticks/segments.h"

namespace tickreel::ticks {

// "{segment key}@x,y,w,h": the key of a segment's measuring result for a region.
std::string result_key(const TickSegment& segment, const Region& region);

// The change value of each picture against the one before it (0 for the first).
struct ChangeSeries {
    std::vector<float> values;
    std::vector<std::uint8_t> previous;
    void push_change_value(std::span<const std::uint8_t> picture);
};

struct TimedSpare {
    double time = 0;
    float energy = 0;
};

// The edges with the ones the detector missed in gaps of 2 or 3 ticks put back: the strongest spare
// near each evenly spaced point, or, when the gap has none, the pictures nearest those points.
std::vector<double> fill_gaps(std::span<const double> edges, std::span<const TimedSpare> spares,
                              std::span<const double> picture_times, double tolerance);

// A segment's result {edges, first}: the edges of the pass (seconds from the pass's start) that fall in
// the segment, which starts `offset` seconds into the pass and lasts `dur`.
nlohmann::json segment_entry(std::span<const double> edges, double offset, double dur, bool first);

// The clock ms from which the counter no longer changed: when the last edge lies 4 s or more before
// the end of `total` seconds of footage starting at `first_ms`.
std::optional<std::int64_t> stop_time(std::span<const double> edges, double total, std::int64_t first_ms);

// The pass's edges, gaps filled, from its change values and picture times.
std::vector<double> measured_edges(std::span<const float> values, std::span<const PictureTime> pictures);

// Measures `group` (consecutive, at least one) with `lead_in` decoded before it, puts each segment's
// result into the cache and `results`, and gives the stop time when the counter stopped changing.
Result<std::optional<std::int64_t>> measure_tick_edges(const PassSettings& settings, TickCache& cache,
                                                       const TickSegment* lead_in, std::span<const TickSegment> group,
                                                       const Region& region,
                                                       std::map<std::string, nlohmann::json>& results);

}  // namespace tickreel::ticks
