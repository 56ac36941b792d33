/*
 * Sets up the updater, asks the site for a release and records the answer in the slot, which the
 * background download shares. A check opens under the slot's lock, makes its request without it,
 * and takes it again to record the outcome, so the slot can change in between and its state is
 * tested a second time. After that come the settings that the answer made stale, and the offer of
 * a background download. The loop decides when to check from the time and outcome that the last
 * check left in the slot.
 */
#include "update/check.h"

#include <chrono>

#include <fmt/format.h>

#include "net/httpclient.h"
#include "state/app_state.h"
#include "update/download.h"
#include "update/version.h"

namespace tickreel::update {

namespace {

constexpr std::string_view kInstallingAlready = "The update is being installed already";

bool installing_state(UpdateState state) {
    return state == UpdateState::Downloading || state == UpdateState::Installing;
}

bool waiting_state(UpdateState state) { return state == UpdateState::Preparing || state == UpdateState::Ready; }

// The origin followed by a path that makes a plain https address: a host, no blanks or controls.
Status check_manifest_url(const std::string& url) {
    constexpr std::string_view scheme = "https://";
    if (!url.starts_with(scheme)) return fail("the address doesn't start with https://");
    const auto host_end = url.find('/', scheme.size());
    if (host_end == scheme.size()) return fail("the address has no host");
    // As unsigned char, bytes from 0x80 up stay above 0x20; as a signed char they would be
    // negative and be refused as controls.
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7f) return fail("the address holds a blank or a control character");
    }
    return {};
}

// Opens a check: under the slot's lock, refuse during an install, or show checking.
Status begin_check(Updates& updates, bool asked) {
    return updates.with_slot([&](Slot& slot) -> Status {
        if (installing_state(slot.status.state)) return fail(std::string(kInstallingAlready));
        // A check nobody asked for leaves an existing offer on show. An asked one replaces it with
        // checking, except while its package is being downloaded or is ready, since that state
        // would be lost.
        if (!slot.offered || (asked && !waiting_state(slot.status.state))) {
            UpdateStatus checking;
            checking.state = UpdateState::Checking;
            checking.checked_ms = slot.status.checked_ms;
            slot.status = checking;
        }
        return {};
    });
}

struct FollowUps {
    bool forget_skip = false;
    bool forget_pending = false;
};

FollowUps follow_ups(const Result<std::optional<Release>>& outcome, const state::Config& settings) {
    FollowUps out;
    // A failed check says nothing about what the site offers, so both remembered versions stay.
    if (!outcome) return out;
    const auto& release = *outcome;
    const auto& skip = settings.skipped_version;
    const auto& pending = settings.pending_update;
    out.forget_skip = skip && (!release || !same_version(release->version, *skip));
    // A pending version is kept while the site offers that same version or one that is_newer
    // answers Yes for; any other answer, or no release at all, drops it.
    out.forget_pending =
        pending &&
        (!release || (!same_version(release->version, *pending) && is_newer(release->version, *pending) != Newer::Yes));
    return out;
}

void show_up_to_date(Slot& slot, std::int64_t now) {
    // Cancels a running download and outdates its generation, so that a late finish can't write
    // into the status set below.
    drop_download(slot);
    slot.status = UpdateStatus{};
    slot.status.state = UpdateState::UpToDate;
    slot.status.checked_ms = now;
    slot.offered.reset();
}

void show_failure(Slot& slot, const Error& error, std::int64_t now) {
    const auto message = fmt::format("Couldn't check for updates: {}", error_text(error));
    log(message);
    // Without an offer the failure itself is shown. With one, the offer is put back over the
    // checking state, and a download that is running or ready keeps its status and only gets the
    // new check time.
    if (!slot.offered) {
        slot.status = UpdateStatus{};
        slot.status.state = UpdateState::Failed;
        slot.status.error = message;
        slot.status.checked_ms = now;
    } else if (!waiting_state(slot.status.state)) {
        slot.status = release_info(*slot.offered, now);
    } else {
        slot.status.checked_ms = now;
    }
}

void show_release(Slot& slot, Release release, std::int64_t now) {
    // The same version found again leaves its running or finished download alone. A different
    // version drops the old package and clears tried_for, so an earlier failed try doesn't hold
    // back the new version's download.
    const bool new_offer = !slot.offered || slot.offered->version != release.version;
    if (new_offer) {
        log(fmt::format("Version {} is available", release.version));
        drop_download(slot);
        slot.tried_for.reset();
    } else if (waiting_state(slot.status.state)) {
        slot.status.checked_ms = now;
        return;
    }
    // The status is built before the release is moved into the slot, as it reads the release.
    slot.status = release_info(release, now);
    slot.offered = std::move(release);
}

// Records a check's outcome in the slot. False when an install began meanwhile and nothing else changed.
bool record_outcome(Updates& updates, Result<std::optional<Release>> outcome, bool asked, const state::Config& settings,
                    std::int64_t now) {
    return updates.with_slot([&](Slot& slot) {
        // Time and outcome are stored even when an install has begun, so the loop counts this
        // check when it works out the next one.
        slot.last_check_ms = now;
        slot.last_check_ok = outcome.has_value();
        if (installing_state(slot.status.state)) return false;
        if (!outcome) {
            show_failure(slot, outcome.error(), now);
        } else if (!*outcome) {
            show_up_to_date(slot, now);
        } else if (const auto& skip = settings.skipped_version;
                   !skip || asked || !same_version((*outcome)->version, *skip)) {
            show_release(slot, std::move(**outcome), now);
        } else {
            log(fmt::format("Version {} is available, but was skipped", (*outcome)->version));
            show_up_to_date(slot, now);
        }
        return true;
    });
}

