/*
 * Runs a child process until it ends or a stop is asked for, waiting in steps of 100 ms so that a
 * stop is noticed between them and the child killed.
 */
#include "share/ffmpeg_run.h"

#include <chrono>

namespace tickreel::share {

Result<std::optional<platform::ExitStatus>> run_until_stopped(const platform::SpawnOptions& options,
                                                              const std::stop_token& stop) {
    auto child = platform::spawn(options);
    if (!child) return std::unexpected(child.error());
    while (!stop.stop_requested()) {
        if (auto status = child->wait_for(std::chrono::milliseconds(100))) return status;
    }
    child->kill_and_wait();
    return std::optional<platform::ExitStatus>{};
}

}  // namespace tickreel::share
