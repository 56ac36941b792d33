// How far the bytes a client has sent make up its first request, and whether HTTP/1.1 lets it be read at
// all, so that a request waits on the poller until it is whole without holding a worker, and a request
// the framework would read otherwise than the poller (a smuggled one) never reaches a worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace tickreel::server {

inline constexpr std::string_view kHeadTooLarge = "The request head is too large";
inline constexpr std::string_view kTargetTooLong = "The request target is too long";
inline constexpr std::string_view kMethodUnknown = "The request method is not supported";
inline constexpr std::string_view kHeadUnreadable = "The request head could not be read";
inline constexpr std::string_view kBodyUnreadable = "The request body could not be read";
inline constexpr std::string_view kBodyTooLarge = "The request body is too large";

// A head larger than this is refused before any of it is kept: a browser's is a few kilobytes.
struct HeadLimits {
    std::size_t bytes = 64u << 10;
    std::size_t fields = 100;
    std::size_t line = 8192;  // a request line or a header line, as the framework itself allows
};

struct Framing {
    enum class Arrival {
        partial,  // more bytes must come before it can be read through
        whole,    // `length` bytes make the request, head and body
        // The head (`length` bytes) has come and its body is not taken (no route reads one, or it
        // announces more than its route reads): it is answered from its head, unread, and its
        // connection ends with the answer.
        head_only,
        // Malformed or too large: answered `status` with `sentence`, and its connection ends.
        refused,
    };
    Arrival arrival = Arrival::partial;
    std::size_t length = 0;
    // The head has come, and it asks to be told to go on before it sends its body.
    bool expects_continue = false;
    int status = 0;
    std::string_view sentence;
};

// The most body the server reads for a request with this method and target: 0 where no route reads one.
using BodyCap = std::function<std::uint64_t(std::string_view method, std::string_view target)>;

// Reads one request's framing as its bytes come. Each call is given every byte from the request's first
// on, more each time, and goes on from where the last call stopped, so a large body costs no rescan.
class RequestReader {
public:
    explicit RequestReader(BodyCap body_cap, HeadLimits limits = {});
    Framing read(std::string_view bytes);
    // The most bytes, from the request's first, that it may take before it is whole or refused.
    std::uint64_t most_bytes() const;

private:
    Framing read_head(std::string_view bytes);
    Framing read_body(std::string_view bytes);
    Framing read_chunks(std::string_view bytes);
    Framing refuse(int status, std::string_view sentence);

    BodyCap body_cap_;
    HeadLimits limits_;
    std::size_t scanned_ = 0;  // where the next line of the head or the next chunk begins
    std::size_t fields_ = 0;
    std::size_t head_end_ = 0;
    bool content_length_ = false;
    bool chunked_ = false;
    std::uint64_t length_ = 0;  // the announced length, or the chunked body's so far
    std::uint64_t cap_ = 0;
    bool expects_continue_ = false;
    std::optional<Framing> done_;
};

}  // namespace tickreel::server
