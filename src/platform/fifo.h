// Named pipes (FIFOs) that hand a recording's sound to FFmpeg.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "platform/unique_fd.h"

namespace tickreel::platform {

// Makes the FIFO `path`, readable and writable by the owner only. An existing file of that name is an error.
Result<void> make_fifo(const std::filesystem::path& path);

// Opens the FIFO for writing once a reader has opened it, trying every `step`; none when `stop` is set
// first or the FIFO is gone. The descriptor then blocks on writes, with a pipe buffer of `pipe_bytes`.
Result<UniqueFd> open_fifo_writer(const std::filesystem::path& path, const std::atomic<bool>& stop,
                                  std::chrono::milliseconds step, int pipe_bytes);

// Removes the FIFOs in `dir` whose names begin with `prefix` (left by a run that didn't end cleanly).
void remove_fifos(const std::filesystem::path& dir, std::string_view prefix);

}  // namespace tickreel::platform
