// The raid splits panel of a replay data document: raid runs with their rooms, visits and best times, raid
// ids replaced by their short ids, and the watched NPCs.
#pragma once

#include "replaydata/filters.h"

namespace tickreel::replaydata {

// Runs after number_raids has given the panel's raid ids their short ids.
ReadResult read_raids(ReadContext& ctx, const Value& v);
ReadResult read_raid(ReadContext& ctx, const Value& v);
// The kept rooms; no list (refused) when the value is not a list.
ReadResult read_rooms(ReadContext& ctx, const Value& v);
// The kept best time, or null; never fails.
Value read_split_best(const ReadContext& ctx, const Value& v);

}  // namespace tickreel::replaydata
