/*
 * Starts a real server for a test and talks to it over a plain loopback socket. The fixture takes
 * the caller's parts or makes fresh ones over a new state, puts the core routes ahead of the
 * test's own groups and starts listening. A request is composed as text, sent on a new connection
 * and read until the peer closes or goes quiet; after that the collected bytes are split into
 * status, headers and body. Fixture and routes hold the same shared objects, so what a test
 * changes through the fixture shows in later replies.
 */
#include "server_fixture.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <fmt/format.h>

#include "parts_builder.h"
#include "server/routes_core.h"
#include "support/loopback.h"

namespace tickreel::testing {

namespace {

std::string lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

RawReply parse_reply(const std::string& raw) {
    RawReply reply;
    // With no blank line in the reply, npos makes the whole text the head and leaves the body
    // empty, so a cut-off reply still gives its status.
    auto head_end = raw.find("\r\n\r\n");
    std::string head = raw.substr(0, head_end);
    reply.body = head_end == std::string::npos ? std::string() : raw.substr(head_end + 4);
    std::size_t pos = 0;
    bool first = true;
    while (pos <= head.size()) {
        auto end = head.find("\r\n", pos);
        std::string line = head.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (first) {
            auto sp = line.find(' ');
            // In "HTTP/1.1 404 Not Found" the space is at index 8, and atoi reads from index 9 up
            // to the next space.
            reply.status = sp == std::string::npos ? 0 : std::atoi(line.c_str() + sp + 1);
            first = false;
        } else if (auto colon = line.find(':'); colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            // For an empty value, or one of spaces alone, the search gives npos and the erase
            // leaves an empty string.
            value.erase(0, value.find_first_not_of(' '));
            reply.headers.emplace(lower(line.substr(0, colon)), value);
        }
        if (end == std::string::npos) {
            break;
        }
        pos = end + 2;
    }
    return reply;
}

}  // namespace

RawReply raw_request(std::uint16_t port, const std::string& request, int idle_ms, bool hang_up) {
    const int fd = connect_loopback(port);
    if (fd < 0) {
        throw std::runtime_error("connect");
    }
    // 1500 ms becomes 1 s and 500000 µs, as tv_usec has to stay below a million. The timeout holds
    // for one recv at a time, so it bounds silence and not the length of the whole reply.
    timeval tv{idle_ms / 1000, (idle_ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would
        // end the test process by default.
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;  // the server may stop reading (a refused body); its reply still counts
        }
        sent += static_cast<std::size_t>(n);
    }
    if (hang_up) ::shutdown(fd, SHUT_WR);
    std::string raw;
    char buf[65536];
    bool closed = false;
    while (true) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            // recv gives 0 when the peer closed in order and -1 on a timeout or a reset.
            closed = n == 0;
            break;
        }
        raw.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    RawReply reply = parse_reply(raw);
    reply.closed = closed;
    return reply;
}

std::string request_text(const std::string& method, const std::string& target, std::uint16_t port,
                         const std::vector<std::string>& extra_headers, const std::string& body) {
    std::string out = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", method, target, port);
    for (const auto& line : extra_headers) {
        out += line + "\r\n";
    }
    if (!body.empty()) {
        out += fmt::format("Content-Length: {}\r\n", body.size());
    }
    // Asking for a close lets raw_request end with the reply and not wait out its idle time.
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

std::shared_ptr<state::AppState> make_state(const std::filesystem::path& dir, std::uint16_t port) {
    state::Config config;
    config.port = port;
    std::filesystem::create_directories(dir / "data");
    std::filesystem::create_directories(dir / "recordings" / "buffer");
    std::filesystem::create_directories(dir / "recordings" / "kept");
    return std::make_shared<state::AppState>(dir / "data", config, dir / "recordings", dir / "clips");
}

TestParts make_parts(const std::filesystem::path& data_dir, std::shared_ptr<state::AppState> state) {
    if (!state) state = make_state(data_dir / "server");
    auto gate = std::make_shared<state::FootageGate>(state);
    TestParts parts{
        .state = state,
        .buffer_index = std::make_shared<buffer::IndexCell>(SystemClock::instance()),
        .snapshots = std::make_shared<server::SnapshotRegistry>(),
        .audio_streams = std::make_shared<state::AudioStreams>(data_dir / "audio-streams.json"),
        .recorder = std::make_shared<recorder::PublishedStatus>(),
        .combat_log = std::make_shared<combatlog::ReaderStatus>(),
        .gate = std::move(gate),
        .drive = std::make_shared<folders::DriveStatus>(),
        .journal = std::make_shared<storage::EventJournal>(),
        .heard_from = std::make_shared<storage::HeardFrom>(),
        .encounters = std::make_shared<storage::Encounters>(),
        .jobs = std::make_shared<JobPool>(),
        .kept_library = std::make_shared<kept::LibraryCell>(),
        .pending_keeps = std::make_shared<kept::PendingSaves>(data_dir),
        .ffmpeg = std::make_shared<state::FfmpegCell>(),
        .ticks = std::make_shared<ticks::TickState>(SystemClock::instance()),
        .runelite = std::make_shared<runelite::Setup>(),
        .kill_history = std::make_shared<history::KillHistory>(),
    };
    // export_parts reads the parts filled in above, so this can't be part of the initializer.
    parts.export_parts = std::make_shared<const export_::ExportParts>(export_parts(parts));
    return parts;
}

ServerFixture::ServerFixture(std::vector<server::RouteGroup> groups, std::optional<TestParts> parts,
                             server::ServerOptions options)
    : root_(dir_.path()), parts_(parts ? std::move(*parts) : TestParts{}) {
    // Moving the value out leaves the optional engaged, so this still tells whether the caller
    // gave parts.
    if (parts) {
        state_ = parts_.state;
        root_ = state_->data_dir.parent_path();
    } else {
        state_ = make_state(root_);
        parts_ = make_parts(root_ / "data", state_);
    }
    options.port = 0;
    // The captures are evaluated right here, so state_ and parts_ have to be set by now.
    groups.insert(groups.begin(), [state = state_, core = live_timeline_parts(parts_)](server::RouteTable& table) {
        server::add_core_routes(table, state, core);
    });
    auto started = server::Server::start(server::build_router(groups), options);
    if (!started) {
        throw std::runtime_error("server did not start");
    }
    server_ = std::move(*started);
}

// The server goes first, while the state, the parts and the temp folder it serves are still alive.
ServerFixture::~ServerFixture() { server_.reset(); }

std::filesystem::path ServerFixture::buffer_dir() const { return root_ / "recordings" / "buffer"; }

RawReply ServerFixture::get(const std::string& target, const std::vector<std::string>& extra_headers) {
    return raw_request(port(), request_text("GET", target, port(), extra_headers));
}

}  // namespace tickreel::testing
