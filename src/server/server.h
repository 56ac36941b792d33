// The local HTTP server: one listener on 127.0.0.1, the Host and Origin guard in front of every
// route, then the route table (router.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "server/router.h"

namespace tickreel::server {

struct ServerOptions {
    // The port to listen on; 0 picks a free port (tests).
    std::uint16_t port = 0;
    // Worker threads that answer requests; a connection waiting for its next request holds none.
    std::size_t threads = 32;
    // How long a request may take to come whole, head and body, from its first byte; a slower sender is
    // dropped without an answer.
    std::chrono::milliseconds request_deadline{10'000};
    // Connections open at once; none: half the descriptors the process may hold, at most 4096.
    std::optional<std::size_t> max_connections;
};

// A bound and serving server. Stopping (or destroying) it closes the listener and joins its thread.
class Server {
public:
    // Builds nothing itself: takes the finished route table, binds 127.0.0.1 at the port (one
    // attempt, SO_REUSEADDR without SO_REUSEPORT) and serves on a thread of its own.
    // On a bind failure it logs "Can't listen on port {}: {}" and returns the error, whose message is
    // the "Port {} is already in use..." sentence the start-up shows as the recorder's last error.
    static Result<std::unique_ptr<Server>> start(RouteTable table, ServerOptions options = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const;
    void stop();

    struct Impl;

private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The sentence shown as the last error when the port cannot be bound.
std::string port_in_use_sentence(std::uint16_t port);

}  // namespace tickreel::server
