#include "buffer/segment_inputs.h"

#include <fmt/format.h>

#include "buffer/segment_names.h"

namespace tickreel::buffer {

namespace {

// The text FFmpeg opens for the segment. A backslash is an ordinary character of a file name here and
// stays as it is: inside the list's single quotes FFmpeg reads it literally.
std::string input_text(const std::filesystem::path& segment) {
    if (auto init = init_path_for_segment(segment)) return "concat:" + init->string() + "|" + segment.string();
    return segment.string();
}

}  // namespace

std::string segment_input(const std::filesystem::path& segment) { return input_text(segment); }

std::string concat_list_entry(const std::filesystem::path& segment, double duration_secs, bool with_duration) {
    std::string input = input_text(segment);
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
