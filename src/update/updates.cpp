/*
 * Holds the update subsystem's shared state and derives the status shown outside it. The slot
 * changes under its lock through with_slot, which also tells the footage gate whether an update is
 * under way. status copies the slot and passes the copy through status_view, so the settings shape
 * what is shown without changing the slot. Stopping first cancels a running download, then waits
 * for the tasks.
 */
#include "update/updates.h"

#include <fmt/format.h>

#include "net/httpclient.h"
#include "state/core/log.h"
#include "state/this_copy.h"

namespace tickreel::update {

Program program_at_start(std::vector<std::string> args) {
    Program program;
    program.args = std::move(args);
    auto copy = state::this_copy();
    if (copy.executable) program.path = std::move(*copy.executable);
    program.portable = copy.portable;
    return program;
}

Updates::Updates(std::shared_ptr<state::AppState> state, std::shared_ptr<state::FootageGate> gate,
                 std::shared_ptr<export_::Exports> exports, Program program,
                 std::shared_ptr<storage::Encounters> encounters, const Clock& clock, Hooks hooks)
    : state_(std::move(state)),
      gate_(std::move(gate)),
      exports_(std::move(exports)),
      program_(std::move(program)),
      encounters_(std::move(encounters)),
      clock_(clock),
      hooks_(std::move(hooks)) {
    // Written without the lock, since no task exists yet. The gate needs no word either: the state
    // is Idle or Unavailable, and neither counts as under way.
    slot_.status = initial_status();
}

// Runs from ShowUnderway's destructor, after `f` and before the slot lock is released, because the
// lock is declared first in with_slot. The gate therefore learns of changes in the order they were
// made, and must not call back into the slot.
void Updates::show_underway() {
    const auto state = slot_.status.state;
    if (gate_) gate_->set_update_underway(state == UpdateState::Downloading || state == UpdateState::Installing);
}

Updates::~Updates() { stop(); }

void Updates::stop() {
    // The cancel flag is raised first so that a transfer can end early instead of being waited for
    // in full. The slot lock is released before stop_all, as tasks may need it to finish.
    with_slot([](Slot& slot) {
        if (slot.download) slot.download->store(true);
    });
    tasks_.stop_all();
}

std::shared_ptr<const Updater> Updates::updater() const {
    // Returns a shared pointer copied under the lock, so a caller's updater stays alive after the
    // lock is released.
    std::lock_guard lock(parts_lock_);
    return updater_;
}

void Updates::set_updater(std::shared_ptr<const Updater> updater) {
    std::lock_guard lock(parts_lock_);
    // The first updater stays; later calls change nothing, while a null one leaves the place open.
    if (!updater_) updater_ = std::move(updater);
}

bool Updates::instance_open() const { return encounters_ && encounters_->instance_open(); }

bool Updates::start_task(std::string name, NamedThread::Body body) {
    // `name` is copied, not moved, because the failure message below still needs it.
    auto started = tasks_.start(name, std::move(body));
    if (!started) {
        log(fmt::format("Can't start the thread {}: {}", name, error_text(started.error())));
        return false;
    }
    return true;
}

UpdateStatus initial_status() {
    UpdateStatus status;
    if (auto origin = httpclient::site_origin(); !origin) {
        status.state = UpdateState::Unavailable;
        status.error = origin.error().message;
    }
    return status;
}

UpdateStatus status(const Updates& updates) {
    // The slot lock is released before the settings are read, which keeps to the rule that no
    // other lock is taken under it.
    auto copy = updates.with_slot([](const Slot& slot) { return slot.status; });
    return status_view(std::move(copy), state::read_settings(updates.app()), updates.program().portable);
}

UpdateStatus status_view(UpdateStatus status, const state::Config& settings, bool portable) {
    status.skipped = settings.skipped_version;
    status.announced = settings.announced_version;
    status.banner_hidden = settings.banner_hidden_version;
    const bool ask = settings.install_updates == state::InstallUpdates::Ask;
    const bool waiting = status.state == UpdateState::Preparing || status.state == UpdateState::Ready;
    // With Ask set, a Ready release shows as Available, without a percentage and not installing on
    // quit.
    if (waiting && (portable || ask)) {
        status.state = UpdateState::Available;
        status.percent.reset();
        status.install_on_quit = false;
    } else {
        // Depends on the copy and the setting, not on the state: an idle installed copy without
        // Ask also reports true.
        status.install_on_quit = !portable && !ask;
    }
    status.portable = portable;
    return status;
}

// The remaining fields keep their defaults; status_view fills in those that come from the
// settings.
UpdateStatus release_info(const Release& release, std::optional<std::int64_t> checked_ms) {
    UpdateStatus status;
    status.state = UpdateState::Available;
    status.version = release.version;
    status.notes = release.notes;
    status.date = release.date;
    status.checked_ms = checked_ms;
    return status;
}

bool is_installing(const Updates& updates) {
    // Takes the slot lock, which isn't recursive, so it must not be called from inside a with_slot
    // function.
    return updates.with_slot([](const Slot& slot) {
        return slot.status.state == UpdateState::Downloading || slot.status.state == UpdateState::Installing;
    });
}

void log(std::string_view line) { state::write_log_line(line); }

}  // namespace tickreel::update
