// Name tests for saved replays' ids and their footage files. Ids and names that come from disk or from a
// request pass these before they are joined into a path, so nothing that passes can hold a separator or "..".
#pragma once

#include <string_view>

namespace tickreel::kept {

// 1 to 20 ASCII digits, optionally "-" and 1 to 3 ASCII digits (17, 17-2).
bool is_valid_id(std::string_view id);
// a "_seg_" b ".ts"|".m4s" with a and b each 1 to 20 ASCII digits (17_seg_000012.ts).
bool is_segment_file_name(std::string_view name);

}  // namespace tickreel::kept
