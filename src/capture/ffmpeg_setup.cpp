/*
 * Decides which FFmpeg on this machine is used. find_ffmpeg lists the possible places in order of
 * preference without checking that they exist; its overloads collect the settings and the
 * environment for the one that takes FinderInputs. first_usable then walks such a list to the
 * first file that passes can_record. retry_job joins this search to the download, which is started
 * only if the cell still has no path.
 */
#include "capture/ffmpeg_setup.h"

#include <fmt/format.h>

#include "base/text.h"
#include "capture/ffmpeg_download.h"
#include "capture/probes.h"
#include "platform/environment.h"
#include "platform/procfs.h"
#include "state/app_state.h"
#include "state/core/log.h"

namespace tickreel::ffmpeg_setup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProgram = "ffmpeg";
// A development build runs from <checkout>/build or one folder below it; its FFmpeg is <checkout>/bin.
constexpr std::string_view kBuildFolder = "build";
constexpr std::string_view kCheckoutBin = "bin";

// Folder names compared whole, ASCII case ignored.
bool same_name(const fs::path& folder, std::string_view name) {
    // Only the folder's name is lowered, so `name` has to be lower-case already.
    return text::ascii_lower(folder.filename().string()) == name;
}

std::optional<fs::path> checkout_candidate(const fs::path& executable) {
    fs::path folder = executable.parent_path();
    // Looks at the executable's folder and the one above it: /src/build/tickreel and
    // /src/build/debug/tickreel both give /src/bin/ffmpeg, a deeper one gives none. The second
    // condition stops the climb at the root.
    for (int level = 0; level < 2 && folder.has_relative_path(); ++level, folder = folder.parent_path()) {
        if (same_name(folder, kBuildFolder)) return folder.parent_path() / kCheckoutBin / kProgram;
    }
    return std::nullopt;
}

std::optional<fs::path> setting_path(const std::optional<fs::path>& setting) {
    // An empty setting counts as none; otherwise an empty path would head the list.
    if (!setting || setting->empty()) return std::nullopt;
    return setting;
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

}  // namespace

fs::path downloaded_path(const fs::path& data_dir) { return data_dir / "ffmpeg" / kProgram; }

std::vector<fs::path> find_ffmpeg(const FinderInputs& in) {
    std::vector<fs::path> out;
    // The order of these steps is the order of preference, since first_usable stops at its first
    // hit. Duplicates are not removed.
    if (auto setting = setting_path(in.setting)) out.push_back(*setting);
    if (in.own_executable) out.push_back(in.own_executable->parent_path() / kProgram);
    out.push_back(downloaded_path(in.data_dir));
    if (in.own_executable) {
        if (auto dev = checkout_candidate(*in.own_executable)) out.push_back(*dev);
    }
    if (in.path_env) {
        for (const fs::path& folder : platform::absolute_path_folders(*in.path_env)) out.push_back(folder / kProgram);
    }
    return out;
}

std::vector<fs::path> find_ffmpeg(const std::optional<fs::path>& setting, const fs::path& data_dir) {
    FinderInputs in{.setting = setting, .data_dir = data_dir, .own_executable = platform::own_executable()};
    in.path_env = platform::env_value(platform::EnvVar::path);
    return find_ffmpeg(in);
}

std::vector<fs::path> find_ffmpeg(const state::AppState& app) {
    return find_ffmpeg(app.startup_settings.ffmpeg_path, app.data_dir);
}

std::optional<fs::path> first_usable(const std::vector<fs::path>& candidates, const std::optional<fs::path>& excluded) {
    for (const auto& candidate : candidates) {
        if (!is_file(candidate)) continue;
        // Compares the text of the paths only: /a/./ffmpeg equals /a/ffmpeg, but a link to the
        // same file under another name counts as a different one.
        if (excluded && candidate.lexically_normal() == excluded->lexically_normal()) continue;
        if (auto reason = can_record(candidate)) {
            state::write_log_line(fmt::format("Not using the FFmpeg at {}: {}", candidate.string(), *reason));
            continue;
        }
        return candidate;
    }
    return std::nullopt;
}

bool retry_job(const std::shared_ptr<state::AppState>& app, const std::shared_ptr<state::FfmpegCell>& ffmpeg,
               DownloadThread& download) {
    // Searches only when no path is known and no download is running, so neither is replaced by a
    // retry.
    if (!ffmpeg->ffmpeg_path() && !ffmpeg->setup().downloading()) {
        if (auto found = first_usable(find_ffmpeg(*app), std::nullopt)) {
            state::write_log_line(fmt::format("Found FFmpeg at {}", found->string()));
            ffmpeg->set_ffmpeg_path(*found);
        }
    }
    // Called even after a find: the claim then sees the path set above and starts nothing. So
    // false can also mean that FFmpeg is there.
    return ensure_ffmpeg(app, ffmpeg, "", download);
}

}  // namespace tickreel::ffmpeg_setup
