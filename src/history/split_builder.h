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

namespace tickreel::splits {

// A best time and the run that set it (filled by the splits route, never by the builder).
struct SplitBest {
    double secs = 0;
    std::int64_t ts = 0;
    std::string raid_id;
    std::optional<std::string> kept_id;
};

struct RoomVisit {
    std::int64_t from_ts = 0;
    std::int64_t to_ts = 0;
};

struct RoomSplit {
    std::string name;
    std::string kind;  // "boss", "puzzle", "hub" or "segment"
    std::int64_t start_ts = 0;
    std::int64_t end_ts = 0;
    std::vector<RoomVisit> visits;
    std::int64_t from_ts = 0;
    std::optional<std::int64_t> to_ts;
    std::optional<double> secs;
    std::string from;  // "start", "entered", "raid" or "kill"
    std::optional<std::string> after;
    std::optional<std::string> to;  // "kill", "left" or "end"
    bool complete = false;
    std::optional<std::string> boss;
    std::optional<SplitBest> best;
    std::optional<double> diff;
};

struct RaidSplit {
    std::string id;  // raid key "@" start ms
    std::string raid;
    std::string title;
    std::string key;
    bool mode_known = false;
    std::int64_t start_ts = 0;
    std::int64_t end_ts = 0;
    bool left = false;
    bool cut = false;
    bool partial = false;
    std::string method;  // "regions" or "kills"
    bool completed = false;
    std::optional<std::int64_t> kc;
    std::optional<std::int64_t> kc_ts;
    std::optional<double> total_secs;
    std::optional<std::string> total_from;  // "game" or "entered"
    std::optional<SplitBest> total_best;
    std::optional<double> total_diff;
    std::vector<RoomSplit> rooms;
};

// The runs of `events` (sorted by ts) in order of their start. A run still open after the last event
// closes at `end`, cut when `cut_at_end`.
std::vector<RaidSplit> room_splits(std::span<const SplitEvent> events, std::int64_t end, bool cut_at_end);

// The splits value a raid kill keeps in the kill history: {"method","raidId","rooms"} with the run's
// complete, timed rooms; none when the kill names no raid or its run has no such room.
std::optional<nlohmann::json> raid_kill_splits(std::span<const nlohmann::json> events, const nlohmann::json& kill);

// Seconds in tenths, halves away from zero.
double round_tenths(double secs);

}  // namespace tickreel::splits
