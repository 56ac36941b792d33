/*
 * Finds where the tick counter sits in the picture by looking for changes that keep to the tick
 * grid. find_tick_counter runs two passes over the same segments. The first reduces the difference
 * between pictures to one value per cell, and choose_crop_area picks the small group of cells with
 * the best grid score. The second decodes only that area, and counter_region narrows it to the
 * pixels that change with the ticks, then scores the result again before accepting it. The cells'
 * chained change times link the two passes, which works because both count time on the same joined
 * footage.
 */
#include "ticks/search.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ticks/chains.h"

namespace tickreel::ticks {

namespace {

// counter_pixels compares with the same number written out, so a change here needs one there to
// keep both passes agreeing on what a changed pixel is.
constexpr int kChangeThreshold = 24;
constexpr int kScale = 4;
constexpr std::uint64_t kCellPixels = 32;
constexpr double kLeastScore = 0.6;
constexpr int kWidestGroup = 4;

struct CellResult {
    double score = 0;
    std::vector<double> chained;
};

// The bounds are inclusive cell positions; `best` is the index of the group's highest-scoring
// cell.
struct Group {
    std::size_t min_col, min_row, max_col, max_row;
    std::size_t best;
};

std::vector<double> times_of(std::span<const PictureTime> pictures) {
    std::vector<double> out;
    for (const auto& p : pictures) out.push_back(p.time);
    return out;
}

std::vector<std::uint8_t> keyframes_of(std::span<const PictureTime> pictures) {
    std::vector<std::uint8_t> out;
    for (const auto& p : pictures) out.push_back(p.keyframe ? 1 : 0);
    return out;
}

std::vector<double> chained_times(std::span<const double> times, double tolerance) {
    std::vector<double> out;
    for (const auto& chain : tick_chains(times, tolerance)) {
        for (auto i : chain) out.push_back(times[i]);
    }
    // Chains come one after another, so their times are sorted together. strong_order orders every
    // double, which std::sort needs from its comparison.
    std::sort(out.begin(), out.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
    return out;
}

// Per cell: its score and chained change times over the first m pictures.
std::vector<CellResult> score_cells(std::span<const float> table, std::size_t cells,
                                    std::span<const PictureTime> pictures) {
    // At least two pictures are needed: the tolerance divides by m − 1. choose_crop_area checks
    // this.
    const std::size_t m = pictures.size();
    std::vector<std::vector<float>> series(cells);
    std::vector<float> floors(cells);
    std::vector<std::size_t> quiet;
    for (std::size_t c = 0; c < cells; ++c) {
        series[c] = cell_series(table, c, m, cells);
        // median gets a copy, so the series keeps its picture order whatever median does to its
        // argument.
        auto copy = series[c];
        floors[c] = median(copy);
        // A median of 0 marks a cell that is still in at least about half of the pictures. These
        // cells serve as the reference for changes of the whole picture.
        if (floors[c] == 0.0f) quiet.push_back(c);
    }
    std::vector<float> baselines(m, 0.0f);
    for (std::size_t f = 0; f < m; ++f) {
        std::vector<float> quiet_values;
        for (auto c : quiet) quiet_values.push_back(series[c][f]);
        // A change that covers the whole picture, such as a scene cut, shows in the quiet cells
        // too and raises this baseline, while a change in a few cells hardly moves a median.
        baselines[f] = median(quiet_values);
    }
    const auto times = times_of(pictures);
    const auto keyframes = keyframes_of(pictures);
    const double span = times.back() - times.front();
    // 1.2 mean picture gaps, but at least 0.07 s. 101 pictures over 10 s lie 0.1 s apart and give
    // 0.12; at 30 pictures a second the 0.07 applies.
    const double tolerance = std::max(0.07, 1.2 * span / static_cast<double>(m - 1));
    std::vector<CellResult> out(cells);
    for (std::size_t c = 0; c < cells; ++c) {
        std::vector<double> changes;
        std::size_t next = 0;
        // next_edge_frame carries the position on through `next`; the loop ends when it finds no
        // further edge.
        while (auto i = next_edge_frame({series[c], keyframes, baselines, floors[c]}, next))
            changes.push_back(times[*i]);
        out[c] = {grid_score(changes, span, tolerance), chained_times(changes, tolerance)};
    }
    return out;
}

// Flood fill over the cells scoring at least kLeastScore, with diagonal neighbours counted as
// touching. Every such cell ends up in exactly one group.
std::vector<Group> candidate_groups(const std::vector<CellResult>& cells, std::size_t columns, std::size_t rows) {
    const auto candidate = [&](std::size_t c) { return cells[c].score >= kLeastScore; };
    std::vector<bool> taken(cells.size(), false);
    std::vector<Group> groups;
    for (std::size_t start = 0; start < cells.size(); ++start) {
        if (!candidate(start) || taken[start]) continue;
        Group group{start % columns, start / columns, start % columns, start / columns, start};
        std::vector<std::size_t> stack{start};
        // Marked when pushed, not when popped, so that a cell reached from several neighbours is
        // stacked once.
        taken[start] = true;
        while (!stack.empty()) {
            const std::size_t c = stack.back();
            stack.pop_back();
            const std::size_t col = c % columns;
            const std::size_t row = c / columns;
            group.min_col = std::min(group.min_col, col);
            group.max_col = std::max(group.max_col, col);
            group.min_row = std::min(group.min_row, row);
            group.max_row = std::max(group.max_row, row);
            if (cells[c].score > cells[group.best].score) group.best = c;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const auto nc = static_cast<std::ptrdiff_t>(col) + dx;
                    const auto nr = static_cast<std::ptrdiff_t>(row) + dy;
                    // Columns are checked before the index is formed, as it would wrap to another
                    // row: with 10 columns, the left neighbour of cell 20 would be cell 19, at the
                    // far end of the row above. Signed numbers let −1 show up as such.
                    if ((dx == 0 && dy == 0) || nc < 0 || nr < 0 || nc >= static_cast<std::ptrdiff_t>(columns) ||
                        nr >= static_cast<std::ptrdiff_t>(rows)) {
                        continue;
                    }
                    const auto n = static_cast<std::size_t>(nr) * columns + static_cast<std::size_t>(nc);
                    if (candidate(n) && !taken[n]) {
                        taken[n] = true;
                        stack.push_back(n);
                    }
                }
            }
        }
        groups.push_back(group);
    }
    return groups;
}

std::uint64_t even_below(std::uint64_t v) { return v & ~std::uint64_t{1}; }
std::uint64_t even_above(std::uint64_t v) { return v + (v & 1); }

// Bounds are inclusive, so the width is max_x − min_x + 1.
struct Box {
    std::size_t min_x, min_y, max_x, max_y;
};

// The crop's pixels that change around the counter's edges at least twice as often as elsewhere.
std::optional<Box> counter_pixels(std::span<const std::uint8_t> crops, std::size_t n, std::size_t w, std::size_t h,
                                  const std::vector<std::size_t>& edge_pictures,
                                  std::span<const std::uint8_t> keyframes) {
    const std::size_t size = w * h;
    const auto picture = [&](std::size_t k) { return crops.data() + k * size; };
    // Compares picture k with the one before it, so k must be at least 1.
    const auto changed = [&](std::size_t k, std::size_t p) {
        return std::abs(int(picture(k - 1)[p]) - int(picture(k)[p])) > 24;
    };
    std::vector<std::uint32_t> edge_count(size, 0);
    std::vector<std::uint32_t> other_count(size, 0);
    for (auto e : edge_pictures) {
        // An edge may show one picture early or late, so its neighbours are looked at too, clipped
        // to pictures that have a predecessor.
        const std::size_t lo = std::max<std::size_t>(1, e - 1);
        const std::size_t hi = std::min(n - 1, e + 1);
        for (std::size_t p = 0; p < size; ++p) {
            for (std::size_t k = lo; k <= hi; ++k) {
                if (changed(k, p)) {
                    ++edge_count[p];
                    // A pixel counts once per edge however often it changes in the window, so
                    // edge_count never exceeds the number of edges.
                    break;
                }
            }
        }
    }
    for (std::size_t k = 1; k < n; ++k) {
        const bool near_edge = std::any_of(edge_pictures.begin(), edge_pictures.end(),
                                           [k](std::size_t e) { return (k > e ? k - e : e - k) <= 1; });
        // Keyframes are left out because coding a picture afresh can alter pixels where nothing
        // moved.
        if ((k < keyframes.size() && keyframes[k]) || near_edge) continue;
        for (std::size_t p = 0; p < size; ++p) other_count[p] += changed(k, p) ? 1 : 0;
    }
    // A pixel must change at a quarter of the edges and at no fewer than 2: 20 edges ask for 5, 7
    // edges for 2. Without edges no pixel qualifies and there is no box.
    const std::uint32_t least = std::max<std::uint32_t>(2, static_cast<std::uint32_t>(edge_pictures.size() / 4));
    std::optional<Box> box;
    for (std::size_t p = 0; p < size; ++p) {
        // With 12 edge changes, 6 changes elsewhere still pass and 7 don't.
        if (edge_count[p] < least || edge_count[p] < 2 * other_count[p]) continue;
        const std::size_t x = p % w;
        const std::size_t y = p / w;
        if (!box) box = Box{x, y, x, y};
        box->min_x = std::min(box->min_x, x);
        box->max_x = std::max(box->max_x, x);
        box->min_y = std::min(box->min_y, y);
        box->max_y = std::max(box->max_y, y);
    }
    return box;
}

}  // namespace

