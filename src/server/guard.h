// The Host and Origin guard that stands in front of every route.
//
// It admits requests addressed to this server by its loopback names and port, browser requests only
// from the viewer's own origins, and requests without an Origin header everywhere but the JSON API
// under "/api/". It answers CORS preflights itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tickreel::server {

// The origins a page may call the API from: the viewer's own pages as this server serves them and,
// in debug builds only, the viewer's development server on port 1420.
std::vector<std::string> accepted_origins(std::uint16_t port);

struct GuardVerdict {
    enum class Kind {
        refuse,     // 403, empty body, no CORS headers
        preflight,  // 204 with the preflight headers (plus the CORS pair when `origin` is set)
        pass,       // hand the request to the router
    };
    Kind kind = Kind::refuse;
    std::optional<std::string> origin;  // an accepted Origin to echo on the answer
};

// Decides one request. `host`, `origin` and `fetch_site` (Sec-Fetch-Site) are the first header of
// each name, none when absent; `path` is the decoded path without the query.
//
// The viewer's page is served by this server, so its GET requests are same-origin and browsers send
// them without an Origin header. Such a request is told apart from a foreign program's by
// "Sec-Fetch-Site: same-origin", which the browser sets itself and no page can forge; with the Host
// check it names a page of this server's own origin.
GuardVerdict check_request(std::uint16_t port, std::string_view method, std::string_view path,
                           std::optional<std::string_view> host, std::optional<std::string_view> origin,
                           std::optional<std::string_view> fetch_site = std::nullopt);

// The three headers of the preflight answer, in order.
struct HeaderPair {
    const char* name;
    const char* value;
};
inline constexpr HeaderPair kPreflightHeaders[] = {
    {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
    {"Access-Control-Allow-Headers", "content-type"},
    {"Access-Control-Max-Age", "600"},
};

}  // namespace tickreel::server
