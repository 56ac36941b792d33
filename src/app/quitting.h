// The program's one quit sequence, from the tray's Quit, a close of the window, or a signal.
#pragma once

#include <functional>
#include <memory>

#include "app/closing.h"
#include "export/job.h"
#include "import/imports.h"
#include "state/app_state.h"
#include "state/footage_gate.h"

namespace tickreel::main {

// What the quit sequence stops and waits for. Installing an update waiting for the quit is the last step
// of the teardown after the main loop, once FFmpeg is gone.
struct QuitParts {
    std::shared_ptr<const state::FootageGate> gate;
    std::shared_ptr<export_::Exports> exports;
    std::shared_ptr<import::Imports> imports;  // null: no imports in this run
    std::function<void()> destroy_window;      // empty without a window
    std::function<void(int)> exit;             // ends the main loop with that exit code; empty without one
};

// Why a quit waits now, or none.
std::optional<std::string> wait_reason(const state::AppState& state, const QuitParts& parts);

// Stops taking work, waits up to 6 s for the recorder and running jobs, waits for a clip being saved
// until it is done or Quit is chosen again, records the run as survived, then ends the program with exit
// code 0. Sleeps: never on the main loop's thread.
void quit_guard(state::AppState& state, closing::Closing& closing, const QuitParts& parts);

// True once nothing the first wait waits for is running.
bool all_work_ended(const state::AppState& state, const QuitParts& parts);

}  // namespace tickreel::main
