// The NPC attacks panel of a replay data document, and the attacker names that moments and death recaps hold.
#pragma once

#include "replaydata/filters.h"

namespace tickreel::replaydata {

// The panel: rows sorted by time, prayer bands by their start; "from", "settled" and "live" always null.
ReadResult read_attacks(ReadContext& ctx, const Value& v);
// {"basis", "names"}, or null (a kept value of null) when the basis or the list is unusable.
Result<Value> read_attacker_names(ReadContext& ctx, const Value& v);

}  // namespace tickreel::replaydata
