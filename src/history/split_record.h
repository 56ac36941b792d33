// The raid splits panel as the splits route answers it and a clip's replay data keeps it: raid runs cut into
// rooms, each room with its visits and the player's best time for it, and the NPCs whose deaths end a room.
// One record, written from one field table by the route and by the clean copy of a friend's replay data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/fields.h"
#include "json/writer.h"

namespace tickreel::splits {

// A best time and the run that set it (filled by the splits route, never by the builder).
struct SplitBest {
    double secs = 0;
    std::int64_t ts = 0;
    std::string raid_id;
    std::optional<std::string> kept_id;  // none in a friend's replay data: it names no replay of ours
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

struct SplitsPanel {
    std::vector<RaidSplit> raids;
    std::vector<std::string> watch;  // NPC keys
};

// {"raids":[...],"watch":[...]}: the route writes its figures as floats (90.0), the clean copy whole ones as
// integers (90).
void write_splits_panel(json::TextWriter& w, const SplitsPanel& panel, json_text::Figures figures);

}  // namespace tickreel::splits
