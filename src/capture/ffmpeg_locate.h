// Where the FFmpeg to record with is: the recorder's way into the finder of capture/ffmpeg_setup.h.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "state/app_state.h"

namespace tickreel::capture {

// Every "ffmpeg" in the folders of `path_env` (a PATH value), in order; only files that exist.
std::vector<std::filesystem::path> ffmpeg_on_path(std::string_view path_env);

// The first FFmpeg on $PATH that can record windows (ffmpeg_setup::can_record), other than `excluded`.
std::optional<std::filesystem::path> ffmpeg_path(const std::optional<std::filesystem::path>& excluded);

// The first usable FFmpeg among all the places the finder looks (ffmpeg_setup::find_ffmpeg: the
// start-up "ffmpegPath", beside the program, the downloaded copy, a development checkout, $PATH),
// other than `excluded`.
std::optional<std::filesystem::path> ffmpeg_path(const state::AppState& app,
                                                 const std::optional<std::filesystem::path>& excluded);

}  // namespace tickreel::capture