// Reads one column of a table that holds `stride` values per picture. The series comes out shorter
// than `count` when the table ends early.
std::vector<float> cell_series(std::span<const float> table, std::size_t cell, std::size_t count, std::size_t stride) {
    std::vector<float> out;
    for (std::size_t f = 0; f < count && f * stride + cell < table.size(); ++f) out.push_back(table[f * stride + cell]);
    return out;
}

std::vector<std::uint8_t> crop_bytes(std::span<const std::uint8_t> picture, std::size_t width, std::size_t left,
                                     std::size_t right, std::size_t top, std::size_t bottom) {
    std::vector<std::uint8_t> out;
    for (std::size_t y = top; y < bottom; ++y) {
        const std::size_t row = y * width;
        // Stops at the first row that doesn't fit whole, so a short picture gives fewer rows
        // instead of a read past its end. `right` and `bottom` are exclusive.
        if (row + right > picture.size()) break;
        out.insert(out.end(), picture.begin() + static_cast<std::ptrdiff_t>(row + left),
                   picture.begin() + static_cast<std::ptrdiff_t>(row + right));
    }
    return out;
}

std::optional<Candidate> choose_crop_area(std::span<const float> table, const CellGrid& grid,
                                          std::span<const PictureTime> pictures) {
    const std::size_t columns = grid.columns();
    const std::size_t rows = grid.rows();
    const std::size_t cells = columns * rows;
    // Only pictures with both a time and a full table row count. The max avoids a division by zero
    // when no picture arrived and the grid is empty.
    const std::size_t m = std::min(pictures.size(), table.size() / std::max<std::size_t>(cells, 1));
    if (m < 2 || cells == 0) return std::nullopt;
    const auto results = score_cells(table, cells, pictures.first(m));
    std::optional<Group> winner;
    for (const auto& g : candidate_groups(results, columns, rows)) {
        // Bounds are inclusive, so a difference of 4 means five cells; groups of up to four cells
        // each way stay.
        if (g.max_col - g.min_col >= kWidestGroup || g.max_row - g.min_row >= kWidestGroup) continue;
        if (!winner || results[g.best].score > results[winner->best].score) winner = g;
    }
    if (!winner) return std::nullopt;
    const std::uint64_t source_w = std::uint64_t{grid.width} * kScale;
    const std::uint64_t source_h = std::uint64_t{grid.height} * kScale;
    // Adds 8 pixels around the cells; the 40 below is one cell of 32 plus that margin. Columns 5
    // to 6 give 152 to 232, a width of 80. The comparison keeps the unsigned subtraction from
    // wrapping at the picture's edge.
    const std::uint64_t x0 = kCellPixels * winner->min_col >= 8 ? kCellPixels * winner->min_col - 8 : 0;
    const std::uint64_t y0 = kCellPixels * winner->min_row >= 8 ? kCellPixels * winner->min_row - 8 : 0;
    const std::uint64_t x1 = std::min(source_w, kCellPixels * winner->max_col + 40);
    const std::uint64_t y1 = std::min(source_h, kCellPixels * winner->max_row + 40);
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    return Candidate{{x0, y0, x1 - x0, y1 - y0}, results[winner->best].chained};
}

