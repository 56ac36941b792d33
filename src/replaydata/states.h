// The player's state tracks of a replay data document: six lists of time-stamped rows, each row read by
// position, left out and counted when it does not pass, and sorted by its moment.
#pragma once

#include <cstddef>
#include <string_view>

#include "replaydata/filters.h"

namespace tickreel::replaydata {

// A row reader: the row's elements (exactly the track's row length) and its moment already made relative.
using RowReader = ReadResult (*)(ReadContext& ctx, const Value& row, std::int64_t moment);

ReadResult read_active_prayers(ReadContext& ctx, const Value& row, std::int64_t moment);
ReadResult read_worn_items(ReadContext& ctx, const Value& row, std::int64_t moment);
ReadResult read_spec_energy(ReadContext& ctx, const Value& row, std::int64_t moment);
ReadResult read_inventory(ReadContext& ctx, const Value& row, std::int64_t moment);
ReadResult read_player_attack(ReadContext& ctx, const Value& row, std::int64_t moment);
ReadResult read_damage_taken(ReadContext& ctx, const Value& row, std::int64_t moment);

// The rows of one track of the "states" value, sorted by moment.
Result<Value> read_state_list(ReadContext& ctx, const Value& states, std::string_view key, std::size_t row_length,
                              RowReader read_row);

struct StateTrack {
    std::string_view key;
    std::size_t row_length;
    RowReader read_row;
};
// The six tracks in the order the writer reads them.
extern const StateTrack state_tracks[6];

}  // namespace tickreel::replaydata
