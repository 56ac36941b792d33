// Game events grouped by their "type", each group in time order, for lookups by type and by time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace tickreel::state {

// An event's time: its "ts" when that is an integer fitting a signed 64-bit number, else 0.
std::int64_t event_ts(const nlohmann::json& event);

}  // namespace tickreel::state

namespace tickreel::pvm {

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
std::span<const nlohmann::json* const> events_of(const EventIndex& index, std::string_view type);
// Position of the first event at or after `ts` (the list's size when none).
std::size_t first_at_or_after(std::span<const nlohmann::json* const> events, std::int64_t ts);
// Position just past the last event at or before `ts` (0 when none).
std::size_t end_at_or_before(std::span<const nlohmann::json* const> events, std::int64_t ts);

}  // namespace tickreel::pvm
