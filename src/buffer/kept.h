// Where every game event that the intake makes goes: the auto-save rules.
//
// For now this does the rules' bookkeeping only: it records the event's source (and source:type) as
// heard and appends the event to the event journal, each under its own lock. The highlight-clip and saved-replay rules
// are still to come, behind this same function.
#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "state/event_journal.h"
#include "state/marks.h"

namespace tickreel::kept {

// Where kill-count, death and chest events go on to the kill history, which sits above the rules: start-up
// installs it once, before the threads that make events start. Until then such events go nowhere else.
using KillHistoryHandOff = std::function<void(const nlohmann::json& event)>;
void set_kill_history_hand_off(KillHistoryHandOff hand_off);
// Hands the event on when it is a kill-count, death or chest event.
void hand_to_kill_history(const nlohmann::json& event);

// Takes the event over. An event that isn't a JSON object is dropped unseen. Reports nothing back.
void auto_keep_rules(state::EventJournal& journal, state::HeardFrom& heard, nlohmann::json event);

}  // namespace tickreel::kept
