// How a footage segment is handed back to FFmpeg: its init file, its "-i" text, its concat-list entry.
// (The segment name tests themselves are in buffer/segment_names.h.)
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tickreel::fmp4 {

// For "….m4s" containing "seg_": the name up to its last "seg_", then "init.mp4"; none otherwise.
std::optional<std::string> init_name_for_segment(std::string_view name);
// The segment's init file in its own folder; none for ".ts" segments and names that aren't UTF-8.
std::optional<std::filesystem::path> init_path_for_segment(const std::filesystem::path& segment);
// The path as text with every backslash turned into a forward slash.
std::string path_with_forward_slashes(const std::filesystem::path& path);
// FFmpeg's "-i" text: the path of a ".ts" segment unchanged; "concat:INIT|SEGMENT" for ".m4s".
std::string segment_input(const std::filesystem::path& segment);
// One entry of a concat-demuxer list: "file '…'" (quotes escaped) and, when asked or always for
// ".m4s", "duration S.SSSSSS"; each line ends with a line feed.
std::string concat_list_entry(const std::filesystem::path& segment, double duration_secs, bool with_duration);

}  // namespace tickreel::fmp4
