// Connections to a server on 127.0.0.1, for the tests and the benchmarks that talk to one.
#pragma once

#include <cstdint>
#include <string_view>

namespace tickreel::testing {

// A TCP connection to 127.0.0.1:`port` (close-on-exec); -1 when none could be made. A `receive_buffer`
// size keeps what the system takes in for it small, so that an answer it doesn't read stalls soon.
int connect_loopback(std::uint16_t port, int receive_buffer = 0);

// Sends what the socket takes of `text` within a few seconds, without waiting longer for a server that
// stops reading.
void send_what_is_taken(int fd, std::string_view text);

// Whether the server has closed `fd`: an end of stream or a reset, seen without waiting.
bool closed_by_server(int fd);

// A port of 127.0.0.1 that a socket listens on for the object's life, so that any other bind to it fails.
class ListeningPort {
public:
    ListeningPort();
    ~ListeningPort();
    ListeningPort(const ListeningPort&) = delete;
    ListeningPort& operator=(const ListeningPort&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace tickreel::testing
