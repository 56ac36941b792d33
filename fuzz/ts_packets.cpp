// MPEG-TS segments read in the process for a clip's start: the packet list and the start chosen from it.
#include <cstddef>
#include <cstdint>

#include "clips/ts_packets.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto packets = tickreel::clips::read_ts_packets(tickreel::fuzz::as_text(data, size));
    if (packets) (void)tickreel::clips::choose_start(*packets, 0.5);
    return 0;
}
