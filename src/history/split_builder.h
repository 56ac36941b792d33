// Raid runs found in a stretch of game events and cut into rooms with their times: by the map regions the
// player passed through where the raid's rooms have regions, else at the deaths of the rooms' NPCs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/split_events.h"
#include "history/split_record.h"

namespace tickreel::splits {

// The runs of `events` (sorted by ts) in order of their start. A run still open after the last event
// closes at `end`, cut when `cut_at_end`.
std::vector<RaidSplit> room_splits(std::span<const SplitEvent> events, std::int64_t end, bool cut_at_end);

// The splits value a raid kill keeps in the kill history: {"method","raidId","rooms"} with the run's
// complete, timed rooms; none when the kill names no raid or its run has no such room.
std::optional<nlohmann::json> raid_kill_splits(std::span<const nlohmann::json> events, const nlohmann::json& kill);

// Seconds in tenths, halves away from zero.
double round_tenths(double secs);

}  // namespace tickreel::splits
