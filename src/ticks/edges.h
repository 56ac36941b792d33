// Tick edges over recorded runs: per run, the counter's place is taken from what is remembered or
// searched for, the segments not yet measured are measured, and the edges of the asked stretch are
// gathered, cut where the counter stopped changing.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "ticks/cache.h"
#include "ticks/passes.h"
#include "ticks/region.h"
#include "ticks/segments.h"

namespace tickreel::ticks {

struct TickSpan {
    double from = 0;
    double to = 0;
    bool calibrated = false;  // measured with a found counter; its edges are in the result
    bool operator==(const TickSpan&) const = default;
};

struct TickEdges {
    std::optional<Region> region;  // the counter's region where the middle of the range was measured
    std::vector<double> edges;     // timeline seconds within the range, ascending, no repeats
    std::vector<TickSpan> spans;   // the parts of the range on the runs' footage
};

struct FoundEdges {
    TickEdges edges;
    bool searched = false;  // a counter search ran
};

// What the finder reads besides the footage.
struct Finder {
    TickState& ticks;
    PassSettings settings;
    std::filesystem::path buffer_dir;
    std::filesystem::path kept_dir;
    // True for a file in a friend's saved replay, whose footage is never measured.
    std::function<bool(const std::filesystem::path&)> is_entry_folder;
    // When the window needs measuring, the run's segments given after its last one that start less than
    // this many seconds past that one's end are measured in the same pass.
    double read_ahead_secs = 0;
    // The read-ahead instead when the first segment to measure follows one measured before: the footage is
    // being walked forward, and the next windows will be asked for too.
    double walking_read_ahead_secs = 0;
};

// How far the tick-edges route measures past the window it was asked for. The viewer walks the footage
// window by window as the playhead moves on, and every FFmpeg start costs about what decoding a few
// seconds of footage does, so one pass serves the next two windows too.
inline constexpr double kReadAheadSecs = 40.0;
// How far it measures once the walk goes on past what was measured: a pass for every six windows keeps
// FFmpeg's starts and lead-ins to a few percent of the decoding.
inline constexpr double kWalkingReadAheadSecs = 120.0;

// The tick edges of [from, to] (timeline seconds, from ≤ to) over `segments` (timeline order). FFmpeg
// passes run only while `slot` holds the permit, which it takes when first needed and keeps for the caller.
FoundEdges find_tick_edges(const Finder& finder, std::span<const TickSegment> segments, PermitSlot& slot, double from,
                           double to);

}  // namespace tickreel::ticks
