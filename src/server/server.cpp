#include "server/server.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "base/named_thread.h"
#include "platform/open_files.h"
#include "server/answer.h"
#include "server/connections.h"
#include "server/guard.h"
#include "state/core/log.h"

namespace tickreel::server {

namespace {

constexpr const char* kBindAddress = "127.0.0.1";
constexpr std::string_view kTooManyStreams = "Too many live views are open at once; close one and try again";

std::optional<std::string_view> first_header(const httplib::Request& request, const char* name) {
    auto it = request.headers.find(name);
    if (it == request.headers.end()) {
        return std::nullopt;
    }
    return std::string_view(it->second);
}

bool carries_body(const httplib::Request& request) {
    auto length = first_header(request, "Content-Length");
    return (length && *length != "0") || request.has_header("Transfer-Encoding");
}

// The framework reads a body for these methods only; one sent with any other would be left on the
// connection and taken for the next request.
bool framework_reads_body(const httplib::Request& request) {
    return request.method == "POST" || request.method == "PUT" || request.method == "PATCH" ||
           request.method == "DELETE";
}

// The program's answers go out as they are: the framework would compress any text or JSON body for a
// client that accepts it (brotli at its slowest setting, seconds for a large timeline), which buys
// nothing on the loopback. Handlers have read the header already (the viewer's files come in their
// stored brotli form); the framework looks at it only once the handler is done.
void send_uncompressed(const httplib::Request& request) {
    const_cast<httplib::Request&>(request).headers.erase("Accept-Encoding");
}

void add_cors(httplib::Response& response, const std::optional<std::string>& origin) {
    if (!origin) {
        return;
    }
    response.headers.erase("Access-Control-Allow-Origin");
    response.headers.erase("Vary");
    response.set_header("Access-Control-Allow-Origin", *origin);
    response.set_header("Vary", "Origin");
}

// SO_REUSEADDR lets a restart bind while old connections linger; SO_REUSEPORT is never set, so a
// second program cannot share the port.
void socket_options(int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// The rest of the descriptors stay for the program's files, pipes and children.
std::size_t connection_cap() { return std::clamp<std::size_t>(platform::open_files_limit() / 2, 16, 4096); }

// A body's Content-Length when it is no more than `limit`, else 0.
std::size_t announced_length(const httplib::Request& request, std::size_t limit) {
    const auto length = first_header(request, "Content-Length");
    std::size_t n = 0;
    if (!length || std::from_chars(length->data(), length->data() + length->size(), n).ec != std::errc{}) return 0;
    return n <= limit ? n : 0;
}

}  // namespace

std::string port_in_use_sentence(std::uint16_t port) {
    return fmt::format("Port {} is already in use. Change \"port\" in config.json (and in Dink's webhook URLs).", port);
}

struct Server::Impl {
    explicit Impl(const ServerOptions& options)
        : http(ConnectionOptions{.workers = options.threads,
                                 .request_deadline = options.request_deadline,
                                 .max_connections = options.max_connections.value_or(connection_cap())},
               [this](std::string_view method, std::string_view target) { return body_cap(method, target); }) {}

    RouteTable table;
    ConnectionServer http;
    std::atomic<std::uint16_t> port{0};
    NamedThread thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> serve_failed{false};

    GuardVerdict verdict(const httplib::Request& request) const {
        return check_request(port.load(), request.method, request.path, first_header(request, "Host"),
                             first_header(request, "Origin"), first_header(request, "Sec-Fetch-Site"));
    }

    // The most body a request may bring: its POST route's limit; none for any other.
    std::uint64_t body_cap(std::string_view method, std::string_view target) const {
        if (method != "POST") return 0;
        const std::string path = httplib::detail::decode_url(std::string(target.substr(0, target.find('?'))), false);
        auto found = table.match(path);
        return found && found->route->post ? found->route->options.body_limit : 0;
    }

