// A real server on 127.0.0.1 with a fresh application state, and a raw HTTP client that sends
// exactly the bytes a test writes (no header added, no path re-encoded).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "route_groups.h"
#include "server/router.h"
#include "server/server.h"
#include "state/app_state.h"
#include "support/media.h"
#include "support/test_support.h"
#include "test_parts.h"

namespace tickreel::testing {

struct RawReply {
    int status = 0;
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;
    bool closed = false;  // the server closed the connection (rather than the client giving up)

    bool has(const std::string& name) const { return headers.count(name) > 0; }
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Sends `request` as it stands on a new connection and reads the reply until the server closes or
// stays silent for `idle_ms` (a kept-alive connection). The default is long: on a loaded machine a route
// that runs FFmpeg, below normal priority, can take many seconds to answer.
// With `hang_up` the client closes its side once the request is sent, as one that gave up on the answer
// does; whatever the server still answers is read.
RawReply raw_request(std::uint16_t port, const std::string& request, int idle_ms = 60'000, bool hang_up = false);

// "METHOD target HTTP/1.1", the Host for `port`, the extra header lines, Connection: close.
std::string request_text(const std::string& method, const std::string& target, std::uint16_t port,
                         const std::vector<std::string>& extra_headers = {}, const std::string& body = {});

// The application state of a test: data, recordings and clips folders inside `dir`.
std::shared_ptr<state::AppState> make_state(const std::filesystem::path& dir, std::uint16_t port = 37717);

// Fresh subsystem objects over `state` (none: one made in `data_dir`/server): an empty buffer index, no
// snapshots, audio streams kept in `data_dir`. A ServerFixture given these parts serves their state.
TestParts make_parts(const std::filesystem::path& data_dir, std::shared_ptr<state::AppState> state = nullptr);

class ServerFixture {
public:
    // Starts the server on a free port with the core routes over `parts` (none: fresh ones) plus `groups`,
    // with `options` but for the port. Its state is the parts' own, or a fresh one.
    explicit ServerFixture(std::vector<server::RouteGroup> groups = {}, std::optional<TestParts> parts = std::nullopt,
                           server::ServerOptions options = {});
    ~ServerFixture();

    std::uint16_t port() const { return server_->port(); }
    state::AppState& state() { return *state_; }
    const TestParts& parts() const { return parts_; }
    // The folder holding the state's data, recordings and clips folders.
    const std::filesystem::path& dir() const { return root_; }
    std::filesystem::path buffer_dir() const;

    RawReply get(const std::string& target, const std::vector<std::string>& extra_headers = {});

private:
    TempDir dir_;
    std::filesystem::path root_;
    std::shared_ptr<state::AppState> state_;
    TestParts parts_;
    std::unique_ptr<server::Server> server_;
};

}  // namespace tickreel::testing
