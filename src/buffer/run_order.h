// The order in which runs were recorded, and where the footage of each lies on the program clock once a
// set-back system clock has stamped a later run before an earlier one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tickreel::buffer {

// Whether run `a` was recorded before run `b`. The recorder names each run after the time it starts and
// never smaller than a run already there, so a run's number tells its place even when the clock went back.
bool recorded_before(std::string_view a, std::string_view b);

struct RecordedBefore {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return recorded_before(a, b); }
};

// The name for a run started at `now_ms` in `buffer_dir`: the time, unless a run there was named later (the
// clock was set back since), then just past the newest; never the name of a folder already there.
std::string next_run_name(const std::filesystem::path& buffer_dir, std::int64_t now_ms);

// Where a run's segments lie by FFmpeg's stamps: the first one's start and the last one's end.
struct RunSpan {
    std::int64_t first = 0;
    std::int64_t end = 0;
};

using RunSpans = std::map<std::string, RunSpan, RecordedBefore>;

// Overlaps this small are left where the stamps put them: FFmpeg counts a long run's end from segment
// lengths, which may drift past the next run's start by a little, and moving a whole run for that would
// move its events away from its footage.
inline constexpr std::int64_t kRunOverlapSlackMs = 10'000;

// How far each run moves back (negative ms; runs that stay are left out) so that it ends where the runs
// recorded after it begin, when they begin before it ends: the newest recorded footage keeps its stamps
// and is the buffer's end.
std::unordered_map<std::string, std::int64_t> run_shifts(const RunSpans& spans);

}  // namespace tickreel::buffer
