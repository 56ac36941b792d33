// Turning a per-picture series of change values into the pictures at which the tick counter changed,
// keeping only changes on the 0.6 s grid of other changes; and the two picture measures that feed it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tickreel::ticks {

// The positions, over the shorter picture, where the grey levels differ by more than 24.
std::uint32_t change_count(std::span<const std::uint8_t> previous, std::span<const std::uint8_t> current);

// The picture size the cell means were fixed to by the first picture; (0, 0) before it.
struct CellGrid {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t columns() const { return (width + 7) / 8; }
    std::uint32_t rows() const { return (height + 7) / 8; }
};

// Appends the mean grey level of each 8 × 8 cell of the picture (rows of `width` bytes), row of cells by
// row of cells; an edge cell divides by its own pixel count. A picture of another size than the first
// adds nothing.
void cell_means(CellGrid& grid, std::vector<float>& out, std::span<const std::uint8_t> picture, std::uint32_t width,
                std::uint32_t height);

struct Spare {
    std::size_t picture = 0;
    float energy = 0;
};

struct Detection {
    std::vector<std::size_t> edges;  // pictures at which the counter changed
    std::vector<Spare> spares;       // short changes that had no partner on the tick grid
};

// The detector over the first min(values, times) pictures; pictures beyond `keyframes` are no keyframes.
Detection detect_edges(std::span<const float> values, std::span<const double> times,
                       std::span<const std::uint8_t> keyframes);

}  // namespace tickreel::ticks
