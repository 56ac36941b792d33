// The split of a recording's game events into per-tick player rows, six state tracks and the rest,
// shared by the live and saved-replay timelines and the replay data document.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tickreel::replaydata {

// One state track: the events of one "type" give rows [ts, members...] under `key` in "states".
struct Track {
    std::string_view type;
    std::string_view key;
    std::array<std::string_view, 3> members;
    std::size_t member_count;
    // The row position (1 or more; 0 for none) of a member the journal keeps on the combat log's 0-1000
    // scale while the track holds percent.
    std::size_t percent_at = 0;
    std::span<const std::string_view> row_members() const { return {members.data(), member_count}; }
};

inline constexpr std::array<Track, 6> kTracks{{
    {"prayers", "prayers", {"active", "overhead"}, 2},
    {"equipment", "equipment", {"items"}, 1},
    {"spec", "spec", {"energy"}, 1, 1},
    {"inventory", "inventory", {"items"}, 1},
    {"attack", "attacks", {"tick", "anim", "target"}, 3},
    {"damage_taken", "damageTaken", {"tick", "amount", "hitsplat"}, 3},
}};

// The members of a tick row, in row order.
inline constexpr std::array<std::string_view, 6> kTickMembers{"ts", "tick", "hp", "maxHp", "prayer", "maxPrayer"};

// Special attack energy as the combat log gives it (0 to 1000) in percent: 1000 → 100, 250 → 25, 5 → 0.5.
// Whole results stay whole numbers; what isn't a number is kept as it is.
nlohmann::json spec_percent(const nlohmann::json& energy);

struct ReplayTracks {
    std::vector<nlohmann::json> events;  // neither tick nor state-track events, input order
    std::vector<nlohmann::json> ticks;   // [ts, tick, hp, maxHp, prayer, maxPrayer], input order
    nlohmann::json states;               // the six track keys, each an array of rows sorted by ts
};

// Splits events one by one, so a caller can feed only those that pass its own filter.
class EventSplitter {
public:
    EventSplitter();
    void add(const nlohmann::json& event);
    ReplayTracks finish() &&;

private:
    ReplayTracks out_;
    std::vector<std::vector<nlohmann::json>> tracks_;
};

ReplayTracks split_replay_events(std::span<const nlohmann::json> events);

}  // namespace tickreel::replaydata
