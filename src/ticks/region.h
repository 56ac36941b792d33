// A rectangle of the picture in pixels, as the game-tick calibration records it.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace tickreel::ticks {

struct Region {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::uint64_t w = 0;
    std::uint64_t h = 0;

    // Null when absent; else {"h","w","x","y"} as integers.
    static nlohmann::json to_value(const std::optional<Region>& region);
};

}  // namespace tickreel::ticks
