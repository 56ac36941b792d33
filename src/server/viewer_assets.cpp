/*
 * Serves the viewer page's embedded files over HTTP, as the stored brotli bytes to clients that
 * accept them and as decompressed text to the rest. A route's handler calls serve_path, which
 * looks the path up in the embedded table and answers 404 when it isn't there; serve then sets the
 * headers and picks the form to send. The decompressed text comes from one cache behind a lock,
 * shared by the routes and decompress_viewer_file.
 */
#include "server/viewer_assets.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include <brotli/decode.h>

#include "server/answer.h"

namespace tickreel::server {

const char* const kViewerContentSecurityPolicy =
    "base-uri 'none'; "
    "connect-src 'self' http://127.0.0.1:*; "
    "default-src 'self'; "
    "font-src 'self'; "
    "form-action 'none'; "
    "frame-ancestors 'none'; "
    "frame-src 'none'; "
    "img-src 'self' http://127.0.0.1:*; "
    "media-src 'self' blob: http://127.0.0.1:*; "
    "object-src 'none'; "
    "script-src 'self'; "
    "style-src 'self'; "
    "style-src-attr 'unsafe-inline'; "
    "worker-src 'self' blob:";

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Only `a` is lowered, so `lower` must be given in lower case. The cast is needed because
// std::tolower is undefined for negative char values.
bool equals_lower(std::string_view a, std::string_view lower) {
    return a.size() == lower.size() && std::equal(a.begin(), a.end(), lower.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == y;
           });
}

// A q value of zero ("0", "0.", "0.000") refuses the coding.
bool q_is_zero(std::string_view params) {
    // The first q parameter decides. "q=0.000" holds nothing but zeros and dots and refuses;
    // "q=0.5" has a 5 and doesn't; an empty "q=" doesn't refuse either.
    while (!params.empty()) {
        const auto semi = params.find(';');
        auto param = trim(params.substr(0, semi));
        // The npos case needs its own branch: npos + 1 wraps to 0, so substr would give the whole
        // text back and the loop would never end.
        params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
        if (param.size() < 2 || !equals_lower(param.substr(0, 2), "q=")) continue;
        auto value = trim(param.substr(2));
        return !value.empty() && value.find_first_not_of("0.") == std::string_view::npos;
    }
    return false;
}

// Indexed assets carry their content hash in their names, so they never change under a name.
bool is_hashed_asset(std::string_view path) { return path.starts_with("/assets/"); }

// The decompressed text of each file, made once and kept for the program's life (null when the
// embedded bytes are damaged).
const std::string* decompressed(const EmbeddedFile& file) {
    // Keyed by the entry's address, so callers must pass entries of the embedded table, not copies
    // of them. A std::map never moves its elements, which keeps the returned pointers valid as
    // more files are added.
    static std::mutex lock;
    static std::map<const EmbeddedFile*, std::string> cache;
    std::lock_guard guard(lock);
    if (auto it = cache.find(&file); it != cache.end()) return &it->second;
    std::string out(file.size, '\0');
    std::size_t size = out.size();
    // `size` goes in as the room in the buffer and comes out as the bytes written, so a file that
    // unpacks shorter than its stated size is refused too. A failure isn't cached; the next ask
    // tries again.
    const auto result = BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &size,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != file.size) return nullptr;
    return &cache.emplace(&file, std::move(out)).first->second;
}

// Sends bytes that live as long as the program. They go as a sized provider: the HTTP library
// compresses plain bodies by itself when the client accepts it, which would wrap brotli bytes a
// second time and answer "else decompressed" with gzip.
void send_static(httplib::Response& response, std::span<const unsigned char> bytes, const char* content_type) {
    response.set_content_provider(
        bytes.size(), content_type, [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // The end is clamped to the file's length, and an offset beyond it returns false,
            // which ends the transfer.
            const auto end = std::min(bytes.size(), offset + length);
            return offset <= end && sink.write(reinterpret_cast<const char*>(bytes.data()) + offset, end - offset);
        });
}

void serve(const EmbeddedFile& file, const Call& call, httplib::Response& response) {
    response.set_header("Content-Security-Policy", kViewerContentSecurityPolicy);
    response.set_header("X-Content-Type-Options", "nosniff");
    // Both forms go out under the same URL, so caches must tell them apart by the request's
    // Accept-Encoding.
    response.set_header("Vary", "Accept-Encoding");
    // A hashed name may be kept for a year (365 * 86400 seconds); the other files keep their names
    // from build to build, so the browser has to ask again before using its copy.
    response.set_header("Cache-Control", is_hashed_asset(file.path) ? "max-age=31536000, immutable" : "no-cache");
    if (accepts_brotli(call.http.get_header_value("Accept-Encoding"))) {
        response.set_header("Content-Encoding", "br");
        send_static(response, file.brotli, file.content_type);
        return;
    }
    const auto* text = decompressed(file);
    if (!text) {
        answer_text(response, 500, "The viewer's files are damaged; reinstall Tickreel");
        return;
    }
    response.set_content(*text, file.content_type);
}

void serve_path(std::string_view path, const Call& call, httplib::Response& response) {
    const auto* file = find_viewer_file(path);
    if (!file) {
        answer_empty(response, 404);
        return;
    }
    serve(*file, call, response);
}

// The handler owns its path, since it is called long after the argument given here is gone.
Handler file_handler(std::string path) {
    return
        [path = std::move(path)](const Call& call, httplib::Response& response) { serve_path(path, call, response); };
}

}  // namespace

const EmbeddedFile* find_viewer_file(std::string_view path) {
    if (path == "/") path = "/index.html";
    for (const auto& file : embedded_viewer_files()) {
        if (file.path == path) return &file;
    }
    return nullptr;
}

Result<std::string> decompress_viewer_file(const EmbeddedFile& file) {
    const auto* text = decompressed(file);
    if (!text) return fail(std::string("Couldn't decompress the viewer file ") + file.path);
    return *text;
}

// For "gzip, br;q=0.5" the first item is passed over, and the second has the coding "br" and the
// parameters "q=0.5", so the answer is true. The first "br" decides. A "*" isn't taken as brotli;
// such clients get the decompressed text.
bool accepts_brotli(std::string_view accept_encoding) {
    while (!accept_encoding.empty()) {
        const auto comma = accept_encoding.find(',');
        const auto item = accept_encoding.substr(0, comma);
        accept_encoding = comma == std::string_view::npos ? std::string_view{} : accept_encoding.substr(comma + 1);
        const auto semi = item.find(';');
        const auto coding = trim(item.substr(0, semi));
        const auto params = semi == std::string_view::npos ? std::string_view{} : item.substr(semi + 1);
        if (equals_lower(coding, "br")) return !q_is_zero(params);
    }
    return false;
}

void add_viewer_routes(RouteTable& table) {
    table.get("/", file_handler("/index.html"));
    // The page's files outside assets/ (index.html, the icon, the script its head loads) by their own paths.
    for (const auto& file : embedded_viewer_files()) {
        const std::string_view path = file.path;
        // Files under /assets/ are left to the pattern route below, which puts the prefix back
        // before the lookup.
        if (!path.starts_with("/assets/")) table.get(std::string(path), file_handler(std::string(path)));
    }
    table.get("/assets/{name}", [](const Call& call, httplib::Response& response) {
        serve_path("/assets/" + std::string(call.param("name")), call, response);
    });
}

}  // namespace tickreel::server
