/*
 * Turns the updater's status into what the tray shows and passes it on only when it differs from
 * the last one applied.
 */
#include "app/tray_status.h"

#include <utility>

#include "app/chores.h"

namespace tickreel::main {

TrayStatusTask::TrayStatusTask(Hooks hooks, std::shared_ptr<closing::Closing> closing)
    : hooks_(std::move(hooks)), closing_(std::move(closing)) {}

void TrayStatusTask::pass() {
    const auto status = hooks_.status();
    if (status.state == update::UpdateState::Checking) return;
    auto next = tray::status_pass(status);
    // Until a first pass is applied, `applied_` is empty and equals no StatusPass, so even the
    // default texts get applied once.
    if (applied_ == next) return;
    hooks_.apply_menu(next);
    if (closing_->set_status_line(next.status_line)) closing_->set_tooltip(closing::tray_tooltip(*closing_));
    applied_ = std::move(next);
}

void tray_status_task(std::stop_token stop, TrayStatusTask& task, std::chrono::milliseconds every) {
    while (pause_for(every, stop)) task.pass();
}

}  // namespace tickreel::main
