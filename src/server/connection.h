// A connection the server holds between requests: its socket, the bytes it has sent that no request has
// taken yet, and where the request it is sending has come to. The poller and the workers share it, one at
// a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "platform/unique_fd.h"
#include "server/connections.h"
#include "server/request_framing.h"

namespace tickreel::server {

inline std::int64_t steady_now() { return SystemClock::instance().steady_ms(); }

// What the poller reads of a connection at once.
inline constexpr std::size_t kGatherChunk = 1 << 16;
// A connection holds no more room than this once what it sent has been taken: thousands may wait.
inline constexpr std::size_t kKeptRoom = 4096;

struct ConnectionServer::Connection {
    Connection(int socket, std::atomic<std::size_t>& open_count) : open(open_count) {
        fd.reset(socket);
        ++open;
    }
    ~Connection() { --open; }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    std::atomic<std::size_t>& open;
    platform::UniqueFd fd;
    // Bytes read from the socket that the framework hasn't taken yet, from `begin` on.
    std::string buffer;
    std::size_t begin = 0;
    std::size_t requests = 0;
    bool ends = false;
    // Waiting for its next request, or for the client to take its last answer and go.
    bool lingering = false;
    bool continued = false;  // told "100 Continue" for the request gathering now
    // Not read from while the gathering budget is spent; watched again once it has room.
    bool starved = false;
    // The request gathering now, as far as it has come.
    std::optional<RequestReader> reader;
    bool body_unread = false;  // the request handed to a worker came without its body
    std::size_t counted = 0;  // bytes of `buffer` counted against the gathering budget
    std::int64_t deadline = 0;  // steady clock milliseconds, as below
    // When the request that has begun to come must be whole.
    std::optional<std::int64_t> request_deadline;
    // Since when it has waited: for its next request, or for the rest of the one that has begun.
    std::int64_t waiting_since = 0;
    // It has brought a request of the viewer's own page, so it is the last to be closed for room.
    bool viewers = false;

    bool has_buffered() const { return begin < buffer.size(); }
    std::string_view buffered() const { return std::string_view(buffer).substr(begin); }
    void take(std::size_t n) {
        begin += n;
        if (begin < buffer.size()) return;
        buffer.clear();
        begin = 0;
        if (buffer.capacity() > kKeptRoom) buffer.shrink_to_fit();
    }
};

}  // namespace tickreel::server
