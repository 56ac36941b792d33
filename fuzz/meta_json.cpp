// A saved replay's meta.json from outside (a hand edit, a disk fault, an older version): the whole record
// as the timeline and exports read it, the summary as the library reads it, each written again and read
// back the same; and the library loaded over a folder holding it, which never deletes a meta.json it
// can't read. An input is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/fsutil.h"
#include "fuzz_input.h"
#include "kept/kept_library.h"
#include "kept/kept_meta.h"
#include "state/core/log.h"

namespace {

using namespace tickreel;

constexpr std::string_view kId = "1700000000000-2";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool logging = state::open_log("/dev/null").has_value();
    (void)logging;
    const auto text = fuzz::as_text(data, size);
    if (auto meta = kept::deserialize_meta(text)) {
        const std::string again = kept::meta_json(*meta);
        auto back = kept::deserialize_meta(again);
        if (!back || kept::meta_json(*back) != again) std::abort();
    }
    if (auto summary = kept::read_summary(text)) {
        const std::string again = kept::summary_json(*summary);
        auto back = kept::read_summary(again);
        if (!back || kept::summary_json(*back) != again) std::abort();
    }
    const auto folder = fuzz::fresh_folder("kept");
    const auto meta_path = folder / std::string(kId) / std::string(kept::kMetaFile);
    fuzz::write_file(meta_path, text);
    const auto library = kept::load_library(folder);
    if (library.own_entries.size() + library.friend_entries.size() > 1) std::abort();
    auto kept_text = fsutil::read_file(meta_path);
    if (!kept_text || *kept_text != text) std::abort();
    return 0;
}
