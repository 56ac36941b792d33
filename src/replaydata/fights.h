// The fight reports of a replay data document: each kill's report with its uptime, weapons, supplies and
// damage, and its comparison with earlier kills.
#pragma once

#include "replaydata/filters.h"

namespace tickreel::replaydata {

// Never refused: null gives the empty list; anything but a list fails.
Result<Value> read_fight_reports(ReadContext& ctx, const Value& v);
ReadResult read_fight_report(ReadContext& ctx, const Value& v);
Kept read_fight_summary(const Value& v);
// One food or potion used: {"kind", "name", "qty"}; counts nothing itself.
Kept read_supply_items(const Value& v);

}  // namespace tickreel::replaydata
