// Locks another program's lock file the way Java does: a POSIX record lock (fcntl), taken here as an open
// file description lock so it belongs to the descriptor rather than the process. Never flock: Java's
// FileChannel.lock is a record lock, which flock neither sees nor blocks.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"
#include "platform/unique_fd.h"

namespace tickreel::platform {

// Opens `path` (created when missing, never truncated) and tries once to write-lock bytes 0..INT64_MAX.
// None when another holder has the lock, or when the path no longer names the file that was locked
// (its owner deleted it meanwhile): try again then. Fails only when the file can't be opened.
Result<std::optional<UniqueFd>> try_record_lock(const std::filesystem::path& path);

// Unlocks the range and closes the descriptor.
void release_record_lock(UniqueFd fd);

}  // namespace tickreel::platform
