/*
 * Downloads an offered release in the background and remembers in the settings that it waits to be
 * installed. Each download carries the slot's generation from its start; starting another or
 * dropping it raises that number, and a task whose number no longer matches leaves the slot alone.
 * The cancel flag asks the transfer itself to stop, while the generation covers one that finishes
 * anyway. Decisions are made under the slot's lock, and the steps that install, report a failure
 * or write settings follow after it is released.
 */
#include "update/download.h"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "state/app_state.h"
#include "update/install.h"
#include "update/version.h"

namespace tickreel::update {

namespace {

bool may_download(const Slot& slot, const state::Config& settings, bool portable) {
    if (!slot.offered || slot.downloaded || slot.status.state != UpdateState::Available || portable) return false;
    if (settings.install_updates != state::InstallUpdates::OnQuit) return false;
    if (settings.skipped_version && same_version(*settings.skipped_version, slot.offered->version)) return false;
    // Allows one try per check: a failed download stores the check's time in tried_for, so the
    // loop's beats don't repeat it until a later check has moved last_check_ms on.
    return !slot.last_check_ok || !slot.tried_for || *slot.tried_for != slot.last_check_ms;
}

double progress_percent(std::uint64_t received, std::optional<std::uint64_t> total) {
    if (!total || *total == 0) return 0.0;
    const auto done = std::min(received, *total);
    // Rounds down to a tenth, so 9,999 of 10,000 bytes shows 99.9 and 100 appears only when the
    // total is reached.
    return std::floor(static_cast<double>(done) * 1000.0 / static_cast<double>(*total)) / 10.0;
}

void background_failed(Slot& slot, const std::string& version, const std::string& reason) {
    log(fmt::format("Couldn't download version {} in the background: {}", version, reason));
    // Noted before the state is looked at, so the try counts even if the status has moved on from
    // Preparing.
    slot.tried_for = slot.last_check_ok ? std::optional(slot.last_check_ms) : std::nullopt;
    if (slot.status.state != UpdateState::Preparing) return;
    slot.status.percent.reset();
    slot.status.error = fmt::format("Couldn't download it in the background: {}", reason);
    // Back to Available with the error beside it, so the version stays on offer.
    slot.status.state = UpdateState::Available;
}

void background_done(Slot& slot, const std::string& version, std::string package) {
    // The package is kept whatever the state is, and its presence alone stops may_download from
    // fetching it again.
    slot.downloaded = std::move(package);
    if (slot.status.state != UpdateState::Preparing) return;
    log(fmt::format("Version {} is downloaded; it installs when the app quits", version));
    slot.status.percent.reset();
    slot.status.error.reset();
    slot.status.state = UpdateState::Ready;
}

}  // namespace

void offer(Updates& updates) {
    const auto settings = state::read_settings(updates.app());
    // Testing and starting under one lock keeps two callers, such as a check and the loop's beat,
    // from both starting a download.
    updates.with_slot([&](Slot& slot) {
        if (!may_download(slot, settings, updates.program().portable)) return;
        log(fmt::format("Downloading version {} in the background; it installs when the app quits",
                        slot.offered->version));
        // Rebuilding the status from the release clears the error that an earlier failed try left.
        slot.status = release_info(*slot.offered, slot.status.checked_ms);
        slot.status.percent = 0.0;
        slot.status.state = UpdateState::Preparing;
        start_download(updates, slot, *slot.offered, false);
    });
}

// Must be called with the slot locked, as it changes the slot directly.
void start_download(Updates& updates, Slot& slot, const Release& release, bool install_after) {
    ++slot.generation;
    if (slot.download) slot.download->store(true);
    // Shared by the slot and the task, so the flag outlives the slot's hold on it when
    // drop_download lets go while the transfer still reads it.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    slot.download = cancel;
    const auto generation = slot.generation;
    // The release is captured by copy, because the slot's offer can be replaced while the task
    // runs.
    updates.start_task("update-download", [&updates, release, generation, install_after, cancel](std::stop_token) {
        download_in_background(updates, release, generation, install_after, *cancel);
    });
}

void drop_download(Slot& slot) {
    ++slot.generation;
    if (slot.download) slot.download->store(true);
    slot.download.reset();
    slot.downloaded.reset();
}

void download_in_background(Updates& updates, const Release& release, std::uint64_t generation, bool install_after,
                            const std::atomic<bool>& cancel) {
    const auto updater = updates.updater();
    auto progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
        const double percent = progress_percent(received, total);
        updates.with_slot([&](Slot& slot) {
            if (slot.generation == generation) slot.status.percent = percent;
        });
    };
    auto package =
        updater ? updater->download(release, progress, &cancel) : Result<std::string>(fail("the updater isn't set up"));
    enum class Next { MarkPending, SetFailed, Install };
    std::string reason;
    const auto next = updates.with_slot([&](Slot& slot) {
        // An outdated download changes nothing here; mark_pending then goes by whatever state the
        // slot has now.
        if (slot.generation != generation) return Next::MarkPending;
        slot.download.reset();
        const auto version = slot.status.version.value_or("");
        if (!package) reason = error_text(package.error());
        // When an install follows, the package isn't moved under the lock, so it is still there
        // for restart_after_install below.
        if (install_after) return package ? Next::Install : Next::SetFailed;
        if (package) {
            background_done(slot, version, std::move(*package));
        } else {
            background_failed(slot, version, reason);
        }
        return Next::MarkPending;
    });
    if (next == Next::SetFailed) return set_failed(updates, fmt::format("Couldn't download the update: {}", reason));
    if (next == Next::Install) return restart_after_install(updates, release, std::move(*package));
    mark_pending(updates);
}

void mark_pending(Updates& updates) {
    const auto settings = state::read_settings(updates.app());
    if (updates.program().portable || settings.install_updates == state::InstallUpdates::Ask) return;
    const auto version = updates.with_slot([](const Slot& slot) -> std::optional<std::string> {
        if (slot.status.state != UpdateState::Ready) return std::nullopt;
        return slot.status.version;
    });
    if (!version) return;
    // Already remembered, so the settings aren't written again and the tried mark beside the
    // version survives.
    if (settings.pending_update && same_version(*settings.pending_update, *version)) return;
    log(fmt::format("Version {} waits to be installed: when the app quits, or at the next start", *version));
    // A newly waiting version starts with no tried mark; one left from another version would be
    // wrong for it.
    remember_pending(updates, version, std::nullopt);
}

void remember_pending(Updates& updates, std::optional<std::string> pending, std::optional<std::string> tried) {
    constexpr std::array<std::string_view, 2> keys{"pendingUpdate", "pendingUpdateTried"};
    auto stored = state::store_settings(
        updates.app(),
        [&](state::Config& c) {
            c.pending_update = pending;
            c.pending_update_tried = tried;
        },
        keys, state::OnFailure::KeepNew);
    if (!stored) {
        log(fmt::format("Couldn't remember the update waiting to be installed: {}", error_text(stored.error())));
    }
}

void forget_pending(Updates& updates, const std::optional<std::string>& version, std::string_view reason) {
    const auto pending = state::read_settings(updates.app()).pending_update;
    // Compared with the settings as they are now, so a version that has since taken the caller's
    // place isn't forgotten by mistake.
    if (!pending || !version || *version != *pending) return;
    log(fmt::format("Version {} no longer waits to be installed: {}", *version, reason));
    remember_pending(updates, std::nullopt, std::nullopt);
}

}  // namespace tickreel::update
