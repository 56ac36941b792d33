// What tick finding remembers of a recording run: from which moment the counter is where, when it
// stopped changing, and where it was looked for in vain; and the run's tickbutton.json on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "ticks/region.h"
#include "ticks/segments.h"

namespace tickreel::ticks {

// From `time` (clock ms) on, the counter is in `region`; no region marks where it stopped changing.
struct Piece {
    std::int64_t time = 0;
    std::optional<Region> region;
    bool operator==(const Piece&) const = default;
};

// A stretch of clock ms where the counter was looked for and not found.
struct Tried {
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool operator==(const Tried&) const = default;
};

struct RunCal {
    std::optional<Region> region;  // the region most recently found or loaded
    std::vector<Piece> pieces;     // ascending by time
    std::vector<Tried> tried;      // in order of addition

    // The object {region, pieces, tried} or the array [region, pieces, tried]; none when any part breaks
    // its rule.
    static std::optional<RunCal> from_value(const nlohmann::json& value);
    nlohmann::json to_value() const;

    // The region of the piece in effect at t: the last at or before t, else the first.
    std::optional<Region> region_at(std::int64_t t) const;
    // The region at the window's start, else at its middle.
    std::optional<Region> calibration_region(std::int64_t start, std::int64_t middle) const;
    // False inside a tried stretch, and while 5 or more tried stretches ended less than 60 s before.
    bool may_search(std::int64_t middle) const;
    // Where the counter stopped changing within [from, to]: `from` itself when it had stopped already.
    std::optional<std::int64_t> stop_within(std::int64_t from, std::int64_t to) const;
    void add_stop(std::int64_t time);
    void add_tried(std::int64_t from, std::int64_t to);
};

// A search over [from, to] found the counter in `region`: that stretch's pieces give way to it.
void replace_span(RunCal& record, std::int64_t from, std::int64_t to, Region region);

// "run:{run}", the tick cache key of a run's record.
std::string run_key(const std::string& run);

// Where the segment's run keeps its tickbutton.json: in its buffer run folder, else beside the segment
// as "{run}_tickbutton.json" when it lies in the saved replays; none otherwise.
std::optional<std::filesystem::path> tickbutton_path(const std::filesystem::path& buffer_dir,
                                                     const std::filesystem::path& kept_dir, const TickSegment& segment);
// The file's region when it reads as one with a width and height; none otherwise, quietly.
std::optional<Region> read_tickbutton(const std::filesystem::path& path);
// Writes {"x":…,"y":…,"w":…,"h":…} in place; a failure is ignored.
void write_tickbutton(const std::filesystem::path& path, const Region& region);

}  // namespace tickreel::ticks
