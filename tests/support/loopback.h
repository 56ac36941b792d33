// Connections to a server on 127.0.0.1, for the tests and the benchmarks that talk to one.
#pragma once

#include <cstdint>

namespace tickreel::testing {

// A TCP connection to 127.0.0.1:`port` (close-on-exec); -1 when none could be made.
int connect_loopback(std::uint16_t port);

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
