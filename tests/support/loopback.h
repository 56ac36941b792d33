// Connections to a server on 127.0.0.1, for the tests and the benchmarks that talk to one.
#pragma once

#include <cstdint>

namespace tickreel::testing {

// A TCP connection to 127.0.0.1:`port` (close-on-exec); -1 when none could be made.
int connect_loopback(std::uint16_t port);

}  // namespace tickreel::testing
