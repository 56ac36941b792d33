// Replay data from outside, read as the import reads a document: the top-level object by the bounded reader,
// the record readers under "states", "pvm" and "events", with the entry budget armed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "import/bounded.h"
#include "import/raw_document.h"

namespace {

constexpr std::size_t largest_document = 4'194'304;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > largest_document) return -1;
    tickreel::import::ArmedBudget budget;
    auto document = tickreel::import::read_raw_document(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)document;
    return 0;
}
