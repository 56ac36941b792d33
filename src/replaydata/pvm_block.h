// The `pvm` object of a clip's document: the NPC attacks, moments, raid splits, fight reports and death
// recaps of the clip's range, each through its section reader. A section whose reader fails stays empty
// (null, or [] for fights and deaths) and counts one entry left out, so one over-full panel never costs
// the clip its events, ticks and states.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "replaydata/clip_window.h"

namespace tickreel::replaydata {

struct ClipKill {
    std::optional<std::string> kill_id;
    std::int64_t ts = 0;
    std::optional<std::string> boss;
};

// The kills whose fights are analysed: the combat log's npc_kill events, then the kill-count events of the
// plugins that know their kills, then the others unless one of the first names the same boss within 20 s.
std::vector<ClipKill> kills_in_clip(std::span<const Value> events, std::int64_t start, std::int64_t end);

// The raid splits answer cut to the clip: raids that overlap it, times past 10 minutes after its end held
// there.
Value cut_splits_to_clip(Value splits, std::int64_t start, std::int64_t end);

Value build_pvm_block(const WriterParts& parts, const ClipWindow& window, const std::optional<std::string>& kept_id,
                      std::int64_t now, ReadContext& ctx);

}  // namespace tickreel::replaydata
