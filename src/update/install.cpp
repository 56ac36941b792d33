/*
 * Takes a release from Update now to a replaced program file, and installs a ready package when
 * the app quits. install_now claims the slot's status, then starts a download or a task on the
 * package already held; restart_after_install waits until the app is idle, swaps the file, starts
 * the waiter and asks for the quit. A reason in the way puts the package back into the slot as
 * Ready and marks it pending, while an error ends in Failed. Steps share their progress through
 * the slot, and the gate's installing mark has to be taken back when an install is given up.
 */
#include "update/install.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "platform/launcher.h"
#include "platform/single_instance.h"
#include "state/app_state.h"
#include "state/recording.h"
#include "update/download.h"

namespace tickreel::update {

namespace {

using namespace std::chrono_literals;

// At one look every 50 ms, 15 s gives about 300 looks before wait_until_idle stops waiting.
constexpr auto kIdleWait = 15s;
constexpr auto kIdleStep = 50ms;
constexpr auto kRestartWait = 60s;

// One condition that holds up an install. A null `at_quit` makes quit_reason pass over the
// condition, so it blocks Update now but not the install at quit.
struct Check {
    bool (*holds)(const Updates&);
    const char* sentence;  // Update now's refusal
    const char* at_quit;   // the reason at quit
};

bool moving(const Updates& u) { return u.gate().holds(state::Hold::moving); }
bool exporting(const Updates& u) { return u.exports().is_export_running(); }
bool deleting(const Updates& u) { return u.gate().holds(state::Hold::deleting); }
bool saving(const Updates& u) { return u.app().saving.load() != 0; }
bool importing(const Updates& u) { return u.app().importing.load() != 0; }
// Needs the setting, a running recording and an open instance together; with the recorder idle
// there is no footage to cut in two, so the install may go on.
bool in_kept_encounter(const Updates& u) {
    return state::read_settings(u.app()).protect_encounters &&
           state::recording_state(u.app()) == state::RecordingState::Recording && u.instance_open();
}

// Named apart from the table because wait_until_idle gives the same sentences when a save or
// import outlasts its deadline.
constexpr const char* kSaving = "A clip or replay is being saved; update once it's done";
constexpr const char* kImporting = "A friend's replay is being imported; update once it's done, or cancel it";

// The order decides which reason is given: with an export and an import both running, the export's
// sentence wins. first_reason recognises the save's row by its function, so a row with another
// function in place of `saving` would no longer be left out for blocking_reason.
constexpr Check kChecks[] = {
    {moving, "The recordings are being moved; update once that's done", "the recordings are being moved"},
    {exporting, "An export is running; update once it's done", "an export is running"},
    {deleting, "Footage is being deleted; update once that's done", "footage is being deleted"},
    {saving, kSaving, "a clip or replay is being saved"},
    {importing, kImporting, "a friend's replay is being imported"},
    {in_kept_encounter, "You're in a raid or boss instance, which is being kept whole; update once you've left it",
     nullptr},
};

std::optional<std::string> first_reason(const Updates& updates, bool count_saves) {
    for (const auto& check : kChecks) {
        if (!count_saves && check.holds == saving) continue;
        if (check.holds(updates)) return check.sentence;
    }
    return std::nullopt;
}

bool installing_state(UpdateState state) {
    return state == UpdateState::Downloading || state == UpdateState::Installing;
}

// Whether Update now may start from the slot's state: the refusal, if any.
std::optional<std::string> refusal(const Slot& slot) {
    const auto state = slot.status.state;
    if (installing_state(state)) return "The update is being installed already";
    const bool installable = state == UpdateState::Available || state == UpdateState::Preparing ||
                             state == UpdateState::Ready || state == UpdateState::Failed;
    // Failed counts as installable, so Update now can be tried again after set_failed, but only
    // while the release is still in the slot.
    if (slot.offered && installable) return std::nullopt;
    if (state == UpdateState::Checking) return "Wait for the check to finish, then update";
    return "There's no update to install; check for updates first";
}

// The status put back after a refusal by busy_reason.
UpdateStatus restored(UpdateStatus remembered, const Slot& slot) {
    // A background download may finish or end while install_now asks busy_reason, so a remembered
    // Preparing can be out of date. A package in the slot now means Ready, no package and no
    // running download means Available, and otherwise Preparing still stands.
    if (remembered.state != UpdateState::Preparing) return remembered;
    if (slot.downloaded) {
        remembered.state = UpdateState::Ready;
        remembered.percent.reset();
    } else if (!slot.download) {
        remembered.state = UpdateState::Available;
        remembered.percent.reset();
    }
    return remembered;
}

void call_tray(const Updates& updates, bool visible) {
    const auto hooks = updates.hooks();
    if (hooks.set_tray_visible) hooks.set_tray_visible(visible);
}

// The package as the new program file, never partly written.
Status replace_program(const Updates& updates, std::string_view package) {
    const auto& path = updates.program().path;
    if (path.empty()) return fail("the program's file isn't known");
    return fsutil::replace_file(path, package, 0755, kInstallTempPrefix, updates.hooks().install_step);
}

void remove_marker(const Updates& updates) {
    std::error_code ec;
    std::filesystem::remove(updates.app().data_dir / kReopenMarker, ec);
}

enum class Comeback { None, InTray, WithViewer };

// Chooses how the app returns and, for WithViewer alone, leaves the marker file holding the
// version. It has to run before install_when_idle calls its own quit hook, so that a quit seen
// here is one asked for elsewhere.
Comeback decide_comeback(Updates& updates, const std::string& version) {
    const auto hooks = updates.hooks();
    if (updates.app().quitting.load() || (hooks.quit_pending && hooks.quit_pending())) {
        log(fmt::format("Installing version {}; the app stays closed, since it was quit", version));
        return Comeback::None;
    }
    // Without the hook, or when it has no answer, the viewer counts as not shown, so a minimized
    // start goes back to the tray.
    const auto shown = hooks.viewer_shown ? hooks.viewer_shown() : std::nullopt;
    if (updates.started_minimized.load() && !shown.value_or(false)) {
        log(fmt::format("Installing version {}; the app restarts in the tray once it's done", version));
        return Comeback::InTray;
    }
    (void)fsutil::write_atomic(updates.app().data_dir / kReopenMarker, version);
    log(fmt::format("Installing version {}; the app restarts once it's done", version));
    return Comeback::WithViewer;
}

// `kind` starts as Installed, so `return {}` reports success; `reason` is filled for the other
// two.
struct Outcome {
    enum Kind { Installed, Postponed, Failed } kind = Installed;
    std::string reason;
};

// Waits up to 15 s for the recorder to stand still and for exports, saves and imports to end.
std::optional<std::string> wait_until_idle(Updates& updates) {
    auto& app = updates.app();
    auto cancel_export = [&] {
        if (exporting(updates)) updates.exports().cancel_export();
    };
    // Cleared before the gate is set, so that a true read in the loop was set after this point and
    // isn't left from an earlier stop.
    app.standing_still = false;
    updates.gate().set_installing(true);
    cancel_export();
    const auto deadline = updates.clock().deadline_in(kIdleWait);
    while (!(app.standing_still.load() && !exporting(updates) && !saving(updates) && !importing(updates))) {
        // Asked again on each pass, since an export can turn up after the first call and would
        // hold the loop until the deadline.
        cancel_export();
        // Only a save or an import still running at the deadline postpones the install; a recorder
        // that hasn't come to rest doesn't.
        if (deadline.passed()) {
            if (saving(updates)) return kSaving;
            if (importing(updates)) return kImporting;
            log("The recorder didn't stop in time; installing anyway");
            return std::nullopt;
        }
        pause_for(kIdleStep);
    }
    return std::nullopt;
}

Outcome install_when_idle(Updates& updates, const Release& release, const std::string& package) {
    if (auto busy = wait_until_idle(updates)) return {Outcome::Postponed, *busy};
    const auto comeback = decide_comeback(updates, release.version);
    call_tray(updates, false);
    Status done = replace_program(updates, package);
    // The waiter is started only after the file is in place, and before the quit, because it needs
    // this process's id and lock to wait on. InTray and WithViewer start it alike; the marker is
    // what tells them apart. Failed can therefore also mean that the file was replaced but the
    // waiter didn't start.
    if (done && comeback != Comeback::None) {
        done = platform::start_after_exit(platform::own_pid(), platform::instance_dir() / "instance.lock",
                                          restart_arguments(updates.program()), kRestartWait);
    }
    if (!done) {
        // The app keeps running after a failure, so the tray icon hidden above has to come back.
        call_tray(updates, true);
        return {Outcome::Failed, error_text(done.error())};
    }
    const auto hooks = updates.hooks();
    if (hooks.quit) hooks.quit();
    return {};
}

// Asks for a stopped recorder first, then goes through the same table as Update now but with the
// `at_quit` wording, which fits into a log sentence.
std::optional<std::string> quit_reason(const Updates& updates) {
    if (!updates.app().recorder_stopped.load()) return "the recorder didn't stop in time";
    for (const auto& check : kChecks) {
        if (check.at_quit && check.holds(updates)) return check.at_quit;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> busy_reason(const Updates& updates) { return first_reason(updates, true); }

std::optional<std::string> blocking_reason(const Updates& updates) { return first_reason(updates, false); }

// Works in three steps: claim the status under the slot's lock, ask busy_reason without it, then
// start the work under the lock again. Since the claim comes first, a second call in between finds
// Downloading or Installing and is refused. A busy app gets the earlier status back through
// `restored`.
Result<UpdateStatus> install_now(Updates& updates) {
    if (updates.program().portable) {
        return fail(
            "This is a portable copy, which doesn't install updates: download the new version from the site "
            "and replace tickreel");
    }
    std::optional<std::string> refused;
    const auto remembered = updates.with_slot([&](Slot& slot) {
        refused = refusal(slot);
        // Copied before the claim overwrites it, as this is what a refusal by busy_reason puts
        // back.
        const auto before = slot.status;
        if (refused) return before;
        slot.status = release_info(*slot.offered, before.checked_ms);
        slot.status.state = slot.downloaded ? UpdateState::Installing : UpdateState::Downloading;
        if (!slot.downloaded) slot.status.percent = 0.0;
        return before;
    });
    if (refused) return fail(*refused);
    if (auto busy = busy_reason(updates)) {
        updates.with_slot([&](Slot& slot) { slot.status = restored(remembered, slot); });
        return fail(*busy);
    }
    updates.with_slot([&](Slot& slot) {
        const auto& release = *slot.offered;
        if (!slot.downloaded) {
            log(fmt::format("Downloading version {}", release.version));
            start_download(updates, slot, release, true);
            return;
        }
        log(fmt::format("Installing version {}, downloaded in the background", release.version));
        updates.start_task("update-install",
                           [&updates, release, package = std::move(*slot.downloaded)](std::stop_token) {
                               restart_after_install(updates, release, package);
                           });
        // Moving the string out leaves the optional engaged, so without the reset the slot would
        // still seem to hold a package.
        slot.downloaded.reset();
    });
    return status(updates);
}

// Runs the install to its end on the calling thread. The package comes by value because a
// postponed install hands it back to the slot, which saves downloading it again.
void restart_after_install(Updates& updates, const Release& release, std::string package) {
    if (updates.app().quitting.load()) {
        log(fmt::format("Not installing version {}: the app is quitting", release.version));
        return;
    }
    // A running save is left out here, since wait_until_idle gives it up to 15 s to finish. An
    // export is refused here, so the cancelling there concerns exports that begin later.
    if (auto blocked = blocking_reason(updates)) {
        postpone_install(updates, std::move(package), *blocked);
        return mark_pending(updates);
    }
    updates.with_slot([](Slot& slot) {
        slot.status.state = UpdateState::Installing;
        slot.status.percent.reset();
    });
    const auto outcome = install_when_idle(updates, release, package);
    if (outcome.kind == Outcome::Installed) return;
    if (outcome.kind == Outcome::Postponed) {
        // install_when_idle takes the package by const reference, so it is still whole and can be
        // moved into the slot.
        postpone_install(updates, std::move(package), outcome.reason);
        return mark_pending(updates);
    }
    // decide_comeback may have written the marker before the failure; left in place, it would
    // outlive the install it was meant for.
    remove_marker(updates);
    set_failed(updates, fmt::format("Couldn't install the update: {}", outcome.reason));
}

void set_failed(Updates& updates, const std::string& message) {
    log(message);
    // Lifts the mark set by wait_until_idle; the same is done in postpone_install, as the app goes
    // on running after both.
    updates.gate().set_installing(false);
    updates.with_slot([&](Slot& slot) {
        slot.status.percent.reset();
        slot.status.error = message;
        slot.status.state = UpdateState::Failed;
    });
}

// Leaves the state at Ready with the reason in `error`, so the next install_now finds the package
// and goes straight to Installing.
void postpone_install(Updates& updates, std::string package, const std::string& reason) {
    log(fmt::format("Not installing the update now: {}", reason));
    updates.gate().set_installing(false);
    updates.with_slot([&](Slot& slot) {
        slot.downloaded = std::move(package);
        slot.status.percent.reset();
        slot.status.error = reason;
        slot.status.state = UpdateState::Ready;
    });
}

void install_on_quit(Updates& updates) {
    const auto settings = state::read_settings(updates.app());
    if (updates.program().portable || settings.install_updates == state::InstallUpdates::Ask) return;
    std::optional<std::string> version;
    // Takes the package out under the lock and copies the version along with it, so the file can
    // be written later without holding the slot.
    std::optional<std::string> package = updates.with_slot([&](Slot& slot) -> std::optional<std::string> {
        if (slot.status.state != UpdateState::Ready || !slot.offered || !slot.downloaded) return std::nullopt;
        version = slot.offered->version;
        auto taken = std::move(slot.downloaded);
        // A moved-from optional still counts as holding a value, so it is emptied explicitly.
        slot.downloaded.reset();
        return taken;
    });
    if (!package) return;
    if (auto reason = quit_reason(updates)) {
        log(fmt::format("Not installing version {} as the app quits: {}. The next start installs it", *version,
                        *reason));
        return;
    }
    log(fmt::format("Installing version {} as the app quits; it isn't started again", *version));
    updates.with_slot([](Slot& slot) {
        slot.status.state = UpdateState::Installing;
        slot.status.percent.reset();
    });
    call_tray(updates, false);
    // A failure is only logged, and no waiter is started: the quit goes on either way.
    if (auto done = replace_program(updates, *package); !done) {
        log(fmt::format("Couldn't install the update: {}", error_text(done.error())));
    }
}

std::vector<std::string> restart_arguments(const Program& program) {
    std::vector<std::string> args{program.path.string()};
    for (const char* kept : {"--minimized", "--headless"}) {
        // Skips the program's own name; the `min` keeps the start within range when `args` is
        // empty. Flags come out once and in this fixed order: {"tickreel", "--headless",
        // "--minimized", "--headless"} gives the path, "--minimized", "--headless".
        if (std::find(program.args.begin() + std::min<std::size_t>(1, program.args.size()), program.args.end(), kept) !=
            program.args.end()) {
            args.emplace_back(kept);
        }
    }
    return args;
}

void remove_leftover_installs(const Program& program) {
    if (program.path.empty()) return;
    std::error_code ec;
    // If the folder can't be opened, the error code leaves an empty range and nothing is removed.
    for (const auto& entry : std::filesystem::directory_iterator(program.path.parent_path(), ec)) {
        if (entry.path().filename().string().starts_with(kInstallTempPrefix)) {
            // Each removal has its own error code, so one file that can't be removed doesn't end
            // the sweep.
            std::error_code gone;
            std::filesystem::remove(entry.path(), gone);
        }
    }
}

}  // namespace tickreel::update
