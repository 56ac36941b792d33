/*
 * Decides at start what becomes of an update still waiting in the settings, and carries out an
 * attempt to install it. pending_at_start reads the settings, then either stops, forgets the
 * version, leaves it for later, or starts a background task. That task asks the site again,
 * follows the download through the shared update slot and installs the package. The gate's
 * installing flag is set before the task starts, and give_up clears it when the attempt ends
 * without an install under way.
 */
#include "update/start.h"

#include <chrono>
#include <ctime>
#include <tuple>

#include <fmt/format.h>

#include "platform/environment.h"
#include "update/check.h"
#include "update/download.h"
#include "update/install.h"
#include "update/version.h"

namespace tickreel::update {

namespace {

using namespace std::chrono_literals;

// The retry limit is tested after a failed check, against the time since the first one began. If
// checks fail after 1 s each, they begin at 0, 6, 12 and 18 s: the failure at 13 s is still within
// 15 s, the one at 19 s is final.
constexpr auto kRetryAfter = 5s;
constexpr auto kRetryWithin = 15s;
constexpr auto kDownloadWait = 60s;
constexpr auto kDownloadPoll = 250ms;

// Version and day form one text, so a new day or another version stops the stored mark from
// matching, without anything having to clear it.
std::string tried_mark(const std::string& version, const std::string& today) { return version + "@" + today; }

void give_up(Updates& updates, const std::string& version, const std::string& reason) {
    log(fmt::format("Didn't install version {} at this start: {}. It installs when the app quits, or at a later start",
                    version, reason));
    // The flag stays set when the slot shows a download or install under way, because clearing it
    // would end the protection in the middle of that work.
    if (!is_installing(updates)) updates.gate().set_installing(false);
}

// Records the try with today's date, when the waiting version is still that one.
void record_try(Updates& updates, const std::string& version, const std::string& today) {
    // The settings are read afresh because the waiting version can change while the task runs. The
    // mark is built from the stored text, not from `version`, since postponed_because later
    // compares the whole mark with one built from that same text.
    const auto stored = state::read_settings(updates.app()).pending_update;
    if (stored && same_version(*stored, version)) remember_pending(updates, *stored, tried_mark(*stored, today));
}

// The first rule that keeps the version from installing now, forgetting it or leaving it for later.
std::optional<std::string> postponed_because(Updates& updates, const state::Config& settings,
                                             const std::string& today) {
    // The dereference relies on pending_at_start having returned already when no version waits.
    const auto& pending = *settings.pending_update;
    if (settings.pending_update_tried == tried_mark(pending, today)) return "a start tried to install it today already";
    if (!updates.updater()) return "the updater isn't set up";
    if (minimized_arg_kind(updates.program().args) == ArgKind::Other) return "the app was started with a link";
    if (updates.instance_open()) return "the game is in a raid or boss instance";
    return std::nullopt;
}

std::optional<std::string> forgotten_because(const state::Config& settings) {
    const auto& pending = *settings.pending_update;
    // Newer::No covers equal and older versions: with 1.4.0 running, a waiting 1.4.0 or 1.3.0 is
    // dropped here.
    switch (is_newer(pending, kRunningVersion)) {
        case Newer::No:
            return "it's installed";
        case Newer::NotComparable:
            return "it isn't a version";
        case Newer::Yes:
            break;
    }
    if (settings.skipped_version && same_version(pending, *settings.skipped_version)) return "it was skipped";
    if (settings.install_updates == state::InstallUpdates::Ask) return std::string(kAskMeReason);
    return std::nullopt;
}

struct Offered {
    std::optional<std::string> version;  // none: give up with `reason`
    std::string reason;
};

// The start-up check: asks until the site answers, at most 15 s of retries.
Offered check_offer(Updates& updates, const std::string& pending, const std::stop_token& stop) {
    const auto& clock = updates.clock();
    const auto started = clock.steady_ms();
    for (;;) {
        // Taken before the check so that a failed try can be undone in the slot, leaving the
        // status and check times as they were.
        const auto before = updates.with_slot([](const Slot& slot) {
            return std::tuple{slot.status, slot.last_check_ms, slot.last_check_ok};
        });
        auto checked = check_now(updates, false);
        if (!checked) return {std::nullopt, checked.error().message};
        const auto& status = *checked;
        // A failure that names a version isn't retried: it falls through to the offer test below
        // and ends the attempt with its own error.
        if (status.state == UpdateState::Failed && !status.version) {
            updates.with_slot([&](Slot& slot) {
                // The slot was unlocked since the check returned, so it is put back only if it
                // still shows such a failure; a newer result from other work isn't overwritten.
                if (slot.status.state == UpdateState::Failed && !slot.status.version && slot.last_check_ok == false) {
                    std::tie(slot.status, slot.last_check_ms, slot.last_check_ok) = before;
                }
            });
            const auto reason = status.error.value_or("the check failed");
            if (clock.since(started) > kRetryWithin || updates.app().quitting.load()) {
                return {std::nullopt, reason};
            }
            log(fmt::format("{}; trying again in {} s", reason, kRetryAfter.count()));
            if (!clock.sleep_for(kRetryAfter, stop)) return {std::nullopt, "the app is quitting"};
            continue;
        }
        const bool offered = status.state == UpdateState::Available || status.state == UpdateState::Preparing ||
                             status.state == UpdateState::Ready;
        if (!status.version || !offered) return {std::nullopt, status.error.value_or("the site no longer offers it")};
        // A waiting 1.5.0 is given up when the site offers 1.4.0. The same or a newer version goes
        // on, so the version installed can be newer than the one that waited.
        if (is_newer(pending, *status.version) == Newer::Yes) {
            return {std::nullopt, fmt::format("the site offers version {} now, an older one", *status.version)};
        }
        return {status.version, {}};
    }
}

// Waits for the offered package's download and installs it; the reason to give up, or none once an install began.
std::optional<std::string> wait_and_install(Updates& updates, const std::string& today, const std::stop_token& stop) {
    // Set once before the loop, so the 60 s cover the whole wait and not a single poll.
    const auto deadline = updates.clock().deadline_in(kDownloadWait);
    for (;;) {
        const auto [state, error, version] = updates.with_slot([](const Slot& slot) {
            return std::tuple{slot.status.state, slot.status.error, slot.status.version};
        });
        switch (state) {
            case UpdateState::Preparing:
                if (deadline.passed()) {
                    return "it's taking long to download; that goes on in the background";
                }
                if (updates.app().quitting.load() || !pause_for(kDownloadPoll, stop)) return "the app is quitting";
                continue;
            // Other work has already begun installing, so there is nothing to give up and the
            // gate's flag must stay set.
            case UpdateState::Downloading:
            case UpdateState::Installing:
                return std::nullopt;
            case UpdateState::Available:
                return error.value_or("it didn't download");
            case UpdateState::Ready: {
                // Marked again because the version in the slot can differ from the one marked at
                // start, and marked before the install so that a failing one still counts as
                // today's try.
                record_try(updates, version.value_or(""), today);
                // Both conditions were tested before the task started, but the check and download
                // may have taken long enough for them to change.
                if (updates.instance_open()) return "the game is in a raid or boss instance";
                if (state::read_settings(updates.app()).install_updates == state::InstallUpdates::Ask) {
                    return "Install updates was set to Ask me meanwhile";
                }
                auto installing = install_now(updates);
                if (!installing) return installing.error().message;
                return std::nullopt;
            }
            default:
                return error.value_or("it isn't on offer any more");
        }
    }
}

}  // namespace

bool has_minimized_arg(const std::vector<std::string>& args) {
    // The size test keeps begin() + 1 within range for an empty list.
    return args.size() > 1 && std::find(args.begin() + 1, args.end(), "--minimized") != args.end();
}

ArgKind minimized_arg_kind(const std::vector<std::string>& args) {
    // "--headless" is how the program runs, not what it was started for.
    std::vector<std::string_view> rest;
    // Starts at 1 to leave out the program's path. The path followed by "--headless" and
    // "--minimized" gives Minimized; a repeated "--minimized" leaves two entries and gives Other.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] != "--headless") rest.push_back(args[i]);
    }
    if (args.empty()) return ArgKind::Other;
    if (rest.empty()) return ArgKind::None;
    return rest.size() == 1 && rest[0] == "--minimized" ? ArgKind::Minimized : ArgKind::Other;
}

