// The poller's reading of a request's head and body as its bytes come: the bytes are handed over in
// arrivals whose sizes the input's first byte picks, and the reading must end as a reading of them all at
// once does. A request still coming must be allowed more bytes than it has, or its connection would wait
// for bytes the poller never reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_input.h"
#include "server/request_framing.h"

namespace {

namespace server = tickreel::server;
using Arrival = server::Framing::Arrival;

// Small limits, so the fuzzer reaches them.
constexpr server::HeadLimits kLimits{.bytes = 600, .fields = 8, .line = 200};

std::uint64_t cap(std::string_view method, std::string_view target) {
    if (method != "POST") return 0;
    return target.starts_with("/big") ? 300 : 40;
}

void check(const server::Framing& framing, std::size_t size) {
    switch (framing.arrival) {
        case Arrival::partial:
            break;
        case Arrival::whole:
        case Arrival::head_only:
            if (framing.length == 0 || framing.length > size) std::abort();
            break;
        case Arrival::refused:
            if (framing.sentence.empty() || framing.status < 400 || framing.status > 501) std::abort();
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t step = 1 + data[0] % 16;
    const std::string_view bytes = tickreel::fuzz::as_text(data + 1, size - 1);
    const server::Framing at_once = server::RequestReader(cap, kLimits).read(bytes);
    check(at_once, bytes.size());

    server::RequestReader reader(cap, kLimits);
    server::Framing framing;
    for (std::size_t given = std::min(step, bytes.size());; given = std::min(given + step, bytes.size())) {
        framing = reader.read(bytes.substr(0, given));
        check(framing, given);
        if (framing.arrival == Arrival::partial && reader.most_bytes() <= given) std::abort();
        if (framing.arrival != Arrival::partial || given == bytes.size()) break;
    }
    if (framing.arrival != at_once.arrival || framing.length != at_once.length || framing.status != at_once.status)
        std::abort();
    return 0;
}
