// The footage segments around a window of a snapshot, each with the key its tick edges are cached
// under, and the conversions between a snapshot's timeline and the program's clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "buffer/snapshots.h"

namespace tickreel::ticks {

struct TickSegment {
    std::string run;
    std::string key;  // "seg:{run}/{file}", the file without a leading "{run}_"
    std::filesystem::path path;
    double start = 0;       // timeline seconds
    double dur = 0;         // seconds
    std::int64_t ms = 0;    // clock ms
    bool overlaps = false;  // overlaps the window asked for, not a neighbour added around it
};

// "seg:{run}/{file}", where a saved replay's copy "{run}_{file}" shares its buffer segment's key.
std::string segment_key(const std::string& run, const std::string& file);

// The segments overlapping (from, to) and up to 4 neighbours on each side, and after them the ones
// starting less than `ahead_secs` past `to`; empty when none overlaps.
std::vector<TickSegment> segments_around(const buffer::Snapshot& snapshot, double from, double to,
                                         double ahead_secs = 0);

// Clock milliseconds of x timeline seconds within the unbroken stretch of segments lo..hi (inclusive),
// extrapolated from the chosen segment.
double clip_secs_to_ms(const buffer::Snapshot& snapshot, std::size_t lo, std::size_t hi, double x);
// Timeline seconds of clock ms t within lo..hi; a time in a gap maps to the end of the segment before it.
double ms_to_clip_secs(const buffer::Snapshot& snapshot, std::size_t lo, std::size_t hi, std::int64_t t);

}  // namespace tickreel::ticks