std::optional<Region> counter_region(std::span<const std::uint8_t> crops, const Candidate& candidate,
                                     const CellGrid& grid, std::span<const PictureTime> pictures) {
    const auto& area = candidate.area;
    const std::size_t size = area.w * area.h;
    if (size == 0) return std::nullopt;
    // Only whole pictures count, and only those with a time.
    const std::size_t n = std::min(pictures.size(), crops.size() / size);
    if (n < 2) return std::nullopt;
    const auto times = times_of(pictures.first(n));
    const auto keyframes = keyframes_of(pictures.first(n));
    const double span = times.back() - times.front();
    const double gap = span / static_cast<double>(n - 1);
    std::vector<std::size_t> edge_pictures;
    for (std::size_t i = 1; i < n; ++i) {
        const bool near = std::any_of(candidate.chained_times.begin(), candidate.chained_times.end(),
                                      [&](double c) { return std::abs(times[i] - c) < 0.5 * gap; });
        if (near) edge_pictures.push_back(i);
    }
    const auto box = counter_pixels(crops, n, area.w, area.h, edge_pictures, keyframes);
    if (!box) return std::nullopt;

    std::vector<float> values(n, 0.0f);
    // The box is inclusive and crop_bytes takes exclusive ends, hence the + 1.
    const auto cut = [&](std::size_t k) {
        return crop_bytes(crops.subspan(k * size, size), area.w, box->min_x, box->max_x + 1, box->min_y,
                          box->max_y + 1);
    };
    auto previous = cut(0);
    for (std::size_t k = 1; k < n; ++k) {
        auto current = cut(k);
        values[k] = static_cast<float>(change_count(previous, current));
        previous = std::move(current);
    }
    std::vector<double> edge_times;
    for (auto i : detect_edges(values, times, keyframes).edges) edge_times.push_back(times[i]);
    // The second check: the box alone must keep to the grid as well as a cell had to. Pixels that
    // merely happened to change near the edges fail here.
    if (grid_score(edge_times, span, std::max(0.07, 1.2 * gap)) < kLeastScore) return std::nullopt;

    const std::uint64_t source_w = std::uint64_t{grid.width} * kScale;
    const std::uint64_t source_h = std::uint64_t{grid.height} * kScale;
    const std::uint64_t left_edge = area.x + box->min_x;
    const std::uint64_t top_edge = area.y + box->min_y;
    // Back in source pixels, with a margin of 8 at the sides and 2 above and below, widened to
    // even numbers. With area.x = 152 and a box from 21 to 50, left is 173 − 8 = 165, made 164,
    // and right is 203, made 204, + 8 = 212. Even values matter as crop may round odd ones in
    // video with halved colour planes.
    const std::uint64_t left = even_below(left_edge >= 8 ? left_edge - 8 : 0);
    const std::uint64_t right = std::min(even_below(source_w), even_above(area.x + box->max_x + 1) + 8);
    const std::uint64_t top = even_below(top_edge >= 2 ? top_edge - 2 : 0);
    const std::uint64_t bottom = std::min(even_below(source_h), even_above(area.y + box->max_y + 1) + 2);
    if (right <= left || bottom <= top) return std::nullopt;
    return Region{left, top, right - left, bottom - top};
}

