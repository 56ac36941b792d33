// Files that must never take another's place: one created only when its name is free, and a move that
// refuses to replace what is already there.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace tickreel::platform {

enum class Created { made, name_taken };

// Creates `path` as a new empty file (closed again at once); `name_taken` when something of that name exists.
Result<Created> create_new_file(const std::filesystem::path& path);

// Moves `from` to `to` unless `to` exists. Answers 0 or the errno of the failure (EEXIST when taken).
int move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tickreel::platform
