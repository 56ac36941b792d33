#include "server/media.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "buffer/segment_names.h"
#include "kept/kept_names.h"
#include "capture/fmp4_sound.h"
#include "server/answer.h"
#include "server/router.h"
#include "state/app_state.h"

namespace tickreel::server {

namespace {

// Largest footage file rebuilt in memory; a 2-second segment is a few MiB at most.
constexpr std::size_t kMaxMediaBytes = 512u << 20;
// What a streamed answer reads of its file at a time.
constexpr std::size_t kMediaPiece = 64u << 10;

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

// A file served as it lies is read as its answer is written (its size is what is served), a piece at a time from the file opened
// once: an answer holds one piece however large its file and however slowly its client reads, and a
// file deleted meanwhile is still served whole.
std::optional<std::size_t> stream_file(const std::filesystem::path& path, const std::string& type,
                                       httplib::Response& response) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    if (!file->seekg(0, std::ios::end)) return std::nullopt;
    const auto size = static_cast<std::size_t>(std::max<std::streamoff>(0, file->tellg()));
    if (size == 0) {
        response.set_content("", type);
        return size;
    }
    auto piece = std::make_shared<std::vector<char>>();
    response.set_content_provider(size, type, [file, piece](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        piece->resize(std::min(length, kMediaPiece));
        const auto wanted = static_cast<std::streamsize>(piece->size());
        if (!file->seekg(static_cast<std::streamoff>(offset)) || !file->read(piece->data(), wanted)) return false;
        return sink.write(piece->data(), piece->size());
    });
    return size;
}

// A file the viewer's player takes otherwise than it lies (fragmented MP4 with several sound tracks) is
// rebuilt whole, as one answer.
std::optional<std::size_t> serve_rebuilt(const std::filesystem::path& path, const std::string& type,
                                         httplib::Response& response) {
    auto bytes = fsutil::read_file(path, kMaxMediaBytes);
    if (!bytes) return std::nullopt;
    response.set_content(fmp4::keep_first_sound_track(path, std::move(*bytes)), type);
    return response.body.size();
}

// Whether every asked range starts within a file of `size` bytes (a suffix range asks for at least one).
bool ranges_fit(const httplib::Ranges& ranges, std::size_t size) {
    return std::ranges::all_of(ranges, [size](const httplib::Range& range) {
        if (range.first < 0) return range.second > 0 && size > 0;
        return static_cast<std::size_t>(range.first) < size;
    });
}

using NameTest = bool (*)(std::string_view);

// A file named by two path parameters, each checked by its test before it touches a path under `root`.
Handler checked_file_route(std::shared_ptr<const state::AppState> state, const char* folder_param, NameTest folder_ok,
                           NameTest file_ok, folders::FolderCell state::AppState::*root) {
    return [=](const Call& call, httplib::Response& response) {
        auto folder = call.param(folder_param);
        auto file = call.param("file");
        if (!folder_ok(folder) || !file_ok(file)) {
            answer_empty(response, 404);
            return;
        }
        const auto& base = folders::read_folder((*state).*root);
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

// Content-Length and a Range's 206 are over the bytes served, which the framework cuts.
void serve_media_file(const httplib::Request& request, const std::filesystem::path& path, httplib::Response& response) {
    const std::string type(media_content_type(path.filename().native()));
    const auto size = fmp4::served_as_stored(path) ? stream_file(path, type, response)
                                                   : serve_rebuilt(path, type, response);
    if (!size) {
        answer_empty(response, 404);
        return;
    }
    if (!ranges_fit(request.ranges, *size)) {
        response = httplib::Response();
        answer_empty(response, 416);
        response.set_header("Content-Range", fmt::format("bytes */{}", *size));
        return;
    }
    response.status = request.ranges.empty() ? 200 : 206;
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
