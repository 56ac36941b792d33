// The clip header's values before its reader: from the saved replay the clip was cut from when its focus
// lies inside, else from the clip's boss kills, chest or death titled as saved replays title them, else
// from the request.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "replaydata/filters.h"
#include "kept/kept_meta.h"

namespace tickreel::replaydata {

// The summary of the save the clip's events would make: boss kills (nearby kills of one boss merged),
// else the last chest, else the last death; none without any.
std::optional<kept::KeptSummary> header_record(std::span<const Value> events, std::int64_t start, std::int64_t end);

Value clip_header(std::optional<std::int64_t> focus, const std::string& title, const kept::KeptSummary* saved,
                  std::span<const Value> events, std::int64_t start, std::int64_t end);

}  // namespace tickreel::replaydata
