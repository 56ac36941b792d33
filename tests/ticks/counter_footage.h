// Footage with a small tick counter, made by FFmpeg at test time: a plain picture with a drawtext
// number that steps every 18 pictures (0.6 s at 30 fps), cut into HLS segments of 2 s.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ticks/segments.h"

namespace tickreel::ticks::test {

struct CounterFootage {
    bool fmp4 = false;
    int seconds = 20;
    int counter_x = 200;
    int counter_y = 40;
    int font_size = 14;
    bool counter = true;
    int frozen_after_frame = -1;  // the counter stops stepping at this picture
    bool blinker = false;         // a box that blinks every 0.5 s
    std::string size = "480x270";
    bool busy_picture = false;  // moving test patterns around the counter, as a game picture has
};

inline constexpr std::int64_t kFootageStartMs = 1'700'000'000'000;

// Makes the run folder `dir` and gives its segments as the finder sees them, all overlapping.
std::vector<TickSegment> make_counter_footage(const std::filesystem::path& dir, const std::string& run,
                                              const CounterFootage& footage);

// The segments of footage made before in `dir`; empty when there is none.
std::vector<TickSegment> counter_footage_segments(const std::filesystem::path& dir, const std::string& run);

// Gives the run's playlist (made by `make_counter_footage` in buffer/run) the program date-times the
// recorder writes, its footage ending at `end_ms` (Unix ms). Whether the playlist could be rewritten.
bool date_counter_footage(const std::filesystem::path& buffer, const std::string& run, std::int64_t end_ms);

// The segments as a snapshot of the buffer.
buffer::Snapshot snapshot_of(const std::vector<TickSegment>& segments);

}  // namespace tickreel::ticks::test
