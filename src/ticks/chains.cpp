/*
 * Picks frames where the picture change stands out, and links times one or two ticks apart into
 * chains. The chain finder takes the best chain, leaves out all times within its ends and searches
 * the rest again; the grid score then weighs the time chains cover against the times left over.
 * Times must be ascending throughout, and chains hold positions in the caller's list, not times.
 */
#include "ticks/chains.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tickreel::ticks {

namespace {

// The float's bits as a signed integer that orders like IEEE 754's total order.
std::int32_t total_order_key(float v) {
    auto bits = std::bit_cast<std::int32_t>(v);
    // Negative floats have bits that grow with their size, so the lower 31 are flipped to put -2
    // below -1. NaNs get a fixed place too, which the selection in the median needs for a
    // consistent order.
    return bits < 0 ? bits ^ std::numeric_limits<std::int32_t>::max() : bits;
}

bool one_or_two_ticks(double d, double tolerance) {
    return std::abs(d - kTickSecs) <= tolerance || std::abs(d - 2 * kTickSecs) <= tolerance;
}

bool inside_a_chain(double t, std::span<const double> times, const std::vector<Chain>& chains) {
    return std::any_of(chains.begin(), chains.end(),
                       [&](const Chain& c) { return t >= times[c.front()] && t <= times[c.back()]; });
}

// The best chain among the given times: each time's score is the time its chain spans up to it.
Chain best_chain(std::span<const double> v, double tolerance) {
    const std::size_t n = v.size();
    std::vector<double> score(n, 0.0);
    std::vector<std::optional<std::size_t>> pred(n);
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t h = j; h-- > 0;) {
            const double d = v[j] - v[h];
            // Earlier times are only farther away, so the walk back can end here. The negated test
            // also ends it on NaN.
            if (!(d <= 2 * kTickSecs + tolerance)) break;
            if (!one_or_two_ticks(d, tolerance)) continue;
            // Prefers the predecessor whose own chain is longest. For times at 0, 1 and 2 ticks,
            // the last links to 1 (score 1) and not to 0 (score 0), so no member is jumped over.
            if (!pred[j] || score[h] >= score[*pred[j]]) pred[j] = h;
        }
        if (pred[j]) score[j] = score[*pred[j]] + (v[j] - v[*pred[j]]);
    }
    std::size_t best = 0;
    for (std::size_t j = 1; j < n; ++j) {
        // Of equally long chains the one ending last wins.
        if (score[j] >= score[best]) best = j;
    }
    Chain chain{best};
    while (pred[chain.back()]) chain.push_back(*pred[chain.back()]);
    std::reverse(chain.begin(), chain.end());
    return chain;
}

}  // namespace

float median(std::span<float> values) {
    if (values.empty()) return 0.0f;
    // With an even count this is the upper of the two middle values, the third of four. The
    // selection reorders the caller's values.
    auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end(),
                     [](float a, float b) { return total_order_key(a) < total_order_key(b); });
    return *middle;
}

std::optional<std::size_t> next_edge_frame(const ChangeRule& rule, std::size_t& next) {
    const auto& x = rule.values;
    while (next < x.size()) {
        // Moves on before any test, so the next call continues after the frame returned.
        const std::size_t i = next++;
        const float v = x[i];
        if (!(v > 0.0f)) continue;
        const bool masked = i < rule.keyframes.size() && rule.keyframes[i];
        const float baseline = i < rule.baselines.size() ? rule.baselines[i] : 0.0f;
        // A keyframe's infinite threshold keeps out every finite change. Elsewhere a baseline of
        // 0.05 and a floor of 0.02 leave the minimum of 0.4, so a change of 0.5 passes if neither
        // neighbour is above 0.25.
        const float threshold = masked ? std::numeric_limits<float>::infinity()
                                       : std::fmax(4.0f * baseline, std::fmax(4.0f * rule.floor, 0.4f));
        if (!(v >= threshold)) continue;
        const float left = i > 0 ? x[i - 1] : 0.0f;
        const float right = i + 1 < x.size() ? x[i + 1] : 0.0f;
        if (0.5f * v >= std::fmax(left, right)) return i;
    }
    return std::nullopt;
}

std::vector<Chain> tick_chains(std::span<const double> times, double tolerance) {
    std::vector<Chain> chains;
    for (;;) {
        std::vector<std::size_t> remaining;
        std::vector<double> v;
        for (std::size_t i = 0; i < times.size(); ++i) {
            if (inside_a_chain(times[i], times, chains)) continue;
            remaining.push_back(i);
            v.push_back(times[i]);
        }
        if (v.empty()) break;
        Chain chain = best_chain(v, tolerance);
        // Ends the search, as the best chain left is too short to count. Otherwise each round
        // takes at least three times away, so the loop finishes.
        if (chain.size() < 3) break;
        // The chain's positions refer to the shortened list and are turned back into positions in
        // the full one.
        for (auto& member : chain) member = remaining[member];
        chains.push_back(std::move(chain));
    }
    std::stable_sort(chains.begin(), chains.end(),
                     [](const Chain& a, const Chain& b) { return a.front() < b.front(); });
    return chains;
}

double grid_score(std::span<const double> times, double span, double tolerance) {
    if (times.empty() || span <= 0) return 0.0;
    const auto chains = tick_chains(times, tolerance);
    double covered = 0.0;
    std::size_t members = 0;
    for (std::size_t k = 0; k < chains.size(); ++k) {
        covered += times[chains[k].back()] - times[chains[k].front()];
        members += chains[k].size();
        if (k == 0) continue;
        const double gap = times[chains[k].front()] - times[chains[k - 1].back()];
        // A pause between chains counts as covered when it is short and close to a whole number of
        // ticks, as if the ticks within it had been missed.
        if (gap <= 2.5 && std::abs(gap - std::round(gap / kTickSecs) * kTickSecs) <= tolerance) covered += gap;
    }
    // Times within a chain's ends that aren't members count here too. Times at 0, 1, 2, 3 and 7.5
    // ticks over a span of 10 ticks score (3 - 0.5) / 10 = 0.25.
    const auto unchained = static_cast<double>(times.size() - members);
    return (unchained * (-kTickSecs) * 0.5 + covered) / span;
}

bool ticks_apart(double dt, double tolerance, long least, long most) {
    const double m = std::round(dt / kTickSecs);
    return m >= static_cast<double>(least) && m <= static_cast<double>(most) &&
           std::abs(dt - kTickSecs * m) <= tolerance;
}

double time_tolerance(std::span<const double> times) {
    if (times.size() < 2) return 0.07;
    const double mean_gap = (times.back() - times.front()) / static_cast<double>(times.size() - 1);
    // Eleven times over one second have a mean gap of 0.1, which gives 0.12; closer times keep the
    // minimum of 0.07.
    return std::max(0.07, 1.2 * mean_gap);
}

}  // namespace tickreel::ticks
