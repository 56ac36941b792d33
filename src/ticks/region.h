// A rectangle of the picture in pixels, as the game-tick calibration records it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tickreel::ticks {

// A region from outside larger than these is refused: crop sizes and pixel counts stay sane however
// garbled the text was.
inline constexpr std::uint64_t kMostRegionSide = 4096;
inline constexpr std::uint64_t kMostRegionCorner = 16384;

struct Region {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::uint64_t w = 0;
    std::uint64_t h = 0;

    bool operator==(const Region&) const = default;

    // Null when absent; else {"h","w","x","y"} as integers.
    static nlohmann::json to_value(const std::optional<Region>& region);
    // An object with x, y, w, h or an array [x, y, w, h] of whole numbers not below 0; none otherwise,
    // and none for a side above 4096 or a corner above 16384.
    static std::optional<Region> from_value(const nlohmann::json& value);

    // "x,y,w,h", as the tick cache's keys name a region.
    std::string key_text() const;
    // w · h, which the limits above keep small.
    std::uint64_t pixels() const { return w * h; }
};

}  // namespace tickreel::ticks
