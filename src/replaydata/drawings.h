// The user's drawings inside a clip as a replay data document stores them: checked, without their author,
// sorted by time.
#pragma once

#include <cstdint>
#include <span>

#include "replaydata/filters.h"

namespace tickreel::replaydata {

// `clipped` holds the JSON form of each drawing already cut to the clip with its time made relative (null
// where no form could be made), at most 300 of them; `left_out` counts those cut beyond the first 300.
Result<Value> read_drawings(ReadContext& ctx, std::span<const Value> clipped, std::uint64_t left_out);

}  // namespace tickreel::replaydata
