// The split of a recording's game events into per-tick player rows, six state tracks and the rest,
// shared by the live and saved-replay timelines and the replay data document.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

namespace tickreel::server {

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

}  // namespace tickreel::server
