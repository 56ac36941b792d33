// The game events that take part in raid splits, reduced to the compact form the split builder reads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace tickreel::splits {

enum class SplitKind { instance, region, room_start, npc, kill_count, chest };

std::optional<SplitKind> kind_of_type(std::string_view type);
// None unless the event is an object whose "type" is a text of a split kind.
std::optional<SplitKind> event_kind(const nlohmann::json& event);

struct SplitEvent {
    SplitKind kind = SplitKind::instance;
    std::int64_t ts = 0;
    std::optional<std::int64_t> tick;
    std::optional<std::int64_t> region_id;
    std::optional<std::int64_t> kc;
    std::optional<double> duration;  // finite and above 0
    std::optional<std::string> encounter;
    std::optional<std::string> name;
    std::optional<std::string> boss;  // a chest's "name"
    bool resumed = false;
    std::optional<bool> in_instance;
};

std::optional<SplitEvent> split_event_of_object(const nlohmann::json& event);
// The same over an event's members as (key, value) pairs; a repeated key counts by its first occurrence.
std::optional<SplitEvent> split_event_of_fields(std::span<const std::pair<std::string, nlohmann::json>> fields);
// The name key of the event's name, or the empty text.
std::string npc_key(const SplitEvent& event);

}  // namespace tickreel::splits
