// The checks of four sections of replay data from outside: the game-tick rows, the player states, the tick
// edges and the drawings. Each keeps what is well formed, drops and counts the rest in the context, and
// refuses the whole read only for a section of the wrong kind or a list over its cap.
#pragma once

#include <optional>
#include <vector>

#include "import/raw_document.h"
#include "import/values.h"
#include "replaydata/checked.h"

namespace tickreel::import {

Checked<std::vector<replaydata::TickRow>> check_tick_rows(const LooseRows& ticks, CheckContext& context);
Checked<replaydata::PlayerStates> check_states(const Lenient<PlayerStates>& states, CheckContext& context);
std::vector<replaydata::PlayerAttackRow> check_attack_rows(const std::vector<LooseList>& rows, CheckContext& context);
std::vector<replaydata::DamageTakenRow> check_damage_rows(const std::vector<LooseList>& rows, CheckContext& context);
// `clip_ms`: the clip's length in ms, the upper bound of the section's times.
Checked<std::optional<replaydata::TickEdges>> check_tick_edges(const Lenient<RawTickEdges>& edges,
                                                               CheckContext& context, double clip_ms);
Checked<std::optional<std::vector<replaydata::Drawing>>> check_drawings(const RecordList<RawDrawing>& drawings,
                                                                        CheckContext& context, double clip_ms);

}  // namespace tickreel::import
