// What a saved replay of a game event is called and which footage it takes: the job makers for each
// event type, the boss job built from a fight report, merging a second report of the same kill, and
// finding the combat log's record of a kill to learn its exact time, start and statistics.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kept/kept_jobs.h"

namespace tickreel::kept {

// The save a game event asks for, or none for event types that ask for none. `bound` is the earlier
// limit the rules know (the instance entry or the previous boss save's focus).
std::optional<KeepJob> title_for_event(const nlohmann::json& event, std::optional<std::int64_t> bound,
                                       std::int64_t now);
// A boss save from its report: the detail line and the footage range follow from the report's timing.
KeepJob boss_keep_job(std::string title, std::optional<std::string> icon, Report report);
// Folds the new job into the waiting one, which keeps its title, focus, kind and number.
void merge_pending_saves(KeepJob& waiting, KeepJob incoming);

// The "npc_kill" event of `events` nearest the kill at `t` that fits the title's boss; kills whose time is
// in `used` already belong to a saved replay.
std::optional<nlohmann::json> find_npc_kill_near(std::string_view title, std::int64_t t,
                                                 std::span<const nlohmann::json> events,
                                                 std::span<const std::int64_t> used);
// The job with the combat log's facts of its kill, or none when it has none to learn.
std::optional<KeepJob> fight_of_kill(const KeepJob& job, std::span<const nlohmann::json> events,
                                     std::span<const std::int64_t> used);

}  // namespace tickreel::kept
