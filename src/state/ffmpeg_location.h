// Where the program's FFmpeg is: the path every user of FFmpeg takes it from, none while it is unknown.
// The FFmpeg set-up (the load's choice, the finder's Retry, the download) is the only one that changes
// it; the clips and the rest read it from here without knowing about the set-up.
#pragma once

#include <filesystem>
#include <optional>
#include <shared_mutex>

namespace tickreel::state {

class FfmpegLocation {
public:
    FfmpegLocation() = default;
    explicit FfmpegLocation(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}
    FfmpegLocation(const FfmpegLocation&) = delete;
    FfmpegLocation& operator=(const FfmpegLocation&) = delete;

    // A copy of the path, or none.
    std::optional<std::filesystem::path> ffmpeg_path() const;
    void set(std::optional<std::filesystem::path> path);

private:
    mutable std::shared_mutex lock_;
    std::optional<std::filesystem::path> path_;
};

}  // namespace tickreel::state
