// Where the program's FFmpeg is and how its set-up stands (ready, downloading with progress, failed with a
// reason): the one handle every user of FFmpeg takes. The start-up code makes it, the state load settles it,
// and the FFmpeg set-up (the finder's Retry, the download) and the recorder change it; the rest read it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace tickreel::state {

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

// The FFmpeg in use and its set-up state, changed together under one lock.
class FfmpegCell {
public:
    FfmpegCell() = default;
    // Using `path`, its set-up not yet settled.
    explicit FfmpegCell(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}
    FfmpegCell(const FfmpegCell&) = delete;
    FfmpegCell& operator=(const FfmpegCell&) = delete;

    // The FFmpeg in use, or none while it is unknown.
    std::optional<std::filesystem::path> ffmpeg_path() const;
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
    mutable std::shared_mutex lock_;
    std::optional<std::filesystem::path> path_;
    FfmpegSetupState setup_ = FfmpegSetupState::failed("FFmpeg wasn't found");
};

// floor(min(done, total) * 1000 / total) / 10, none when the total is unknown or 0.
std::optional<double> percent_of(std::uint64_t done, std::optional<std::uint64_t> total);

}  // namespace tickreel::state
