// Name tests for buffer run folders and buffer segment files.
// Names that come from disk or from a request pass these before they are joined into a path,
// so nothing that passes can hold a separator or "..".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tickreel::buffer {

// 1 to 20 ASCII digits: the recorder names run folders after a Unix time in ms.
bool is_run_name(std::string_view name);
// "seg_", 1 to 20 ASCII digits, then ".ts" or ".m4s".
bool is_segment_name(std::string_view name);
// The buffer segment name test of the media routes; the same rule as is_segment_name.
bool is_ts_segment(std::string_view name);
// Exactly "seg_000000.ts" or "seg_000000.m4s": a run's first segment.
bool is_first_segment(std::string_view name);

// For "….m4s" containing "seg_": the name up to its last "seg_", then "init.mp4"; none otherwise.
std::optional<std::string> init_name_for_segment(std::string_view name);
// The segment's fMP4 init file in its own folder; none for ".ts" segments and names that aren't UTF-8.
std::optional<std::filesystem::path> init_path_for_segment(const std::filesystem::path& segment);

}  // namespace tickreel::buffer
