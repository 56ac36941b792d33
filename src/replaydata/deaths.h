// The death recaps of a replay data document: each death with one row per game tick around it.
#pragma once

#include "replaydata/filters.h"

namespace tickreel::replaydata {

// Absent or null gives the empty list; anything else but a list fails.
Result<Value> read_death_recaps(ReadContext& ctx, const Value& v);
ReadResult read_recap_rows(ReadContext& ctx, const Value& v);

}  // namespace tickreel::replaydata
