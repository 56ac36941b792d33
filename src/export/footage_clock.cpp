/*
 * Maps a place in the footage to wall-clock time through the segment that holds it, and turns the
 * wanted track names into stream positions.
 */
#include "export/footage_clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/sat.h"

namespace tickreel::export_ {

namespace {

std::int64_t saturating_ms(double ms) {
    if (std::isnan(ms)) return 0;
    // As a double this constant is 2^63, one past the largest int64, so equality must saturate
    // too; casting it would be undefined.
    if (ms >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (ms <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

}  // namespace

std::int64_t footage_secs_to_ms(std::span<const ExportSegment> segments, double position, double offset) {
    const double at = position + offset;
    const ExportSegment* holder = &segments.front();
    for (const auto& segment : segments) {
        // The last segment starting at or before the position wins, so segments must be in
        // ascending order; a position in a gap is measured from the segment before it.
        if (segment.start <= at) holder = &segment;
    }
    return sat_add(saturating_ms((at - holder->start) * 1000), holder->wall_start_ms);
}

TrackChoice pick_audio_tracks(std::span<const std::string> tracks,
                              const std::optional<std::vector<std::string>>& wanted) {
    if (tracks.empty()) return TrackChoice::none();
    const std::size_t first_candidate = tracks.size() >= 2 ? 1 : 0;
    std::vector<std::size_t> chosen;
    for (std::size_t i = first_candidate; i < tracks.size(); ++i) {
        if (!wanted || std::find(wanted->begin(), wanted->end(), tracks[i]) != wanted->end()) chosen.push_back(i);
    }
    const std::size_t candidates = tracks.size() - first_candidate;
    if (chosen.empty()) return TrackChoice::none();
    // Naming every candidate equals naming none, and a lone track gives all, not one.
    if (chosen.size() == candidates) return TrackChoice::all();
    if (chosen.size() == 1) return TrackChoice::one(chosen.front());
    return TrackChoice::several(std::move(chosen));
}

}  // namespace tickreel::export_
