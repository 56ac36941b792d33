#include "server/media.h"

#include "base/fsutil.h"
#include "buffer/segment_names.h"
#include "capture/fmp4_sound.h"
#include "server/answer.h"
#include "server/router.h"
#include "state/app_state.h"

namespace tickreel::server {

namespace {

// Largest footage file served; a 2-second segment is a few MiB at most.
constexpr std::size_t kMaxMediaBytes = 512u << 20;

bool is_digits(std::string_view text, std::size_t min, std::size_t max) {
    if (text.size() < min || text.size() > max) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

bool is_buffer_file(std::string_view file) { return file == "init.mp4" || buffer::is_ts_segment(file); }

// A saved replay's files: "<run>_seg_<n>.ts|.m4s" or "<run>_init.mp4".
bool is_kept_file(std::string_view file) {
    if (kept::is_segment_file_name(file)) {
        return true;
    }
    constexpr std::string_view tail = "_init.mp4";
    return file.ends_with(tail) && is_digits(file.substr(0, file.size() - tail.size()), 1, 20);
}

using NameTest = bool (*)(std::string_view);

// A file named by two path parameters, each checked by its test before it touches a path under `root`.
Handler checked_file_route(std::shared_ptr<const state::AppState> state, const char* folder_param, NameTest folder_ok,
                           NameTest file_ok, state::FolderCell state::AppState::*root) {
    return [=](const Call& call, httplib::Response& response) {
        auto folder = call.param(folder_param);
        auto file = call.param("file");
        if (!folder_ok(folder) || !file_ok(file)) {
            answer_empty(response, 404);
            return;
        }
        const auto& base = state::read_folder((*state).*root);
        serve_media_file(call.http, base / std::string(folder) / std::string(file), response);
    };
}

}  // namespace

std::string_view media_content_type(std::string_view file) {
    if (file.ends_with(".m4s")) {
        return "video/iso.segment";
    }
    if (file.ends_with(".mp4")) {
        return "video/mp4";
    }
    return "video/mp2t";
}

// Content-Length and a Range's 206 are over the bytes kept, which the framework cuts.
void serve_media_file(const httplib::Request& request, const std::filesystem::path& path, httplib::Response& response) {
    auto bytes = fsutil::read_file(path, kMaxMediaBytes);
    if (!bytes) {
        answer_empty(response, 404);
        return;
    }
    response.status = request.ranges.empty() ? 200 : 206;
    response.set_content(fmp4::keep_first_sound_track(path, std::move(*bytes)),
                         std::string(media_content_type(path.filename().native())));
    response.set_header("Cache-Control", "no-store");
}

void add_media_routes(RouteTable& table, std::shared_ptr<const state::AppState> state) {
    RouteOptions media{.ranges = true};
    table.get("/media/seg/{run}/{file}",
              checked_file_route(state, "run", buffer::is_run_name, is_buffer_file, &state::AppState::buffer_dir),
              media);
    table.get("/media/kept/{id}/{file}",
              checked_file_route(state, "id", kept::is_valid_id, is_kept_file, &state::AppState::kept_dir), media);
}

}  // namespace tickreel::server
