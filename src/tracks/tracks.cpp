/*
 * Turns requested track names into bit sets of sources, and picks the recorded streams that add up
 * to a wanted set. A selection is read in two passes, since a mix depends on the other names
 * wherever it stands in the list. The stream choice tries each non-empty subset of the streams it
 * considers and keeps the best ranked one; the cap on streams holds that to 255 subsets.
 */
#include "tracks/tracks.h"

#include <algorithm>
#include <array>
#include <bit>
#include <tuple>

namespace tickreel::tracks {
namespace {

constexpr std::size_t kMaxStreams = 8;

// The ranking of an allowed subset; a larger tuple is better.
auto rank(bool exact, AudioSources sources, std::size_t count) {
    // Tuples compare from left to right, so with 7 wanted the game alone (false, true, 1) beats
    // discord and mic (false, false, 2). The count is negated to let fewer streams rank higher.
    return std::tuple{exact, (sources & kGame) != 0, std::popcount(static_cast<unsigned>(sources)),
                      -static_cast<int>(count)};
}

}  // namespace

std::optional<AudioSources> source_bit(std::string_view name) {
    for (const SourceRow& row : kSources) {
        if (row.name == name) {
            return row.bit;
        }
    }
    return std::nullopt;
}

std::optional<AudioSources> next_track_choice(std::string_view name, AudioSources mixed) {
    if (name == "mix") {
        return mixed;
    }
    return source_bit(name);
}

std::optional<std::vector<AudioSources>> parse_selection(std::span<const std::string> names) {
    AudioSources mixed = 0;
    // The names "mix", "game", "mic" collect 5 here, and the second loop then gives 5, 1, 4.
    for (const std::string& name : names) {
        if (name == "mix") {
            continue;
        }
        const auto bit = source_bit(name);
        if (!bit) {
            return std::nullopt;
        }
        mixed |= *bit;
    }
    std::vector<AudioSources> sets;
    sets.reserve(names.size());
    for (const std::string& name : names) {
        const auto set = next_track_choice(name, mixed);
        // A lone "mix" has nothing to mix and comes back as 0, which fails the whole selection.
        if (!set || *set == 0) {
            return std::nullopt;
        }
        sets.push_back(*set);
    }
    return sets;
}

std::string describe_sources(AudioSources set) {
    std::string out;
    for (const SourceRow& row : kSources) {
        if ((set & row.bit) != 0) {
            if (!out.empty()) {
                out += " + ";
            }
            out += row.label;
        }
    }
    return out;
}

std::vector<std::string> track_labels(std::span<const std::string> stream_names) {
    std::vector<std::string> labels;
    if (auto sets = parse_selection(stream_names)) {
        for (auto set : *sets) labels.push_back(describe_sources(set));
    }
    return labels;
}

StreamChoice choose_streams(std::span<const AudioSources> streams, AudioSources wanted) {
    const std::size_t n = std::min(streams.size(), kMaxStreams);
    std::optional<std::uint32_t> best;
    AudioSources best_union = 0;
    for (std::uint32_t subset = 1; subset < (1u << n); ++subset) {
        AudioSources sources = 0;
        bool allowed = true;
        for (std::size_t i = 0; i < n && allowed; ++i) {
            if ((subset & (1u << i)) == 0) {
                continue;
            }
            const AudioSources s = streams[i];
            // Streams 1, 4 and 5 with 5 wanted: the first two together are allowed, the first and
            // third together repeat the game, and the third alone wins by using one stream.
            allowed = (s & sources) == 0 && (s & ~wanted) == 0;
            sources |= s;
        }
        if (!allowed) {
            continue;
        }
        const auto count = static_cast<std::size_t>(std::popcount(subset));
        // The strict comparison keeps the earlier subset on a tie, so of two equal streams the
        // lower index is chosen.
        if (!best || rank(sources == wanted, sources, count) >
                         rank(best_union == wanted, best_union, static_cast<std::size_t>(std::popcount(*best)))) {
            best = subset;
            best_union = sources;
        }
    }
    StreamChoice choice;
    if (best) {
        for (std::size_t i = 0; i < n; ++i) {
            if ((*best & (1u << i)) != 0) {
                choice.streams.push_back(i);
            }
        }
        choice.sources = best_union;
    }
    return choice;
}

}  // namespace tickreel::tracks
