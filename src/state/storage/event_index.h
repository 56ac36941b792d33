// Game events grouped by their "type", each group in time order, for lookups by type and by time; and
// the small readers of an event's members that go with them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace tickreel::storage {

struct TypeHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Type text → the events of that type, oldest first (equal times in input order). The index points into
// the list it was built from, copies nothing, and must not outlive that list.
using EventIndex = std::unordered_map<std::string, std::vector<const nlohmann::json*>, TypeHash, std::equal_to<>>;

// Values that are not objects, or whose "type" is missing or not a string, are left out.
EventIndex index_events_by_type(std::span<const nlohmann::json> events);

// The events of one type; empty when no event has it.
std::span<const nlohmann::json* const> events_of_type(const EventIndex& index, std::string_view type);
// The events of one type whose time lies in [from, to], both ends included; empty when none.
std::span<const nlohmann::json* const> events_between(const EventIndex& index, std::string_view type, std::int64_t from,
                                                      std::int64_t to);

// A copy of the text under `key` when `value` is an object and the key holds a non-empty string.
std::optional<std::string> string_field(const nlohmann::json& value, std::string_view key);

}  // namespace tickreel::storage
