/*
 * Turns a series of per-picture values into edges, which are short jumps with company on the tick
 * grid. detect_edges takes the median as the resting level, cuts the series into bursts above it,
 * drops long and weak ones, and keeps a burst that has another one to three ticks away. Partners
 * are counted before near neighbours are merged, so a burst that loses a merge still counts for
 * the others. change_count and cell_means stand apart from that path and reduce pictures to
 * numbers; nothing is remembered between calls except the grid the caller holds.
 */
#include "ticks/detector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "ticks/chains.h"

namespace tickreel::ticks {

namespace {

constexpr double kLongestBurstSecs = 0.12;
constexpr float kLeastEnergy = 3.0f;
constexpr double kMergeSecs = 0.35;

struct Candidate {
    std::size_t picture = 0;
    float energy = 0;
    bool keyframe = false;
};

struct Burst {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Both ends are cut to the mask's length, so a burst past a short mask touches no keyframe.
bool touches_keyframe(std::span<const std::uint8_t> keyframes, Burst burst) {
    const std::size_t k = keyframes.size();
    for (std::size_t i = std::min(burst.begin, k); i < std::min(burst.end, k); ++i) {
        if (keyframes[i]) return true;
    }
    return false;
}

// Energy is the burst's summed excess over the base, and the change is placed where 60% of it is
// reached. With base 1 and values 2, 5, 3 the excesses are 1, 4, 2, the goal is 4.2, and the
// second picture is chosen at a running sum of 5.
std::optional<Candidate> examine_burst(std::span<const float> values, std::span<const std::uint8_t> keyframes,
                                       float base, Burst burst) {
    float energy = 0.0f;
    for (std::size_t k = burst.begin; k < burst.end; ++k) energy += values[k] - base;
    const float reach = 0.6f * energy;
    float running = 0.0f;
    for (std::size_t k = burst.begin; k < burst.end; ++k) {
        running += values[k] - base;
        if (running >= reach) {
            if (!(energy >= kLeastEnergy)) return std::nullopt;
            return Candidate{k, energy, touches_keyframe(keyframes, burst)};
        }
    }
    // Only a sum that became NaN gets here, since it compares false with everything.
    return std::nullopt;
}

std::vector<Candidate> burst_candidates(std::span<const float> values, std::span<const double> times,
                                        std::span<const std::uint8_t> keyframes, float base) {
    std::vector<Candidate> out;
    const std::size_t n = values.size();
    std::size_t i = 0;
    while (i < n) {
        if (values[i] <= base) {
            ++i;
            continue;
        }
        // The negated test below keeps a NaN inside the burst, in line with the test above, so
        // each picture is either quiet or in exactly one burst.
        std::size_t j = i + 1;
        while (j < n && !(values[j] <= base)) ++j;
        // The length runs from the first to the last picture, so a burst of one picture lasts 0 s
        // and passes.
        if (times[j - 1] - times[i] <= kLongestBurstSecs) {
            if (auto c = examine_burst(values, keyframes, base, {i, j})) out.push_back(*c);
        }
        i = j;
    }
    return out;
}

// Keyframes bring jumps of their own, so they must reach half the plain bursts' median energy and
// others a quarter. Plain energies 8, 20 and 40 have the median 20: plain bursts need 5, keyframe
// bursts 10. Without plain bursts the median is 0 and the keyframe ones all stay.
std::vector<Candidate> passing_energy(std::vector<Candidate> candidates) {
    std::vector<float> plain;
    for (const auto& c : candidates) {
        if (!c.keyframe) plain.push_back(c.energy);
    }
    const float q = median(plain);
    std::erase_if(candidates, [q](const Candidate& c) { return !(c.energy >= (c.keyframe ? q / 2 : q / 4)); });
    return candidates;
}

// Starting at one tick keeps two pieces of the same change from being partners. With a tolerance
// of 0.07 s, bursts at 10.0, 10.6 and 11.9 s give the first two one partner each and the last
// none, as 1.3 and 1.9 s are both 0.1 s off the grid.
std::size_t partner_count(const std::vector<Candidate>& passed, std::size_t x, std::span<const double> times,
                          double tolerance) {
    std::size_t count = 0;
    for (std::size_t y = 0; y < passed.size(); ++y) {
        if (y != x && ticks_apart(std::abs(times[passed[y].picture] - times[passed[x].picture]), tolerance, 1, 3)) {
            ++count;
        }
    }
    return count;
}

}  // namespace

std::uint32_t change_count(std::span<const std::uint8_t> previous, std::span<const std::uint8_t> current) {
    const std::size_t n = std::min(previous.size(), current.size());
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        count += std::abs(int(previous[i]) - int(current[i])) > 24 ? 1u : 0u;
    }
    return count;
}

void cell_means(CellGrid& grid, std::vector<float>& out, std::span<const std::uint8_t> picture, std::uint32_t width,
                std::uint32_t height) {
    // Must come before the division by the width below.
    if (width == 0) return;
    if (grid.width == 0 && grid.height == 0) grid = {width, height};
    if (grid.width != width || grid.height != height) return;
    const std::uint32_t columns = grid.columns();
    const std::uint32_t rows = grid.rows();
    // Bounded by the bytes at hand, so a picture shorter than its stated height isn't read past
    // its end.
    const std::size_t whole_rows = std::min<std::size_t>(height, picture.size() / width);
    std::vector<std::uint32_t> sums(std::size_t{columns} * rows, 0);
    for (std::size_t y = 0; y < whole_rows; ++y) {
        const std::uint8_t* row = picture.data() + y * width;
        std::uint32_t* cell_row = sums.data() + (y / 8) * columns;
        for (std::uint32_t x = 0; x < width; ++x) cell_row[x / 8] += row[x];
    }
    for (std::uint32_t r = 0; r < rows; ++r) {
        // In a picture 20 wide and 10 high the last cell is 4 by 2, so its sum is divided by 8
        // instead of 64.
        const std::uint32_t cell_h = std::min(8u, height - 8 * r);
        for (std::uint32_t c = 0; c < columns; ++c) {
            const std::uint32_t cell_w = std::min(8u, width - 8 * c);
            out.push_back(static_cast<float>(sums[std::size_t{r} * columns + c]) / static_cast<float>(cell_w * cell_h));
        }
    }
}

Detection detect_edges(std::span<const float> values, std::span<const double> times,
                       std::span<const std::uint8_t> keyframes) {
    const std::size_t n = std::min(values.size(), times.size());
    values = values.first(n);
    times = times.first(n);
    // A copy, because median reorders its input and the bursts need the series in time order.
    std::vector<float> sorted(values.begin(), values.end());
    const float base = median(sorted);
    const auto passed = passing_energy(burst_candidates(values, times, keyframes, base));
    const double tolerance = time_tolerance(times);

    struct Edge {
        Candidate candidate;
        std::size_t partners = 0;
    };
    std::vector<Edge> edges;
    Detection out;
    for (std::size_t x = 0; x < passed.size(); ++x) {
        const Edge next{passed[x], partner_count(passed, x, times, tolerance)};
        if (next.partners == 0) {
            out.spares.push_back({next.candidate.picture, next.candidate.energy});
        } else if (!edges.empty() &&
                   times[next.candidate.picture] - times[edges.back().candidate.picture] < kMergeSecs) {
            // Two edges less than 0.35 s apart can't both be ticks. More partners win, then more
            // energy, and on a full tie the earlier one stays. The next edge is compared with the
            // winner's time.
            const Edge& last = edges.back();
            if (next.partners > last.partners ||
                (next.partners == last.partners && next.candidate.energy > last.candidate.energy)) {
                edges.back() = next;
            }
        } else {
            edges.push_back(next);
        }
    }
    for (const auto& e : edges) out.edges.push_back(e.candidate.picture);
    return out;
}

}  // namespace tickreel::ticks