    // A request whose body was left unread: refused, its connection ending with the answer.
    httplib::Server::HandlerResponse refuse_unread(const httplib::Request& request, httplib::Response& response);
    httplib::Server::HandlerResponse pre_route(const httplib::Request& request, httplib::Response& response);
    // Answers a request the guard refuses (403) or a preflight (204); false when it passes.
    bool guard(const httplib::Request& request, httplib::Response& response) const;
    void serve_read(const httplib::Request& request, httplib::Response& response);
    void serve_with_body(const httplib::Request& request, httplib::Response& response,
                         const httplib::ContentReader& reader);
    void install();
};

// A request's body is read to its end (what lies beyond the route's limit is dropped) before it is
// answered, or, when it announces more than its route takes, not at all, and the connection ends with
// the answer. Left unread on an open connection, the rest of a refused body would be taken for the
// next request, and a page could smuggle a request with any headers past the guard.
httplib::Server::HandlerResponse Server::Impl::pre_route(const httplib::Request& request, httplib::Response& response) {
    using HR = httplib::Server::HandlerResponse;
    if (ConnectionServer::body_left_unread()) {
        return refuse_unread(request, response);
    }
    if (carries_body(request)) {
        return HR::Unhandled;  // decided by the handlers below, once the body has been read
    }
    if (guard(request, response)) {
        return HR::Handled;
    }
    if (request.method == "GET" || request.method == "HEAD") {
        return HR::Unhandled;
    }
    // Every other method comes without a body here, so there is nothing to read: left to the framework,
    // a POST without a length would wait for the connection's end as its body.
    dispatch(table, request, {}, response);
    add_cors(response, verdict(request).origin);
    return HR::Handled;
}

// Only a POST route takes a body, so one sent with any other method or path is refused as the dispatcher
// refuses the request (404 or 405), and one larger than its route takes is refused 413, all unread. The
// framework never reads the body of GET, HEAD or OPTIONS, which are answered as ever.
httplib::Server::HandlerResponse Server::Impl::refuse_unread(const httplib::Request& request,
                                                            httplib::Response& response) {
    if (!framework_reads_body(request)) return httplib::Server::HandlerResponse::Unhandled;
    if (!guard(request, response)) {
        auto found = table.match(request.path);
        if (request.method == "POST" && found && found->route->post)
            answer_text(response, 413, kBodyTooLarge);
        else
            dispatch(table, request, {}, response);
    }
    add_cors(response, verdict(request).origin);
    return httplib::Server::HandlerResponse::Handled;
}

bool Server::Impl::guard(const httplib::Request& request, httplib::Response& response) const {
    GuardVerdict v = verdict(request);
    if (v.kind == GuardVerdict::Kind::refuse) {
        answer_empty(response, 403);
        return true;
    }
    if (v.kind == GuardVerdict::Kind::preflight) {
        answer_empty(response, 204);
        for (const auto& h : kPreflightHeaders) {
            response.set_header(h.name, h.value);
        }
        add_cors(response, v.origin);
        return true;
    }
    // The API admits browsers only from the viewer's own page.
    if (request.path.starts_with("/api/")) ConnectionServer::connection_is_viewers();
    return false;
}

void Server::Impl::serve_read(const httplib::Request& request, httplib::Response& response) {
    if (guard(request, response)) {
        return;
    }
    auto found = table.match(request.path);
    if (!found || !found->route->options.ranges || (request.method != "GET" && request.method != "HEAD")) {
        // JSON and other whole answers never come back as 206: forget a Range the framework parsed.
        // The request object is the framework's own mutable one, handed over as const.
        const_cast<httplib::Request&>(request).ranges.clear();
    }
    dispatch(table, request, {}, response);
    add_cors(response, verdict(request).origin);
    if (found && found->route->options.long_lived && response.status == 200 &&
        !ConnectionServer::answer_is_long_lived()) {
        response = httplib::Response();
        answer_text(response, 503, kTooManyStreams);
        add_cors(response, verdict(request).origin);
    }
}

// Every method that comes with a body: the body is read whole first. Only POST routes use it; the
// others are answered 405 by the dispatcher.
void Server::Impl::serve_with_body(const httplib::Request& request, httplib::Response& response,
                              const httplib::ContentReader& reader) {
    const_cast<httplib::Request&>(request).ranges.clear();
    auto found = table.match(request.path);
    const bool posted = request.method == "POST" && found && found->route->post;
    const std::size_t limit = posted ? found->route->options.body_limit : 0;
    std::string body;
    // Grown as it comes, a large body's string would reach twice its size.
    body.reserve(announced_length(request, limit));
    bool too_long = false;
    // Asked for the raw body of a multipart post, httplib parses the parts itself and fails; every route
    // here wants the bytes as sent (Dink's webhook reads its parts itself), so the reader is shown a
    // plain type while it reads, and the real one is put back for the handler.
    auto& headers = const_cast<httplib::Request&>(request).headers;
    auto content_type = headers.find("Content-Type");
    std::optional<std::string> multipart_type;
    if (content_type != headers.end() && content_type->second.find("multipart/") != std::string::npos)
        multipart_type = std::exchange(content_type->second, "application/octet-stream");
    bool read = reader([&](const char* data, std::size_t size) {
        if (too_long || body.size() + size > limit) {
            too_long = true;
            body.clear();
            return true;  // keep reading, keep nothing
        }
        body.append(data, size);
        return true;
    });
    if (multipart_type) content_type->second = std::move(*multipart_type);
    if (guard(request, response)) {
        return;
    }
    if (!read) {
        // Where a body that can't be read ends is unknown, so nothing after it may count as a request.
        ConnectionServer::end_connection_after(request);
        answer_text(response, 400, kBodyUnreadable);
    } else if (too_long && posted) {
        answer_text(response, 413, kBodyTooLarge);
    } else {
        dispatch(table, request, std::move(body), response);
    }
    add_cors(response, verdict(request).origin);
}

void Server::Impl::install() {
    http.set_socket_options(socket_options);
    http.set_payload_max_length(kDinkBodyLimit);
    http.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        const auto handled = pre_route(request, response);
        if (handled == httplib::Server::HandlerResponse::Handled) send_uncompressed(request);
        return handled;
    });
    auto read = [this](const httplib::Request& request, httplib::Response& response) {
        serve_read(request, response);
        send_uncompressed(request);
    };
    auto with_body = [this](const httplib::Request& request, httplib::Response& response,
                            const httplib::ContentReader& reader) {
        serve_with_body(request, response, reader);
        send_uncompressed(request);
    };
    // GET and HEAD, and OPTIONS with a body (its connection ends with the answer).
    http.Get(".*", read);
    http.Options(".*", read);
    http.Post(".*", with_body);
    http.Put(".*", with_body);
    http.Patch(".*", with_body);
    http.Delete(".*", with_body);
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return impl_->port.load(); }

