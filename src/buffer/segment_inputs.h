// How a footage segment is handed back to FFmpeg: its "-i" text, its concat-list entry. (Its init file is
// found in buffer/segment_names.h.)
#pragma once

#include <filesystem>
#include <string>

namespace tickreel::buffer {

// FFmpeg's "-i" text: the path of a ".ts" segment unchanged; "concat:INIT|SEGMENT" for ".m4s".
std::string segment_input(const std::filesystem::path& segment);
// One entry of a concat-demuxer list: "file '…'" (quotes escaped) and, when asked or always for
// ".m4s", "duration S.SSSSSS"; each line ends with a line feed.
std::string concat_list_entry(const std::filesystem::path& segment, double duration_secs, bool with_duration);

}  // namespace tickreel::buffer
