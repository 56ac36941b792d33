// One drawing the player made on the footage (a pen stroke, an arrow or a circle shown for a while from a
// moment), how it is read from JSON and checked, its JSON form, and the cuts and comparisons of lists.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tickreel::drawings {

// The largest moment a "wall" list reads: 2^53 - 1.
inline constexpr double kMaxTs = 9007199254740991.0;
inline constexpr std::size_t kMaxPoints = 128;
inline constexpr std::int64_t kMinDur = 100;
inline constexpr std::int64_t kMaxDur = 60'000;
inline constexpr std::array<std::string_view, 3> kTools{"pen", "arrow", "circle"};
inline constexpr std::array<std::string_view, 5> kColors{"red", "yellow", "green", "blue", "white"};
// A saved replay's list, and what a cut to a range keeps.
inline constexpr std::size_t kKeptMax = 300;
inline constexpr std::size_t kBufferMax = 2000;

struct Drawing {
    std::string id;
    std::int64_t ts = 0;   // ms on the list's clock
    std::int64_t dur = 0;  // ms, 100 to 60000
    std::string tool;      // "pen", "arrow", "circle"
    std::string color;     // "red", "yellow", "green", "blue", "white"
    std::uint8_t width = 2;
    std::vector<std::pair<double, double>> points;  // fractions of the picture, 4 decimals
    std::optional<std::string> author;

    // The in-memory JSON form (keys print in byte order); whole coordinates are integers.
    nlohmann::json serialize() const;

    bool operator==(const Drawing&) const = default;
};

// A drawing's id: 1 to 32 of A-Z, a-z, 0-9, "-" and "_".
bool is_drawing_id(std::string_view s);

// The drawing `value` holds when it is one the program takes and its ts lies in [lo, hi].
std::optional<Drawing> parse_drawing(const nlohmann::json& value, double lo, double hi);

// A copy sorted by ts; equal moments keep their order.
std::vector<Drawing> sorted_by_time(std::span<const Drawing> list);

struct ClippedDrawings {
    std::vector<Drawing> drawings;
    std::size_t left_out = 0;  // beyond the first 300
};

// The drawings showing at least 100 ms inside [from, to), each started no earlier than `from` and moved
// back by `base`, their ends kept; the 300 earliest.
ClippedDrawings clip_drawings_to_range(std::span<const Drawing> list, std::int64_t from, std::int64_t to,
                                       std::int64_t base);

// True when the lists differ in length or in any field of a drawing at the same place.
bool drawings_differ(std::span<const Drawing> a, std::span<const Drawing> b);

}  // namespace tickreel::drawings
