/*
 * Offers two searches for an FFmpeg to record with, one over $PATH alone and one over the finder's
 * full list, and leaves the choice in both to ffmpeg_setup::first_usable.
 */
#include "capture/ffmpeg_locate.h"

#include <string>
#include <vector>

#include "capture/ffmpeg_setup.h"
#include "platform/environment.h"

namespace tickreel::capture {

namespace fs = std::filesystem;

std::vector<fs::path> ffmpeg_on_path(std::string_view path_env) {
    std::vector<fs::path> out;
    for (const fs::path& folder : platform::absolute_path_folders(path_env)) {
        fs::path candidate = folder / "ffmpeg";
        // With an error code the check doesn't throw, so a folder that can't be read just counts
        // as having no ffmpeg.
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) out.push_back(std::move(candidate));
    }
    return out;
}

std::optional<fs::path> ffmpeg_path(const std::optional<fs::path>& excluded) {
    const auto path = platform::env_value(platform::EnvVar::path);
    return ffmpeg_setup::first_usable(ffmpeg_on_path(path.value_or("")), excluded);
}

std::optional<fs::path> ffmpeg_path(const state::AppState& app, const std::optional<fs::path>& excluded) {
    return ffmpeg_setup::first_usable(ffmpeg_setup::find_ffmpeg(app), excluded);
}

}  // namespace tickreel::capture
