/*
 * Keeps the patterns with their handlers and runs the one a request asks for. Registration ends in
 * `add`, which splits a pattern into segments once; `match` splits the request's path the same way
 * and compares the two lists, and `dispatch` turns the result into a handler call or an empty 404
 * or 405. A match points into the table's own vector, and nothing here locks it, so routes must
 * all be added before requests are dispatched. The query helpers serve handlers that need a key
 * exactly once.
 */
#include "server/router.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "base/panic.h"
#include "server/answer.h"
#include "state/core/log.h"

namespace tickreel::server {

namespace {

// "/a/b" gives "a" and "b", "/" gives one empty segment, and "/a/" gives "a" and an empty one. A
// path without a leading "/" gives no segments at all. The segments are views into the caller's
// text and must not outlive it.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    if (path.empty() || path.front() != '/') {
        return parts;
    }
    path.remove_prefix(1);
    while (true) {
        auto slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) {
            break;
        }
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// "{}" holds no name, so it is compared as literal text.
bool is_param(std::string_view segment) {
    return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

std::optional<PathParams> match_segments(const Route& route, const std::vector<std::string_view>& parts) {
    if (parts.size() != route.segments.size()) {
        return std::nullopt;
    }
    PathParams params;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& want = route.segments[i];
        if (is_param(want)) {
            // A parameter is never filled with nothing: "/api/kept//star" does not match
            // "/api/kept/{id}/star".
            if (parts[i].empty()) {
                return std::nullopt;
            }
            params.items.emplace_back(want.substr(1, want.size() - 2), std::string(parts[i]));
        } else if (parts[i] != want) {
            return std::nullopt;
        }
    }
    return params;
}

const char* method_names(Method method) { return method == Method::get ? "GET,HEAD" : "POST"; }

}  // namespace

// The view points into `items`, so it is valid only while this object lives and is unchanged.
std::string_view PathParams::get(std::string_view name) const {
    for (const auto& [key, value] : items) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

bool RouteTable::get(std::string_view pattern, Handler handler, RouteOptions options) {
    return add(pattern, Method::get, std::move(handler), options);
}

bool RouteTable::post(std::string_view pattern, Handler handler, RouteOptions options) {
    return add(pattern, Method::post, std::move(handler), options);
}

bool RouteTable::add(std::string_view pattern, Method method, Handler handler, RouteOptions options) {
    if (pattern.empty() || pattern.front() != '/' || !handler) {
        return false;
    }
    auto it = std::find_if(routes_.begin(), routes_.end(), [&](const Route& r) { return r.pattern == pattern; });
    if (it == routes_.end()) {
        Route route;
        route.pattern = std::string(pattern);
        for (auto part : split_path(pattern)) {
            route.segments.emplace_back(part);
        }
        route.options = options;
        routes_.push_back(std::move(route));
        // Adding to the vector can move its storage, so the iterator is taken afresh.
        it = std::prev(routes_.end());
    }
    std::optional<Handler>& slot = method == Method::get ? it->get : it->post;
    // A route created just above has both slots empty, so only an existing route can be refused
    // here, and it is left as it was.
    if (slot) {
        return false;
    }
    slot = std::move(handler);
    it->order.push_back(method);
    // Each method writes only its own option, so adding GET with default options to a pattern
    // whose POST reads 16 MiB leaves that limit alone.
    if (method == Method::post) {
        it->options.body_limit = options.body_limit;
    } else {
        it->options.ranges = options.ranges;
    }
    return true;
}

std::optional<RouteTable::Found> RouteTable::match(std::string_view path) const {
    auto parts = split_path(path.empty() ? std::string_view("/") : path);
    if (parts.empty()) {
        return std::nullopt;
    }
    // The first route added wins, so a literal pattern must be added before a parameter pattern
    // that would also match its path.
    for (const Route& route : routes_) {
        if (auto params = match_segments(route, parts)) {
            return Found{&route, std::move(*params)};
        }
    }
    return std::nullopt;
}

std::string RouteTable::allow_header(const Route& route) {
    std::string out;
    for (Method m : route.order) {
        if (!out.empty()) {
            out += ',';
        }
        out += method_names(m);
    }
    return out;
}

std::size_t RouteTable::method_count() const {
    std::size_t n = 0;
    for (const Route& r : routes_) {
        n += r.order.size();
    }
    return n;
}

std::expected<std::string, std::string> query_text(const Call& call, const char* key) {
    const std::size_t count = query_key_count(call.http, key);
    if (count > 1) return std::unexpected(fmt::format("duplicate field `{}`", key));
    if (count == 0 || !call.http.has_param(key)) return std::unexpected(fmt::format("missing field `{}`", key));
    return call.http.get_param_value(key);
}

// Works on the raw target: for key "a", "?a=1&%61=1" counts 2, since "%61" decodes to "a". A key
// without "=" counts too, and an empty name is skipped.
std::size_t query_key_count(const httplib::Request& request, std::string_view key) {
    auto q = request.target.find('?');
    if (q == std::string::npos) {
        return 0;
    }
    std::string_view query = std::string_view(request.target).substr(q + 1);
    std::size_t count = 0;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        std::string_view name = pair.substr(0, pair.find('='));
        if (!name.empty() && httplib::detail::decode_url(std::string(name), true) == key) {
            ++count;
        }
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
    return count;
}

void dispatch(const RouteTable& table, const httplib::Request& request, std::string body, httplib::Response& response) {
    auto found = table.match(request.path);
    if (!found) {
        answer_empty(response, 404);
        return;
    }
    const Route& route = *found->route;
    const bool reads = request.method == "GET" || request.method == "HEAD";
    // HEAD runs the GET handler. For any other method `route.get` merely gives the reference
    // something to bind to; the check below refuses the request before it is used.
    const std::optional<Handler>& handler = reads ? route.get : (request.method == "POST" ? route.post : route.get);
    if ((!reads && request.method != "POST") || !handler) {
        answer_empty(response, 405);
        response.set_header("Allow", RouteTable::allow_header(route));
        return;
    }
    Call call{request, std::move(found->params), std::move(body)};
    // A handler that fails is a panic: recorded, and answered 500.
    if (auto failure = panic::run_guarded([&] { (*handler)(call, response); })) {
        state::write_log_line(fmt::format("Request {} {} failed{}{}", request.method, request.path,
                                          failure->empty() ? "" : ": ", *failure));
        // The handler may have set headers or part of a body before failing, so the answer starts
        // again from a blank response.
        response = httplib::Response();
        answer_empty(response, 500);
    }
}

}  // namespace tickreel::server
