/*
 * Judges by spelling alone whether a name is a buffer segment or a run folder, and derives the
 * init file belonging to an fMP4 segment. is_segment_name strips prefix and suffix and leaves the
 * rest to is_digits, which also backs is_run_name. init_path_for_segment vets the file name, then
 * relies on init_name_for_segment; nothing here touches the disk.
 */
#include "buffer/segment_names.h"

#include <algorithm>
#include <optional>

#include "base/text.h"

namespace tickreel {
namespace {

bool is_digits(std::string_view s, std::size_t min_len, std::size_t max_len) {
    return s.size() >= min_len && s.size() <= max_len &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The part of `name` before ".ts" or ".m4s", or none.
std::optional<std::string_view> without_segment_suffix(std::string_view name) {
    for (std::string_view suffix : {std::string_view(".ts"), std::string_view(".m4s")}) {
        if (name.ends_with(suffix)) return name.substr(0, name.size() - suffix.size());
    }
    return std::nullopt;
}

}  // namespace

bool buffer::is_segment_name(std::string_view name) {
    if (!name.starts_with("seg_")) return false;
    // "seg_000012.ts" leaves the stem "000012"; "seg_.ts" leaves an empty stem, which the minimum
    // length of 1 refuses.
    auto stem = without_segment_suffix(name.substr(4));
    return stem && is_digits(*stem, 1, 20);
}

bool buffer::is_ts_segment(std::string_view name) { return is_segment_name(name); }

bool buffer::is_first_segment(std::string_view name) { return name == "seg_000000.ts" || name == "seg_000000.m4s"; }

bool buffer::is_run_name(std::string_view name) { return is_digits(name, 1, 20); }

std::optional<std::string> buffer::init_name_for_segment(std::string_view name) {
    if (!name.ends_with(".m4s")) return std::nullopt;
    auto at = name.rfind("seg_");
    if (at == std::string_view::npos) return std::nullopt;
    // Whatever precedes the last "seg_" stays: "a/seg_1.m4s" gives "a/init.mp4", a bare
    // "seg_1.m4s" gives "init.mp4".
    return std::string(name.substr(0, at)) + "init.mp4";
}

std::optional<std::filesystem::path> buffer::init_path_for_segment(const std::filesystem::path& segment) {
    if (!segment.has_filename()) return std::nullopt;
    const std::string name = segment.filename().string();
    if (!text::valid_utf8(name)) return std::nullopt;
    auto init = init_name_for_segment(name);
    if (!init) return std::nullopt;
    return segment.parent_path() / *init;
}

}  // namespace tickreel
