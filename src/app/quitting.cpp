/*
 * Takes the program from a quit request to the end of its main loop. quit_guard flags the quit,
 * cancels the export and import, then waits in two stages: a limited one for all work, and an
 * open-ended one for a clip still being saved. The gate and the exports must be set; the import
 * and the callbacks may be empty.
 */
#include "app/quitting.h"

#include <chrono>
#include <thread>

#include "base/clock.h"
#include "base/named_thread.h"
#include "diagnostics/crash_hook.h"
#include "state/core/log.h"

namespace tickreel::main {

namespace {

using namespace std::chrono_literals;

constexpr auto kFirstWait = 6s;
constexpr auto kFirstWaitStep = 50ms;
constexpr auto kClipWaitStep = 100ms;

void wait_for_work(const state::AppState& state, const QuitParts& parts) {
    // When the time is up, the quit goes on with whatever still runs.
    const auto deadline = SystemClock::instance().deadline_in(kFirstWait);
    while (!all_work_ended(state, parts) && !deadline.passed()) pause_for(kFirstWaitStep);
}

void wait_for_clip(const state::AppState& state, closing::Closing& closing, const QuitParts& parts) {
    // A clip saved during the first wait ends here, so the window and tooltip change only for a
    // longer one.
    if (state.saving.load() == 0 || closing.quit_now.load()) return;
    state::write_log_line("Quitting once the clip being saved is done");
    if (parts.destroy_window) parts.destroy_window();
    closing.set_tooltip("Tickreel quits once the clip is saved. Quit again to quit now");
    while (state.saving.load() != 0 && !closing.quit_now.load()) pause_for(kClipWaitStep);
}

}  // namespace

std::optional<std::string> wait_reason(const state::AppState& state, const QuitParts& parts) {
    return closing::wait_reason(state, *parts.gate, parts.exports->is_export_running());
}

bool all_work_ended(const state::AppState& state, const QuitParts& parts) {
    return state.recorder_stopped.load() && !parts.exports->is_export_running() &&
           !parts.gate->holds(state::Hold::deleting) && state.saving.load() == 0 && state.importing.load() == 0;
}

void quit_guard(state::AppState& state, closing::Closing& closing, const QuitParts& parts) {
    state.quitting.exchange(true);
    // Cancelled before the waits, so that they wait for jobs to wind down, not to finish.
    parts.exports->cancel_export();
    if (parts.imports) parts.imports->cancel_import();
    wait_for_work(state, parts);
    wait_for_clip(state, closing, parts);
    // Marked after the waits, so a run that dies during them isn't recorded as survived.
    crashreport::mark_survived();
    if (parts.exit) parts.exit(0);
}

}  // namespace tickreel::main
