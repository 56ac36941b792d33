// The local API's route table and its dispatcher.
//
// Each route file (server/routes_*.cpp) adds its routes to the table with an `add_*_routes(table, parts)`
// call, handed the objects of the subsystems it calls; the program's start-up makes those calls, one
// after another, in app/routes.cpp. A route is a path pattern ("/api/kept/{id}/star")
// with one handler per method. A GET route also answers HEAD. A path that matches no route answers
// 404 with an empty body; a known path with a method it does not serve answers 405 with "Allow".
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <httplib.h>

namespace tickreel::server {

// How much request body a route reads: 2 MiB, and 16 MiB for Dink's webhook.
inline constexpr std::size_t kBodyLimit = 2u << 20;
inline constexpr std::size_t kDinkBodyLimit = 16u << 20;

// The filled-in `{name}` segments of a matched path, percent-decoded, in pattern order.
struct PathParams {
    std::vector<std::pair<std::string, std::string>> items;
    // The value of `{name}`, or an empty view when the pattern has no such parameter.
    std::string_view get(std::string_view name) const;
};

// What a handler receives for one request.
struct Call {
    const httplib::Request& http;  // method, headers, decoded query (http.params)
    PathParams params;             // path parameters
    std::string body;              // the request body, read up to the route's limit

    std::string_view param(std::string_view name) const { return params.get(name); }
};

// A handler fills the response: status, headers, body. It must not throw; a stray exception is
// caught by the dispatcher, logged and answered 500.
using Handler = std::function<void(const Call&, httplib::Response&)>;

enum class Method { get, post };

struct RouteOptions {
    std::size_t body_limit = kBodyLimit;  // POST body cap
    bool ranges = false;                  // answer Range requests with 206 (media files only)
    bool long_lived = false;              // the answer lasts as long as the client watches (live views)
};

struct Route {
    std::string pattern;
    std::vector<std::string> segments;  // the pattern split at "/", without the leading empty one
    std::optional<Handler> get;
    std::optional<Handler> post;
    std::vector<Method> order;  // methods in the order they were added, for "Allow"
    RouteOptions options;
};

class RouteTable {
public:
    // Adds a handler for GET (and so HEAD) on `pattern`. Returns false, changing nothing, when the
    // pattern is malformed or already has a GET handler.
    bool get(std::string_view pattern, Handler handler, RouteOptions options = {});
    // Adds a handler for POST on `pattern`, reading at most options.body_limit bytes of body.
    bool post(std::string_view pattern, Handler handler, RouteOptions options = {});

    struct Found {
        const Route* route = nullptr;
        PathParams params;
    };
    // The route whose pattern matches the whole (decoded) path; segments and letter case must match,
    // so a trailing "/" makes another path.
    std::optional<Found> match(std::string_view path) const;

    // "GET,HEAD", "POST" or "GET,HEAD,POST", in the order the methods were added.
    static std::string allow_header(const Route& route);

    std::size_t method_count() const;

private:
    bool add(std::string_view pattern, Method method, Handler handler, RouteOptions options);
    std::vector<Route> routes_;
};

// How many times `key` stands in the request's raw query (after percent-decoding each key). The
// framework's own parse folds identical key=value pairs together, so a repeat must be counted here.
std::size_t query_key_count(const httplib::Request& request, std::string_view key);

// The one value of a required query key; else the query reader's reason ("missing field `key`",
// "duplicate field `key`") for "Failed to deserialize query string: {reason}".
std::expected<std::string, std::string> query_text(const Call& call, const char* key);

// Dispatches one request that the guard let through: 404, 405 with "Allow", or the handler.
// `body` is what was read of the request body (empty for GET/HEAD).
void dispatch(const RouteTable& table, const httplib::Request& request, std::string body, httplib::Response& response);

}  // namespace tickreel::server
