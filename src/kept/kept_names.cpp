#include "kept/kept_names.h"

#include "buffer/segment_names.h"

namespace tickreel::kept {

// An id, like a run's name, starts with the Unix time in ms it was made at.
bool is_valid_id(std::string_view id) {
    auto dash = id.find('-');
    if (dash == std::string_view::npos) return buffer::is_run_name(id);
    const std::string_view count = id.substr(dash + 1);
    return buffer::is_run_name(id.substr(0, dash)) && buffer::is_run_name(count) && count.size() <= 3;
}

bool is_segment_file_name(std::string_view name) {
    auto underscore = name.find('_');
    if (underscore == std::string_view::npos) return false;
    return buffer::is_run_name(name.substr(0, underscore)) && buffer::is_segment_name(name.substr(underscore + 1));
}

}  // namespace tickreel::kept
