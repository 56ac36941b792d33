// The small numeric tools that tell whether a place in the picture changes in the rhythm of game
// ticks (one every 0.6 s): the median, the change rule, chains of changes a tick or two apart, and the
// share of a span such chains cover.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tickreel::ticks {

inline constexpr double kTickSecs = 0.6;

// The element of rank n/2 in IEEE total order (the upper middle for an even count); 0 when empty.
// Reorders `values`.
float median(std::span<float> values);

// Keyframe flags are bytes, 1 for a keyframe.

// What the change rule looks at for one place: its value per picture, the keyframe mask, the
// pictures' baselines and the place's own noise floor.
struct ChangeRule {
    std::span<const float> values;
    std::span<const std::uint8_t> keyframes;
    std::span<const float> baselines;
    float floor = 0;
};

// The next picture at or after `next` that stands out from its noise, its baseline and both
// neighbours; `next` moves past it. None at the end.
std::optional<std::size_t> next_edge_frame(const ChangeRule& rule, std::size_t& next);

// Chains of at least 3 ascending times whose links are one or two ticks within `tolerance`,
// as indices into `times`, ordered by their first index.
using Chain = std::vector<std::size_t>;
std::vector<Chain> tick_chains(std::span<const double> times, double tolerance);

// How much of `span` seconds the tick chains of `times` cover, less 0.3 s per unchained time; 1 when
// the times keep the 0.6 s grid over the whole span.
double grid_score(std::span<const double> times, double span, double tolerance);

// True when dt is within `tolerance` of a whole number of ticks from `least` to `most` (the number
// rounded half away from zero).
bool ticks_apart(double dt, double tolerance, long least, long most);

// 1.2 times the mean spacing of `times`, but at least 0.07 s (0.07 s with fewer than 2 times).
double time_tolerance(std::span<const double> times);

}  // namespace tickreel::ticks
