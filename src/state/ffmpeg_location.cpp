/*
 * Guards one optional path with a shared lock: readers copy it side by side, while a change waits
 * for them.
 */
#include "state/ffmpeg_location.h"

#include <mutex>

namespace tickreel::state {

std::optional<std::filesystem::path> FfmpegLocation::ffmpeg_path() const {
    std::shared_lock hold(lock_);
    return path_;
}

void FfmpegLocation::set(std::optional<std::filesystem::path> path) {
    std::unique_lock hold(lock_);
    path_ = std::move(path);
}

}  // namespace tickreel::state