void Server::stop() {
    if (!impl_) {
        return;
    }
    impl_->stopping = true;
    impl_->http.stop();
    impl_->thread.join();
    impl_->http.stop_connections();
}

Result<std::unique_ptr<Server>> Server::start(RouteTable table, ServerOptions options) {
    auto impl = std::make_unique<Impl>(options);
    impl->table = std::move(table);
    const std::uint16_t port = options.port;
    impl->install();

    errno = 0;
    int bound = port == 0 ? impl->http.bind_to_any_port(kBindAddress)
                          : (impl->http.bind_to_port(kBindAddress, port) ? port : -1);
    if (bound <= 0) {
        int err = errno != 0 ? errno : EADDRINUSE;
        Error error = Error::from_errno(err);
        state::write_log_line(fmt::format("Can't listen on port {}: {}", port, error_text(error)));
        return fail(Error(port_in_use_sentence(port), {error_text(error)}));
    }
    if (auto serving = impl->http.start_connections(); !serving) {
        state::write_log_line(fmt::format("Server stopped: {}", error_text(serving.error())));
        return fail(serving.error());
    }
    impl->http.widen_listen_queue();
    impl->port = static_cast<std::uint16_t>(bound);
    state::write_log_line(fmt::format("Listening on 127.0.0.1:{}", bound));

    Impl* raw = impl.get();
    auto listener = NamedThread::start("server", [raw] {
        errno = 0;
        if (!raw->http.listen_after_bind() && !raw->stopping) {
            const int err = errno;
            raw->serve_failed = true;
            state::write_log_line(
                fmt::format("Server stopped: {}", err != 0 ? os_error_text(err) : "the listener failed"));
        }
    });
    if (!listener) {
        state::write_log_line(fmt::format("Server stopped: {}", error_text(listener.error())));
        return fail(listener.error());
    }
    impl->thread = std::move(*listener);
    // A stop before the accept loop runs would be missed by the library, and the thread would never end.
    for (int i = 0; i < 5000 && !raw->http.is_running() && !raw->serve_failed; ++i)
        pause_for(std::chrono::milliseconds(1));
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

}  // namespace tickreel::server
