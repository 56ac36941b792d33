// Where the program's FFmpeg comes from: the candidates it looks at and the first usable one, and the
// viewer's Retry. The FFmpeg in use and its set-up state are kept in the state's FFmpeg cell; the start-up
// choice (the first candidate that exists, no probe) is the state load's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/app_state.h"
#include "state/ffmpeg_cell.h"

namespace tickreel::ffmpeg_setup {

class DownloadThread;

// What the candidate list is made from; find_ffmpeg(setting, data folder) fills the rest from the
// running program.
struct FinderInputs {
    std::optional<std::filesystem::path> setting;  // "ffmpegPath" as read at start-up
    std::filesystem::path data_dir;
    std::optional<std::filesystem::path> own_executable;
    std::optional<std::string> path_env;  // $PATH
};

// <data folder>/ffmpeg/ffmpeg.
std::filesystem::path downloaded_path(const std::filesystem::path& data_dir);

// The candidates in order: the setting, "ffmpeg" beside the program, the downloaded copy, a development
// checkout's bin/ffmpeg, then "ffmpeg" in each absolute folder of PATH. Nothing is checked for existence.
std::vector<std::filesystem::path> find_ffmpeg(const FinderInputs& inputs);
std::vector<std::filesystem::path> find_ffmpeg(const std::optional<std::filesystem::path>& setting,
                                               const std::filesystem::path& data_dir);
// With the start-up "ffmpegPath" and the data folder of `app`.
std::vector<std::filesystem::path> find_ffmpeg(const state::AppState& app);

// The first candidate that is an existing file, isn't `excluded` and can record (logging
// "Not using the FFmpeg at {}: {}" for each that can't).
std::optional<std::filesystem::path> first_usable(const std::vector<std::filesystem::path>& candidates,
                                                  const std::optional<std::filesystem::path>& excluded);

// The Retry button: a search with probes when no FFmpeg is known and none is being downloaded, then
// ensure_ffmpeg. Whether a download was started.
bool retry_job(const std::shared_ptr<state::AppState>& app, const std::shared_ptr<state::FfmpegCell>& ffmpeg,
               DownloadThread& download);

}  // namespace tickreel::ffmpeg_setup
