// Where the program's FFmpeg comes from: the candidates it looks at and the first usable one, the
// FFmpeg in use with the set-up state the viewer shows (ready, downloading with progress, failed with
// a reason) and the viewer's Retry. The start-up choice (the first candidate that exists, no probe) is
// the state load's.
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
#include "state/ffmpeg_location.h"

namespace tickreel::ffmpeg_setup {

class DownloadThread;

struct FfmpegSetupState {
    enum class Kind { Ready, Downloading, Failed };
    Kind kind = Kind::Failed;
    // Downloading:
    std::optional<double> percent;  // 0.0..100.0, one decimal; none while the total is unknown or 0
    std::uint64_t bytes_done = 0;
    std::optional<std::uint64_t> bytes_total;
    bool unpacking = false;  // the whole archive is on disk and is being checked and unpacked
    // Failed: one or more sentences for the user.
    std::string error;

    static FfmpegSetupState ready() { return {.kind = Kind::Ready}; }
    static FfmpegSetupState started_download() { return {.kind = Kind::Downloading}; }
    static FfmpegSetupState failed(std::string error) { return {.kind = Kind::Failed, .error = std::move(error)}; }

    bool downloading() const { return kind == Kind::Downloading; }
    // {"state": "ready"}, {"state": "downloading", "percent"?, "bytesDone", "bytesTotal"?, "unpacking"},
    // {"state": "failed", "error"}; absent optional keys are left out.
    nlohmann::json to_value() const;
    bool operator==(const FfmpegSetupState&) const = default;
};

// The FFmpeg in use and its set-up state, changed together under one lock. The start-up code makes it, the
// state load settles it, and it is handed to the recorder, the download and whatever shows or retries the
// set-up. The path itself is kept in a location of its own, which those below the set-up read.
class FfmpegCell {
public:
    FfmpegCell() = default;
    FfmpegCell(const FfmpegCell&) = delete;
    FfmpegCell& operator=(const FfmpegCell&) = delete;

    // The FFmpeg in use, or none while it is unknown.
    std::optional<std::filesystem::path> ffmpeg_path() const { return location_->ffmpeg_path(); }
    // Where the FFmpeg in use is read by those that don't change it.
    std::shared_ptr<const state::FfmpegLocation> location() const { return location_; }
    void set_ffmpeg_path(std::optional<std::filesystem::path> path);
    // Forgets the FFmpeg in use if it is still `path`.
    void forget(const std::filesystem::path& path);
    // Uses `path` from now on, and the set-up is ready.
    void use(std::filesystem::path path);
    // The load's choice: the FFmpeg found, ready; or none, failed with "FFmpeg wasn't found".
    void settle(std::optional<std::filesystem::path> found);

    FfmpegSetupState setup() const;
    void set_setup(FfmpegSetupState next);
    // Downloading with `done` bytes of `total` (none: no declared length).
    void set_progress(std::uint64_t done, std::optional<std::uint64_t> total, bool unpacking);

    enum class Claim { have_ffmpeg, under_way, refused, claimed };
    // Marks a download as begun, unless an FFmpeg is known (the set-up becomes ready), a download is
    // under way, or `refusal` is given (no download can be made: the set-up takes that state).
    Claim claim_download(const std::optional<FfmpegSetupState>& refusal);

private:
    // Held by every change of the path too, so that a change and the set-up state move together.
    mutable std::mutex lock_;
    const std::shared_ptr<state::FfmpegLocation> location_ = std::make_shared<state::FfmpegLocation>();
    FfmpegSetupState setup_ = FfmpegSetupState::failed("FFmpeg wasn't found");
};

// floor(min(done, total) * 1000 / total) / 10, none when the total is unknown or 0.
std::optional<double> percent_of(std::uint64_t done, std::optional<std::uint64_t> total);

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
bool retry_job(const std::shared_ptr<state::AppState>& app, const std::shared_ptr<FfmpegCell>& ffmpeg,
               DownloadThread& download);

}  // namespace tickreel::ffmpeg_setup
