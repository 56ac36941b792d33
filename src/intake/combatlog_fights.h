// The player's fights against NPCs from the combat log, and when an NPC counts as killed.
// A dead NPC is held for 10 ticks before its kill is final, because a boss that changes form dies and
// comes back under another NPC key.
#pragma once

#include <string>

#include "intake/combatlog_model.h"

namespace tickreel::combatlog {

void record_hit(FollowedFile& file, const std::string& key, std::int64_t tick, std::int64_t ts, std::int64_t amount);
void record_attack(FollowedFile& file, const std::string& key, std::int64_t tick);
void add_damage_taken(FollowedFile& file, std::int64_t tick, std::int64_t amount);
void merge_fight(FightRecord& record, const std::string& key, const FightTally& tally);
// Closes the current tick: the NPC lines of the tick, due kills, the tick's state row, pruning.
void end_tick(FollowedFile& file, Events& events);
// The pending deaths whose deadline is at or before `tick`, as kill records sorted by death tick.
std::vector<KillRecord> kills_until(FightRecord& record, std::int64_t tick);
KillRecord kill_record(const FightRecord& record, const PendingDeath& death);
Event kill_event(const FollowedFile& file, const KillRecord& kill);
// Every pending death made a kill at once.
Events flush_kills(FollowedFile& file);

}  // namespace tickreel::combatlog