Result<std::optional<Region>> find_tick_counter(const PassSettings& settings, std::span<const TickSegment> segments) {
    CellGrid grid;
    std::vector<float> table;
    FramePass difference{
        settings.tmp_dir,
        settings.ffmpeg,
        segments,
        fmt::format("format=gray,tblend=all_mode=difference,lut=c0='255*gt(val,{})',scale=iw/{}:ih/{}:flags=area",
                    kChangeThreshold, kScale, kScale),
        false,
        0,
        0,
        settings.deadline,
        settings.clock,
        settings.stop};
    auto pictures = frame_pass(difference, [&](std::span<const std::uint8_t> picture, std::uint32_t w,
                                               std::uint32_t h) { cell_means(grid, table, picture, w, h); });
    if (!pictures) return std::unexpected(pictures.error());
    auto candidate = choose_crop_area(table, grid, *pictures);
    // No counter found is a success with an empty value; only a failed pass gives an error.
    if (!candidate) return std::optional<Region>{};

    std::vector<std::uint8_t> crops;
    // The copy keeps the segments, the stop token and the deadline, so both passes share the
    // caller's one end.
    FramePass crop = difference;
    crop.filter = fmt::format("crop={}:{}:{}:{},format=gray", candidate->area.w, candidate->area.h, candidate->area.x,
                              candidate->area.y);
    crop.raw = true;
    // Raw pictures carry no header, so these sizes must match the crop filter's for the stream to
    // be cut at picture borders.
    crop.raw_width = static_cast<std::uint32_t>(candidate->area.w);
    crop.raw_height = static_cast<std::uint32_t>(candidate->area.h);
    auto crop_pictures = frame_pass(crop, [&](std::span<const std::uint8_t> picture, std::uint32_t, std::uint32_t) {
        // All crops are held in memory at once. A group of at most four cells each way plus
        // margins keeps one to 144 × 144 bytes.
        crops.insert(crops.end(), picture.begin(), picture.end());
    });
    if (!crop_pictures) return std::unexpected(crop_pictures.error());
    return counter_region(crops, *candidate, grid, *crop_pictures);
}

}  // namespace tickreel::ticks
