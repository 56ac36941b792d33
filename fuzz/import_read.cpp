// A friend's replay data, read strictly the way an import reads it: the bounded reader, the header and
// event checks, the section and panel checks, and the clean copy of what passed read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "import/read.h"
#include "replaydata/clean_copy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = tickreel::import::read_replay_data(text, std::nullopt);
    if (!read) return 0;
    const auto copy = tickreel::replaydata::replaycheck::write_clean_copy(*read);
    // The clean copy must read back to the same copy.
    auto again = tickreel::import::read_replay_data(copy, read->clip.duration);
    if (!again || tickreel::replaydata::replaycheck::write_clean_copy(*again) != copy) std::abort();
    return 0;
}
