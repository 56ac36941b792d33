#include "server/server.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <thread>

#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "server/answer.h"
#include "server/guard.h"
#include "state/app_state.h"
#include "state/log.h"

namespace tickreel::server {

namespace {

constexpr const char* kBindAddress = "127.0.0.1";

std::optional<std::string_view> first_header(const httplib::Request& request, const char* name) {
    auto it = request.headers.find(name);
    if (it == request.headers.end()) {
        return std::nullopt;
    }
    return std::string_view(it->second);
}

// A body of declared length above `limit` is refused before a byte of it is read.
bool declared_too_long(const httplib::Request& request, std::size_t limit) {
    auto value = first_header(request, "Content-Length");
    if (!value) {
        return false;
    }
    std::uint64_t length = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
    return ec != std::errc() || end != value->data() + value->size() || length > limit;
}

bool carries_body(const httplib::Request& request) {
    auto length = first_header(request, "Content-Length");
    return (length && *length != "0") || request.has_header("Transfer-Encoding");
}

void refuse_too_long(httplib::Response& response) {
    answer_text(response, 413, "The request body is too large");
    // What is left of the body is not read, so the connection cannot carry another request.
    response.set_header("Connection", "close");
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

}  // namespace

std::string port_in_use_sentence(std::uint16_t port) {
    return fmt::format("Port {} is already in use. Change \"port\" in config.json (and in Dink's webhook URLs).", port);
}

struct Server::Impl {
    std::shared_ptr<state::AppState> state;
    RouteTable table;
    httplib::Server http;
    std::atomic<std::uint16_t> port{0};
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> serve_failed{false};

    GuardVerdict verdict(const httplib::Request& request) const {
        return check_request(port.load(), request.method, request.path, first_header(request, "Host"),
                             first_header(request, "Origin"), first_header(request, "Sec-Fetch-Site"));
    }

    httplib::Server::HandlerResponse pre_route(const httplib::Request& request, httplib::Response& response);
    void serve_read(const httplib::Request& request, httplib::Response& response);
    void serve_post(const httplib::Request& request, httplib::Response& response,
                    const httplib::ContentReader& reader);
    void install(std::size_t threads);
};

httplib::Server::HandlerResponse Server::Impl::pre_route(const httplib::Request& request,
                                                         httplib::Response& response) {
    using HR = httplib::Server::HandlerResponse;
    GuardVerdict v = verdict(request);
    if (v.kind == GuardVerdict::Kind::refuse) {
        answer_empty(response, 403);
        if (carries_body(request)) {
            response.set_header("Connection", "close");
        }
        return HR::Handled;
    }
    if (v.kind == GuardVerdict::Kind::preflight) {
        answer_empty(response, 204);
        for (const auto& h : kPreflightHeaders) {
            response.set_header(h.name, h.value);
        }
        add_cors(response, v.origin);
        return HR::Handled;
    }
    // GET, HEAD and POST go on to the handlers below, which read the body as far as the route allows.
    // Any other method is answered here (404 or 405 with "Allow") without reading a body.
    if (request.method == "GET" || request.method == "HEAD" || request.method == "POST") {
        if (request.method == "POST") {
            auto found = table.match(request.path);
            if (found && found->route->post && declared_too_long(request, found->route->options.body_limit)) {
                refuse_too_long(response);
                add_cors(response, v.origin);
                return HR::Handled;
            }
        }
        return HR::Unhandled;
    }
    dispatch(table, state, request, {}, response);
    if (carries_body(request)) {
        response.set_header("Connection", "close");
    }
    add_cors(response, v.origin);
    return HR::Handled;
}

void Server::Impl::serve_read(const httplib::Request& request, httplib::Response& response) {
    auto found = table.match(request.path);
    if (!found || !found->route->options.ranges) {
        // JSON and other whole answers never come back as 206: forget a Range the framework parsed.
        // The request object is the framework's own mutable one, handed over as const.
        const_cast<httplib::Request&>(request).ranges.clear();
    }
    dispatch(table, state, request, {}, response);
    add_cors(response, verdict(request).origin);
}

void Server::Impl::serve_post(const httplib::Request& request, httplib::Response& response,
                              const httplib::ContentReader& reader) {
    const_cast<httplib::Request&>(request).ranges.clear();
    auto found = table.match(request.path);
    std::string body;
    if (found && found->route->post) {
        const std::size_t limit = found->route->options.body_limit;
        bool too_long = false;
        bool read = reader([&](const char* data, std::size_t size) {
            if (body.size() + size > limit) {
                too_long = true;
                return false;
            }
            body.append(data, size);
            return true;
        });
        if (too_long) {
            refuse_too_long(response);
            add_cors(response, verdict(request).origin);
            return;
        }
        if (!read) {
            answer_text(response, 400, "The request body could not be read");
            response.set_header("Connection", "close");
            return;
        }
    } else if (carries_body(request)) {
        response.set_header("Connection", "close");
    }
    bool close = response.has_header("Connection");
    dispatch(table, state, request, std::move(body), response);
    if (close && !response.has_header("Connection")) {
        response.set_header("Connection", "close");
    }
    add_cors(response, verdict(request).origin);
}

void Server::Impl::install(std::size_t threads) {
    http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    http.set_socket_options(socket_options);
    http.set_payload_max_length(kDinkBodyLimit);
    http.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) { return pre_route(request, response); });
    http.Get(".*", [this](const httplib::Request& request, httplib::Response& response) { serve_read(request, response); });
    http.Post(".*", [this](const httplib::Request& request, httplib::Response& response,
                           const httplib::ContentReader& reader) { serve_post(request, response, reader); });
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
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
}

void Server::wait() {
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
}

Result<std::unique_ptr<Server>> Server::start(std::shared_ptr<state::AppState> state, RouteTable table,
                                              ServerOptions options) {
    auto impl = std::make_unique<Impl>();
    impl->state = std::move(state);
    impl->table = std::move(table);
    std::uint16_t port = options.port.value_or(impl->state ? impl->state->startup_settings.port : 0);
    impl->install(options.threads);

    errno = 0;
    int bound = port == 0 ? impl->http.bind_to_any_port(kBindAddress) : (impl->http.bind_to_port(kBindAddress, port) ? port : -1);
    if (bound <= 0) {
        int err = errno != 0 ? errno : EADDRINUSE;
        Error error = Error::from_errno(err);
        state::write_log_line(fmt::format("Can't listen on port {}: {}", port, error_text(error)));
        if (impl->state) {
            std::lock_guard lock(impl->state->last_error_lock);
            impl->state->last_error = port_in_use_sentence(port);
        }
        return fail(Error(port_in_use_sentence(port), {error_text(error)}));
    }
    impl->port = static_cast<std::uint16_t>(bound);
    state::write_log_line(fmt::format("Listening on 127.0.0.1:{}", bound));

    Impl* raw = impl.get();
    impl->thread = std::thread([raw] {
        pthread_setname_np(pthread_self(), "server");
        if (!raw->http.listen_after_bind() && !raw->stopping) {
            raw->serve_failed = true;
            state::write_log_line("Server stopped: the listener failed");
        }
    });
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

void run_server(std::shared_ptr<state::AppState> state, std::vector<RouteGroup> groups) {
    RouteTable table = build_router(groups);
    auto server = Server::start(std::move(state), std::move(table));
    if (!server) {
        return;
    }
    (*server)->wait();
}

}  // namespace tickreel::server
