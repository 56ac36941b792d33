#include "capture/ffmpeg_locate.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "capture/probes.h"
#include "state/log.h"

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

std::optional<fs::path> ffmpeg_path(const std::optional<fs::path>& excluded) {
    const char* env = std::getenv("PATH");
    for (const auto& candidate : ffmpeg_on_path(env ? env : "")) {
        if (excluded && candidate.lexically_normal() == excluded->lexically_normal()) continue;
        if (auto reason = ffmpeg_setup::can_record(candidate)) {
            state::write_log_line(fmt::format("Not using the FFmpeg at {}: {}", candidate.string(), *reason));
            continue;
        }
        return candidate;
    }
    return std::nullopt;
}

}  // namespace tickreel::capture
