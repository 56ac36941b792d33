#include "buffer/segment_inputs.h"

#include <fmt/format.h>

#include "buffer/segment_names.h"

namespace tickreel::buffer {

std::string path_with_forward_slashes(const std::filesystem::path& path) {
    std::string text = path.string();
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

namespace {

// The text FFmpeg opens for the segment inside a text it parses (concat protocol or list).
std::string input_text(const std::filesystem::path& segment, bool keep_plain_path) {
    if (auto init = init_path_for_segment(segment)) {
        return "concat:" + path_with_forward_slashes(*init) + "|" + path_with_forward_slashes(segment);
    }
    return keep_plain_path ? segment.string() : path_with_forward_slashes(segment);
}

}  // namespace

std::string segment_input(const std::filesystem::path& segment) { return input_text(segment, true); }

std::string concat_list_entry(const std::filesystem::path& segment, double duration_secs, bool with_duration) {
    std::string input = input_text(segment, false);
    std::string quoted;
    for (char c : input) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    std::string entry = "file '" + quoted + "'\n";
    if (with_duration || init_path_for_segment(segment)) entry += fmt::format("duration {:.6f}\n", duration_secs);
    return entry;
}

}  // namespace tickreel::buffer
