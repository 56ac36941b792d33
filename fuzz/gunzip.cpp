// A gzip answer of the import site, unpacked within the reader's cap: never more than the cap, and what
// unpacks packs and unpacks again to the same bytes. An input is the gzip stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_input.h"
#include "replaydata/gzip.h"

namespace {

// Small, so answers that unpack past the cap are fuzzed too.
constexpr std::size_t kCap = 65'536;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto unpacked = tickreel::replaydata::gunzip(tickreel::fuzz::as_text(data, size), kCap);
    if (!unpacked) {
        if (unpacked.error().message.empty()) std::abort();
        return 0;
    }
    if (unpacked->size() > kCap) std::abort();
    auto packed = tickreel::replaydata::gzip_pack(*unpacked);
    if (!packed) std::abort();
    auto again = tickreel::replaydata::gunzip(*packed, kCap);
    if (!again || *again != *unpacked) std::abort();
    return 0;
}
