/*
 * Converts a region to and from JSON and to the text used in cache keys. Reading checks the shape
 * first, then the four numbers, and the size limits last.
 */
#include "ticks/region.h"

#include <array>

#include <fmt/format.h>

#include "json/value.h"

namespace tickreel::ticks {

namespace {

std::optional<std::uint64_t> whole_number(const nlohmann::json& value) {
    // The parser stores non-negative integers as unsigned, but a value built from a signed int
    // isn't, hence the second test. Floats are refused even when whole, such as 3.0.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
    return std::nullopt;
}

std::optional<std::array<std::uint64_t, 4>> four_numbers(const nlohmann::json& value) {
    std::array<std::uint64_t, 4> out{};
    constexpr std::array<const char*, 4> kKeys{"x", "y", "w", "h"};
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        const nlohmann::json* item = nullptr;
        if (value.is_object()) {
            auto found = value.find(kKeys[i]);
            if (found == value.end()) return std::nullopt;
            item = &*found;
        } else {
            // Indexing a const array past its end is undefined, so the caller must have checked
            // that it holds four items.
            item = &value[i];
        }
        auto number = whole_number(*item);
        if (!number) return std::nullopt;
        out[i] = *number;
    }
    return out;
}

}  // namespace

nlohmann::json Region::to_value(const std::optional<Region>& region) {
    if (!region) return nullptr;
    nlohmann::json out = nlohmann::json::object();
    json_value::put_u64(out, "x", region->x);
    json_value::put_u64(out, "y", region->y);
    json_value::put_u64(out, "w", region->w);
    json_value::put_u64(out, "h", region->h);
    return out;
}

std::optional<Region> Region::from_value(const nlohmann::json& value) {
    if (!value.is_object() && !(value.is_array() && value.size() == 4)) return std::nullopt;
    auto n = four_numbers(value);
    if (!n) return std::nullopt;
    const Region region{(*n)[0], (*n)[1], (*n)[2], (*n)[3]};
    // The limits are inclusive: a side of 4096 passes, 4097 doesn't. A side of 0 passes as well.
    if (region.w > kMostRegionSide || region.h > kMostRegionSide) return std::nullopt;
    if (region.x > kMostRegionCorner || region.y > kMostRegionCorner) return std::nullopt;
    return region;
}

// result_key builds cache keys from this text, so results stored under one format aren't found
// after a change to it.
std::string Region::key_text() const { return fmt::format("{},{},{},{}", x, y, w, h); }

}  // namespace tickreel::ticks
