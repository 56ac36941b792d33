// Walking and editing the boxes of FFmpeg-made fragmented-MP4 files in tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "capture/fmp4.h"
#include "support/test_support.h"

namespace tickreel::fmp4::test {

inline std::string read_bytes(const std::filesystem::path& path) { return testing::read_text(path); }

// Every box of `kind` under the path of kinds, such as {"moof", "traf"} for each traf of each moof.
inline std::vector<BoxRef> boxes_at(std::string_view file, std::initializer_list<std::string_view> kinds) {
    const auto bytes = as_bytes(file);
    std::vector<BoxRef> level = *list_boxes(bytes, 0, bytes.size());
    std::vector<BoxRef> found;
    std::size_t depth = 0;
    for (auto kind : kinds) {
        found.clear();
        for (const auto& box : level) {
            if (box.kind == kind) found.push_back(box);
        }
        if (++depth == kinds.size()) break;
        level.clear();
        for (const auto& box : found) {
            auto children = list_children(bytes, box);
            level.insert(level.end(), children->begin(), children->end());
        }
    }
    return found;
}

inline std::uint32_t get_u32(std::string_view file, std::uint64_t at) { return *read_u32(as_bytes(file), at); }

inline void set_u32(std::string& file, std::uint64_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) file[at + i] = char((value >> (24 - 8 * i)) & 0xFF);
}

// The track id in a traf's tfhd.
inline std::uint32_t traf_track(std::string_view segment, const BoxRef& traf) {
    auto tfhd = *find_box(*list_children(as_bytes(segment), traf), "tfhd");
    return get_u32(segment, tfhd.body + 4);
}

}  // namespace tickreel::fmp4::test
