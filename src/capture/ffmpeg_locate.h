// Where the FFmpeg to record with is, until the full finder and download take this over.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tickreel::capture {

// Every "ffmpeg" in the folders of `path_env` (a PATH value), in order; only files that exist.
std::vector<std::filesystem::path> ffmpeg_on_path(std::string_view path_env);

// The first FFmpeg on $PATH that can record windows (ffmpeg_setup::can_record), other than `excluded`.
std::optional<std::filesystem::path> ffmpeg_path(const std::optional<std::filesystem::path>& excluded = std::nullopt);

}  // namespace tickreel::capture
