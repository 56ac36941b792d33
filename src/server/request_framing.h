// How far the bytes a client has sent make up its first request, read the way the HTTP framework reads
// a head and a body, so that a request can wait until it is whole without holding a worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tickreel::server {

struct Framing {
    enum class Arrival {
        partial,   // more bytes must come before the framework can read it through
        whole,     // `length` bytes make the request, head and body
        // Malformed, too large, or framed in a way the framework reads otherwise: waiting longer won't
        // help, and where its body ends is not known, so its connection ends with its answer.
        unframed,
    };
    Arrival arrival = Arrival::partial;
    std::size_t length = 0;
    // The head has come, and it asks to be told to go on before it sends its body.
    bool expects_continue = false;
};

// The first request in `bytes`. A body announced larger than `body_cap` is left unframed: it is refused
// without being read.
Framing first_request(std::string_view bytes, std::uint64_t body_cap);

}  // namespace tickreel::server
