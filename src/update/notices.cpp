/*
 * Records what the user was told about a release and which version to skip, in both the settings
 * and the update slot. Each function answers with the resulting status. note_notice checks the
 * slot first and then saves, whereas skip_version saves first and changes the slot only once that
 * has worked.
 */
#include "update/notices.h"

#include <array>

#include <fmt/format.h>

#include "base/text.h"
#include "state/app_state.h"
#include "update/download.h"
#include "update/version.h"

namespace tickreel::update {

namespace {

// Leaves out Downloading and Installing, so skipping a version doesn't pull the package from under
// an install in progress.
bool on_offer(UpdateState state) {
    return state == UpdateState::Available || state == UpdateState::Preparing || state == UpdateState::Ready ||
           state == UpdateState::Failed;
}

}  // namespace

Result<UpdateStatus> note_notice(Updates& updates, std::string_view given, bool hidden) {
    const auto version = std::string(text::trim(given));
    // Returns the slot's own spelling of the version, and that is what gets stored, not the text
    // the viewer sent.
    const auto found = updates.with_slot([&](const Slot& slot) -> std::optional<std::string> {
        if (slot.offered && same_version(slot.offered->version, version)) return slot.offered->version;
        if (slot.status.version && same_version(*slot.status.version, version)) return slot.status.version;
        return std::nullopt;
    });
    if (!found) return fail(fmt::format("Version {} isn't the update on offer", version));
    constexpr std::array<std::string_view, 2> keys{"announcedVersion", "bannerHiddenVersion"};
    auto stored = state::store_settings(
        updates.app(),
        [&](state::Config& c) {
            c.announced_version = *found;
            if (hidden) c.banner_hidden_version = *found;
        },
        keys, state::OnFailure::KeepNew);
    // A failed save is only logged and the call still succeeds, because KeepNew holds the notice
    // for this run.
    const char* what = hidden ? "had its update bar hidden" : "was told about";
    if (!stored) {
        log(fmt::format("Version {} {} in the viewer, which is remembered until the app restarts: {}", *found, what,
                        error_text(stored.error())));
    } else if (*stored) {
        log(fmt::format("Version {} {} in the viewer", *found, what));
    }
    return status(updates);
}

Result<UpdateStatus> skip_version(Updates& updates, const std::string& version) {
    constexpr std::array<std::string_view, 1> keys{"skippedVersion"};
    auto stored = state::store_settings(
        updates.app(), [&](state::Config& c) { c.skipped_version = version; }, keys, state::OnFailure::KeepOld);
    // Leaves before the slot is touched, so a skip that couldn't be saved keeps the offer.
    if (!stored) return fail(stored.error());
    log(fmt::format("Skipping version {}", version));
    updates.with_slot([&](Slot& slot) {
        if (!on_offer(slot.status.state) || !slot.status.version || !same_version(*slot.status.version, version)) {
            return;
        }
        drop_download(slot);
        // The time of the last check survives the reset, since skipping a version isn't a new
        // check.
        const auto checked = slot.status.checked_ms;
        slot.status = UpdateStatus{};
        slot.status.state = UpdateState::UpToDate;
        slot.status.checked_ms = checked;
        slot.offered.reset();
    });
    // Looked at apart from the slot, as the waiting version may be the skipped one even when the
    // offer isn't. The stored spelling is passed on because forget_pending wants an exact match.
    const auto pending = state::read_settings(updates.app()).pending_update;
    if (pending && same_version(*pending, version)) forget_pending(updates, pending, "it was skipped");
    return status(updates);
}

}  // namespace tickreel::update
