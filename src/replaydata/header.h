// The clip header and fight statistics as a replay data document stores them: every bad value becomes its
// default or null; nothing is counted and nothing fails.
#pragma once

#include <cstdint>

#include "replaydata/filters.h"

namespace tickreel::replaydata {

// The ten keys of the clip header; "focus" is made relative to `clip_start_ms` within the document's window.
Value read_clip_header(std::int64_t clip_start_ms, std::int64_t window_end_ms, const Value& input,
                       double duration_secs);
// The eight figures of one fight, each kept as it came; refused when any is missing or out of range.
Kept read_fight_stats(const Value& v);

}  // namespace tickreel::replaydata