std::string local_date(std::int64_t unix_ms) {
    const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // The text takes 10 characters and a terminator for a four-digit year, so 16 bytes hold it.
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
    return buf;
}

void pending_at_start(Updates& updates) {
    const auto settings = state::read_settings(updates.app());
    if (!settings.pending_update || updates.program().portable || platform::env_value(platform::EnvVar::data_folder)) {
        return;
    }
    const auto& pending = *settings.pending_update;
    // Forgetting comes before postponing, so a version that is already installed or was skipped is
    // dropped even on a day when it was tried.
    if (auto forget = forgotten_because(settings)) return forget_pending(updates, pending, *forget);
    const auto today = local_date(updates.now_ms());
    if (auto later = postponed_because(updates, settings, today)) {
        log(
            fmt::format("Version {} waits to be installed, but not at this start ({}): it installs when the app quits, "
                        "or at a later start",
                        pending, *later));
        return;
    }
    const bool minimized = has_minimized_arg(updates.program().args);
    log(
        fmt::format("Version {} waits to be installed (the app wasn't quit since it was downloaded): installing it "
                    "now; it starts {}",
                    pending, minimized ? "in the tray, as this start did" : "with its viewer"));
    // Written before the task runs, so an attempt cut short by the process ending isn't repeated
    // at the next start of the same day.
    record_try(updates, pending, today);
    updates.started_minimized = minimized;
    updates.gate().set_installing(true);
    // `pending` refers into this function's local settings, so the task takes copies of the texts.
    // `updates` is held by reference, which works because stopping Updates waits for its tasks.
    updates.start_task("update-start", [&updates, pending, today](std::stop_token stop) {
        install_pending_at_start(updates, pending, today, stop);
    });
}

void install_pending_at_start(Updates& updates, const std::string& version, const std::string& today,
                              std::stop_token stop) {
    const auto offered = check_offer(updates, version, stop);
    // With an offer this is an empty text, which wait_and_install's result replaces; none then
    // means that an install began, and give_up isn't called.
    std::optional<std::string> reason = offered.reason;
    if (offered.version) reason = wait_and_install(updates, today, stop);
    if (reason) give_up(updates, version, *reason);
}

}  // namespace tickreel::update
