// FFmpeg runs of a share job, which end within a second of the job being stopped.
#pragma once

#include <optional>
#include <stop_token>

#include "base/error.h"
#include "platform/spawn.h"

namespace tickreel::share {

// Starts the program and waits for it, killing it when `stop` is asked for: its exit status, none when it
// was stopped, or the start's failure.
Result<std::optional<platform::ExitStatus>> run_until_stopped(const platform::SpawnOptions& options,
                                                              const std::stop_token& stop);

}  // namespace tickreel::share