void forget_skip(Updates& updates, const std::string& skipped) {
    constexpr std::array<std::string_view, 1> keys{"skippedVersion"};
    bool still = false;
    auto stored = state::store_settings(
        updates.app(),
        [&](state::Config& c) {
            // The settings may have changed since the check read them, so the skip is cleared only
            // if it is still the same version.
            still = c.skipped_version == skipped;
            if (still) c.skipped_version.reset();
        },
        keys, state::OnFailure::KeepOld);
    if (!stored) {
        log(fmt::format("Couldn't forget the skipped version: {}", error_text(stored.error())));
    } else if (still) {
        log(fmt::format("Version {} isn't on offer any more; forgot that it was skipped", skipped));
    }
}

}  // namespace

void make_updater(Updates& updates) {
    if (!set_up_updater(updates)) return;
    updates.start_task("update-check",
                       [&updates](std::stop_token stop) { check_loop(updates, clock_sleep(updates.clock(), std::move(stop))); });
}

bool set_up_updater(Updates& updates) {
    if (updates.program().portable) {
        log("This is a portable copy: it says when a new version is out, but doesn't download or install it");
    }
    auto origin = httpclient::site_origin();
    if (!origin) {
        log(fmt::format("Updates are off: {}", origin.error().message));
        return false;
    }
    const auto manifest_url = *origin + "/latest.json";
    if (auto valid = check_manifest_url(manifest_url); !valid) {
        log(fmt::format("Updates are off: The download location {} isn't a URL: {}", manifest_url,
                        valid.error().message));
        return false;
    }
    auto key = update_signing_key();
    if (!key) {
        const auto message = fmt::format("The updater couldn't start: {}", error_text(key.error()));
        log(message);
        // Of the three ways to fail here, this one alone is shown in the slot; the two above are
        // just logged and leave the status as it was.
        updates.with_slot([&](Slot& slot) {
            slot.status = UpdateStatus{};
            slot.status.state = UpdateState::Unavailable;
            slot.status.error = message;
        });
        return false;
    }
    updates.set_updater(std::make_shared<Updater>(UpdaterConfig{manifest_url, *key, httpclient::site_ca_file()}));
    return true;
}

Result<UpdateStatus> check_now(Updates& updates, bool asked_by_user) {
    const auto updater = updates.updater();
    // With no updater set up the caller gets the current status, not an error.
    if (!updater) return status(updates);
    // Held until the function returns, so checks run one at a time; a second caller waits and then
    // makes its own request.
    std::lock_guard check(updates.check_lock);
    if (auto begun = begin_check(updates, asked_by_user); !begun) return fail(begun.error());
    auto outcome = updater->check();
    const auto now = updates.now_ms();
    const auto settings = state::read_settings(updates.app());
    // Must be worked out before record_outcome, which takes the outcome by move.
    const auto follow = follow_ups(outcome, settings);
    // False means an install is running, so the settings stay untouched and no download is
    // offered.
    if (!record_outcome(updates, std::move(outcome), asked_by_user, settings, now)) return status(updates);
    if (follow.forget_skip) forget_skip(updates, *settings.skipped_version);
    if (follow.forget_pending) forget_pending(updates, settings.pending_update, "the site no longer offers it");
    offer(updates);
    return status(updates);
}

bool check_due(std::int64_t now, std::int64_t last_check_ms, std::optional<bool> last_check_ok) {
    // No check so far, or a clock set back to before the last one, makes a check due at once;
    // otherwise a clock set back could hold off checks for as long as the jump.
    if (!last_check_ok || now < last_check_ms) return true;
    return now - last_check_ms >= (*last_check_ok ? kDayMs : kHourMs);
}

void check_loop(Updates& updates, const SleepFn& sleep) {
    if (!sleep(kFirstCheckDelayMs)) return;
    do {
        // Slot and settings are read afresh on each beat, so turning automatic checks on or off
        // takes effect without a restart.
        const auto [last_ms, last_ok] = updates.with_slot([](const Slot& slot) {
            return std::pair{slot.last_check_ms, slot.last_check_ok};
        });
        if (state::read_settings(updates.app()).auto_update_check && check_due(updates.now_ms(), last_ms, last_ok)) {
            (void)check_now(updates, false);
        }
        // Runs even when no check was due, so a changed install setting can start a download of a
        // version already on offer. Right after a check it repeats check_now's own offer, which
        // may_download turns down once a download has started.
        offer(updates);
    } while (sleep(kLoopBeatMs));
}

SleepFn clock_sleep(const Clock& clock, std::stop_token stop) {
    // The clock is captured by reference and must outlive the returned function; the stop token is
    // moved into it.
    return [&clock, stop = std::move(stop)](std::int64_t ms) {
        return clock.sleep_for(std::chrono::milliseconds(ms), stop);
    };
}

}  // namespace tickreel::update
