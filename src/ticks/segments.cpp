/*
 * Picks the footage segments around a window and converts between a snapshot's timeline seconds
 * and clock milliseconds. Both conversions look for the last segment of a stretch that starts at
 * or before the given time, then measure from that segment's own start. Clock to timeline also
 * holds the result inside the segment, while the other direction runs on past its end.
 */
#include "ticks/segments.h"

#include <algorithm>

#include "base/sat.h"

namespace tickreel::ticks {

namespace {

// The highest index in lo+1..hi whose value is at or below x, else lo.
template <typename At>
std::size_t last_at_or_below(std::size_t lo, std::size_t hi, At at) {
    // lo is the fallback and isn't tested, so a time before the stretch still has a segment to
    // measure from.
    std::size_t k = lo;
    for (std::size_t i = lo + 1; i <= hi; ++i) {
        if (at(i)) k = i;
    }
    return k;
}

}  // namespace

std::string segment_key(const std::string& run, const std::string& file) {
    // With run "a", both "a_7.ts" and "7.ts" give "seg:a/7.ts".
    const std::string prefix = run + "_";
    const bool copied = file.starts_with(prefix);
    return "seg:" + run + "/" + (copied ? file.substr(prefix.size()) : file);
}

std::vector<TickSegment> segments_around(const buffer::Snapshot& snapshot, double from, double to, double ahead_secs) {
    const auto overlapping = snapshot.segments_overlapping(from, to);
    if (overlapping.empty()) return {};
    // The indices are unsigned, so 2 − 4 would wrap to a huge number; 2 gives 0 here and 6 gives
    // 2.
    const std::size_t first = overlapping.front() >= 4 ? overlapping.front() - 4 : 0;
    std::size_t last = std::min(overlapping.back() + 4, snapshot.segments.size() - 1);
    while (last + 1 < snapshot.segments.size() && snapshot.t[last + 1] < to + ahead_secs) ++last;
    std::vector<TickSegment> out;
    for (std::size_t i = first; i <= last; ++i) {
        const auto& s = snapshot.segments[i];
        const bool overlaps = std::binary_search(overlapping.begin(), overlapping.end(), i);
        out.push_back({s.run, segment_key(s.run, s.file), s.path(), snapshot.t[i], s.dur, s.pdt, overlaps});
    }
    return out;
}

double clip_secs_to_ms(const buffer::Snapshot& snapshot, std::size_t lo, std::size_t hi, double x) {
    const std::size_t k = lo > hi ? lo : last_at_or_below(lo, hi, [&](std::size_t i) { return snapshot.t[i] <= x; });
    return (x - snapshot.t[k]) * 1000.0 + static_cast<double>(snapshot.segments[k].pdt);
}

double ms_to_clip_secs(const buffer::Snapshot& snapshot, std::size_t lo, std::size_t hi, std::int64_t t) {
    const std::size_t k =
        lo > hi ? lo : last_at_or_below(lo, hi, [&](std::size_t i) { return snapshot.segments[i].pdt <= t; });
    // A segment at 10 s lasting 2 s with pdt 5000 turns t = 8500 into 12, not 13.5, and t = 4000
    // into 10.
    const double offset = static_cast<double>(sat_sub(t, snapshot.segments[k].pdt)) / 1000.0;
    return snapshot.t[k] + std::clamp(offset, 0.0, snapshot.segments[k].dur);
}

}  // namespace tickreel::ticks
