// Whether this copy of the program was installed or is a portable copy. An installer leaves its
// "uninstall" program beside the executable; a copy without one was put there by hand and doesn't update
// itself, register links or start at login.
#pragma once

#include <filesystem>
#include <optional>

namespace tickreel::state {

// Portable when the executable's folder has no "uninstall" file. A copy whose path or folder can't be
// had counts as installed: not knowing where it lives is no sign that it was copied by hand.
bool is_portable(const std::optional<std::filesystem::path>& executable);

struct ThisCopy {
    std::optional<std::filesystem::path> executable;  // none when the system doesn't say
    bool portable = false;
};

// The running program's copy.
ThisCopy this_copy();

}  // namespace tickreel::state
