/*
 * Builds snapshots and answers which of their segments a time window touches. build fixes the
 * offsets in `t`, index for index with `segments`, and the queries rely on the two lists having
 * equal length. segment_keys_between turns the indices from segments_overlapping into keys.
 */
#include "buffer/snapshots.h"

#include <limits>

namespace tickreel::buffer {

Snapshot Snapshot::build(std::uint64_t id, std::vector<SnapshotSegment> segments) {
    std::vector<double> t;
    t.reserve(segments.size());
    double sum = 0.0;
    for (const SnapshotSegment& s : segments) {
        // Pushed before adding, so durations 2, 2, 3 give offsets 0, 2, 4 and a length of 7.
        t.push_back(sum);
        sum += s.dur;
    }
    return {.id = id, .segments = std::move(segments), .t = std::move(t)};
}

Snapshot Snapshot::numbered(std::uint64_t other_id) const {
    Snapshot copy = *this;
    copy.id = other_id;
    return copy;
}

std::vector<std::size_t> Snapshot::segments_overlapping(double from, double to) const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // Both comparisons are strict: with offsets 0, 2, 4 the window 2 to 4 picks just index 1,
        // not the neighbours that touch its edges.
        if (t[i] < to && t[i] + segments[i].dur > from) out.push_back(i);
    }
    return out;
}

std::vector<std::size_t> Snapshot::run_segments_overlapping(double from, double to) const {
    std::size_t i = 0;
    while (i < segments.size() && !(t[i] + segments[i].dur > from)) ++i;
    if (i == segments.size() || !(t[i] < to)) return {};
    std::vector<std::size_t> out{i};
    for (std::size_t j = i + 1; j < segments.size() && t[j] < to && segments[j].run == segments[i].run; ++j) {
        out.push_back(j);
    }
    return out;
}

std::optional<SegmentKeys> Snapshot::segment_keys_between(std::optional<double> from, std::optional<double> to) const {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // A missing bound becomes an infinity, which every finite offset passes.
    auto indices = segments_overlapping(from.value_or(-inf), to.value_or(inf));
    if (indices.empty()) return std::nullopt;
    SegmentKeys keys;
    for (std::size_t i : indices) keys.in_range.insert(key_of(segments[i]));
    if (!to) {
        keys.all.emplace();
        for (const SnapshotSegment& s : segments) keys.all->insert(key_of(s));
    }
    return keys;
}

double Snapshot::length_secs() const {
    if (segments.empty()) return 0.0;
    return t.back() + segments.back().dur;
}

}  // namespace tickreel::buffer
