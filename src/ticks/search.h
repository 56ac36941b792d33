// Finding where the tick counter is drawn: a difference pass over the whole picture at a quarter size
// shows which 32 × 32 blocks change in a 0.6 s rhythm; a crop pass at full size around the best of them
// finds the counter's own pixels and confirms the rhythm on them alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "ticks/detector.h"
#include "ticks/frame_pass.h"
#include "ticks/passes.h"
#include "ticks/region.h"
#include "ticks/segments.h"

namespace tickreel::ticks {

// The area around the best rhythmic cells, in source pixels.
using CropArea = Region;

struct Candidate {
    CropArea area;
    std::vector<double> chained_times;  // the change times in tick chains of the group's best cell
};

// One cell's values over the first `count` pictures of the table.
std::vector<float> cell_series(std::span<const float> table, std::size_t cell, std::size_t count, std::size_t stride);

// The bytes of rows top..bottom−1 and columns left..right−1 of a grey picture `width` pixels wide.
std::vector<std::uint8_t> crop_bytes(std::span<const std::uint8_t> picture, std::size_t width, std::size_t left,
                                     std::size_t right, std::size_t top, std::size_t bottom);

// The first analysis: the crop area around the small group of cells that best keeps the tick rhythm, from
// the difference pass's cell table; none when no group does.
std::optional<Candidate> choose_crop_area(std::span<const float> table, const CellGrid& grid,
                                          std::span<const PictureTime> pictures);

// The second analysis: the counter's region in source pixels (even numbers, with a margin), from the
// crop pass's pictures laid one after the other; none when its pixels don't keep the rhythm.
std::optional<Region> counter_region(std::span<const std::uint8_t> crops, const Candidate& candidate,
                                     const CellGrid& grid, std::span<const PictureTime> pictures);

// Runs both passes over the segments: the region, none when no counter is there, or the pass's failure.
Result<std::optional<Region>> find_tick_counter(const PassSettings& settings, std::span<const TickSegment> segments);

}  // namespace tickreel::ticks
