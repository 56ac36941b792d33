#include "app/quitting.h"

#include <chrono>
#include <thread>

#include "base/clock.h"
#include "base/named_thread.h"
#include "state/log.h"

namespace tickreel::main {

namespace {

using namespace std::chrono_literals;

constexpr auto kFirstWait = 6s;
constexpr auto kFirstWaitStep = 50ms;
constexpr auto kClipWaitStep = 100ms;

void call(const std::function<void()>& hook) {
    if (hook) hook();
}

void wait_for_work(const state::AppState& state, const closing::BusyChecks& busy) {
    const auto deadline = SystemClock::instance().deadline_in(kFirstWait);
    while (!all_work_ended(state, busy) && !deadline.passed()) pause_for(kFirstWaitStep);
}

void wait_for_clip(const state::AppState& state, closing::Closing& closing, const QuitHooks& hooks) {
    if (state.saving.load() == 0 || closing.quit_now.load()) return;
    state::write_log_line("Quitting once the clip being saved is done");
    call(hooks.destroy_window);
    closing.set_tooltip("Tickreel quits once the clip is saved. Quit again to quit now");
    while (state.saving.load() != 0 && !closing.quit_now.load()) pause_for(kClipWaitStep);
}

}  // namespace

bool all_work_ended(const state::AppState& state, const closing::BusyChecks& busy) {
    const bool exporting = busy.exporting && busy.exporting();
    return state.recorder_stopped.load() && !exporting && state.deleting_footage.load() == 0 &&
           state.saving.load() == 0 && state.importing.load() == 0;
}

void quit_guard(state::AppState& state, closing::Closing& closing, const QuitHooks& hooks) {
    state.quitting.exchange(true);
    call(hooks.cancel_export);
    call(hooks.cancel_import);
    wait_for_work(state, hooks.busy);
    wait_for_clip(state, closing, hooks);
    call(hooks.save_crash_record);
    if (hooks.exit) hooks.exit(0);
}

}  // namespace tickreel::main
