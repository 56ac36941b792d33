/*
 * Judges a copy by looking for a regular file named uninstall in the executable's folder.
 */
#include "state/this_copy.h"

#include "platform/procfs.h"

namespace tickreel::state {

bool is_portable(const std::optional<std::filesystem::path>& executable) {
    if (!executable || !executable->has_parent_path()) return false;
    std::error_code ec;
    return !std::filesystem::is_regular_file(executable->parent_path() / "uninstall", ec);
}

ThisCopy this_copy() {
    auto executable = platform::own_executable();
    const bool portable = is_portable(executable);
    // The path is moved away here, so the test has to come first.
    return {std::move(executable), portable};
}

}  // namespace tickreel::state
