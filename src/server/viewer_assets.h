// The viewer page's files, built into the program brotli-compressed, and the routes that serve
// them at "/", "/index.html", "/assets/{name}" and "/app-icon.svg".
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "server/router.h"

namespace tickreel::server {

struct EmbeddedFile {
    const char* path;          // "/index.html", "/assets/index-….js", …
    const char* content_type;  // with the charset for text
    std::span<const unsigned char> brotli;
    std::size_t size;  // the file's size once decompressed
};

// The page's files as the build embedded them (a generated source).
std::span<const EmbeddedFile> embedded_viewer_files();

// The file served at `path` ("/" is "/index.html"), or null.
const EmbeddedFile* find_viewer_file(std::string_view path);

// The file's bytes, decompressed.
Result<std::string> decompress_viewer_file(const EmbeddedFile& file);

// Whether an Accept-Encoding header value accepts brotli ("br" listed without q=0).
bool accepts_brotli(std::string_view accept_encoding);

// The page's content security policy: its own files, any port on 127.0.0.1 for the API and
// media, blob: media and workers, inline style attributes, and no inline script.
extern const char* const kViewerContentSecurityPolicy;

// Adds the page's routes to the table.
void add_viewer_routes(RouteTable& table);

}  // namespace tickreel::server
