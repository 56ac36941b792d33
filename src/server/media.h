// The footage files the viewer's player fetches: buffer segments and saved replays' files.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include <httplib.h>

#include "state/app_state.h"

namespace tickreel::server {

class RouteTable;

// "video/iso.segment" for ".m4s", "video/mp4" for ".mp4", else "video/mp2t".
std::string_view media_content_type(std::string_view file);

// A footage file with the content type its name calls for and "no-store"; fragmented MP4 with several sound
// tracks is served with the first one only. 404 with an empty body when the file cannot be read; a Range the
// framework kept for this request cuts the body and makes it 206.
void serve_media_file(const httplib::Request& request, const std::filesystem::path& path, httplib::Response& response);

// GET /media/seg/{run}/{file} and GET /media/kept/{id}/{file}, from `state`'s buffer and saved-replay folders.
void add_media_routes(RouteTable& table, std::shared_ptr<const state::AppState> state);

}  // namespace tickreel::server
