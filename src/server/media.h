// The footage files the viewer's player fetches: buffer segments and saved replays' files.
#pragma once

#include <filesystem>
#include <string_view>

#include <httplib.h>

namespace tickreel::server {

class RouteTable;

// "video/iso.segment" for ".m4s", "video/mp4" for ".mp4", else "video/mp2t".
std::string_view media_content_type(std::string_view file);

// 200 with the whole file, the content type and Cache-Control; 404 with an empty body when the file
// cannot be read. A Range the framework kept for this request cuts the body and makes it 206.
void read_file_or_404(const httplib::Request& request, const std::filesystem::path& path, std::string_view content_type,
                      std::string_view cache_control, httplib::Response& response);

// A footage file with the content type its name calls for and "no-store"; fragmented MP4 with several sound
// tracks is served with the first one only.
void serve_media_file(const httplib::Request& request, const std::filesystem::path& path, httplib::Response& response);

// GET /media/seg/{run}/{file} and GET /media/kept/{id}/{file}.
void add_media_routes(RouteTable& table);

}  // namespace tickreel::server
