#include "capture/ffmpeg_locate.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "capture/ffmpeg_setup.h"

namespace tickreel::capture {

namespace fs = std::filesystem;

std::vector<fs::path> ffmpeg_on_path(std::string_view path_env) {
    std::vector<fs::path> out;
    std::size_t pos = 0;
    while (pos <= path_env.size()) {
        auto colon = path_env.find(':', pos);
        auto dir = path_env.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
        pos = colon == std::string_view::npos ? path_env.size() + 1 : colon + 1;
        if (dir.empty() || dir.front() != '/') continue;  // relative entries would depend on the working folder
        fs::path candidate = fs::path(dir) / "ffmpeg";
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) out.push_back(std::move(candidate));
    }
    return out;
}

std::optional<fs::path> ffmpeg_path(const std::optional<fs::path>& excluded, const platform::Display& display) {
    const char* env = std::getenv("PATH");
    return ffmpeg_setup::first_usable(ffmpeg_on_path(env ? env : ""), excluded, display);
}

std::optional<fs::path> ffmpeg_path(const state::AppState& app, const std::optional<fs::path>& excluded,
                                    const platform::Display& display) {
    return ffmpeg_setup::first_usable(ffmpeg_setup::find_ffmpeg(app), excluded, display);
}

}  // namespace tickreel::capture
