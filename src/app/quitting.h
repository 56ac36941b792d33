// The program's one quit sequence, from the tray's Quit, a close of the window, or a signal.
#pragma once

#include <functional>

#include "app/closing.h"
#include "state/app_state.h"

namespace tickreel::main {

// What the quit sequence asks of the rest of the program. Unset hooks are work this build doesn't have
// (exports, imports, crash records): the sequence skips them. Installing an update waiting for the quit is
// the last step of the teardown after the main loop, once FFmpeg is gone.
struct QuitHooks {
    std::function<void()> cancel_export;
    std::function<void()> cancel_import;
    closing::BusyChecks busy;
    std::function<void()> destroy_window;
    std::function<void()> save_crash_record;
    std::function<void(int)> exit;  // ends the main loop with that exit code
};

// Stops taking work, waits up to 6 s for the recorder and running jobs, waits for a clip being saved
// until it is done or Quit is chosen again, then ends the program with exit code 0. Sleeps: never on
// the main loop's thread.
void quit_guard(state::AppState& state, closing::Closing& closing, const QuitHooks& hooks);

// True once nothing the first wait waits for is running.
bool all_work_ended(const state::AppState& state, const closing::BusyChecks& busy);

}  // namespace tickreel::main
