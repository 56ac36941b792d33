/*
 * Decides from a request's port, method, path and three headers whether it is refused, answered as
 * a preflight or passed on. The verdict starts as a refusal, so each failed check returns it as it
 * stands. The Host is checked first, then the Origin against the accepted list; a request without
 * an Origin is held to the fetch-site rule instead.
 */
#include "server/guard.h"

#include <algorithm>

#include <fmt/format.h>

namespace tickreel::server {

namespace {

bool visible_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return (b >= 32 && b <= 126) || b == '\t';
    });
}

// An absent Host, or one with a byte outside printable ASCII and tab, becomes empty text and
// matches neither name. The port must be there: for 8080, "localhost" alone fails.
bool host_matches(std::uint16_t port, std::optional<std::string_view> host) {
    std::string_view value = host && visible_ascii(*host) ? *host : std::string_view();
    return value == fmt::format("127.0.0.1:{}", port) || value == fmt::format("localhost:{}", port);
}

}  // namespace

std::vector<std::string> accepted_origins(std::uint16_t port) {
    std::vector<std::string> out{
        fmt::format("http://127.0.0.1:{}", port),
        fmt::format("http://localhost:{}", port),
    };
#ifdef TICKREEL_DEBUG_BUILD
    // Only a debug build trusts the development server: in a release build any page served on
    // port 1420 could otherwise drive the whole API.
    out.emplace_back("http://localhost:1420");
    out.emplace_back("http://127.0.0.1:1420");
#endif
    return out;
}

GuardVerdict check_request(std::uint16_t port, std::string_view method, std::string_view path,
                           std::optional<std::string_view> host, std::optional<std::string_view> origin,
                           std::optional<std::string_view> fetch_site) {
    GuardVerdict verdict;
    if (!host_matches(port, host)) {
        return verdict;
    }
    if (origin) {
        auto origins = accepted_origins(port);
        if (std::find(origins.begin(), origins.end(), *origin) == origins.end()) {
            return verdict;
        }
        verdict.origin = std::string(*origin);
    } else {
        if (path.empty()) {
            path = "/";
        }
        // An absent fetch_site compares unequal too, so it is refused here.
        if (path.starts_with("/api/") && fetch_site != "same-origin") {
            return verdict;
        }
    }
    verdict.kind = method == "OPTIONS" ? GuardVerdict::Kind::preflight : GuardVerdict::Kind::pass;
    return verdict;
}

}  // namespace tickreel::server
