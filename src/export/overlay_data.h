// What an export's overlay shows, all in the export's own time: the switches the request turned on, the
// fight's clock, one sample of the player's hitpoints and prayer per game tick, the drawings and the title.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "drawings/drawing.h"
#include "export/request.h"

namespace tickreel::overlay {

// The five switches of the export request.
using OverlaySwitches = export_::Overlay;

// Seconds from the export's first picture.
struct FightClock {
    std::optional<std::int64_t> tick_one;  // the game tick the counter numbers 1
    double zero_at = 0;                    // the timer reads zero (negative: the fight began earlier)
    double stop_at = 0;                    // the fight ended
    double final_secs = 0;                 // the fight's length, shown once it ended
};

// One game tick's player state; a max of 0 or less is unknown.
struct StatSample {
    double time = 0;  // seconds from the export's start
    std::int64_t tick = 0;
    std::int64_t hp = 0;
    std::int64_t max_hp = 0;
    std::int64_t prayer = 0;
    std::int64_t max_prayer = 0;
};

struct OverlayData {
    std::optional<FightClock> clock;
    std::vector<StatSample> samples;  // by time
    std::vector<drawings::Drawing> drawings;  // layered in this order; ts and dur in ms from the export's start
    std::optional<std::string> title;
};

}  // namespace tickreel::overlay
