/*
 * Carries out the two answers to the crash dialog: one stores the choice as a setting, the other
 * deletes the waiting report, and both log the outcome.
 */
#include "diagnostics/crash_answer.h"

#include <array>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "diagnostics/crash_record.h"
#include "state/settings/config_file.h"
#include "state/core/log.h"

namespace tickreel::crashreport {

// Changes the setting only; the pending report is neither sent nor deleted here, whichever way
// `send` goes.
void remember_choice(state::AppState& state, bool send) {
    constexpr std::array<std::string_view, 1> keys{"crashReports"};
    const auto choice = send ? state::CrashReports::Always : state::CrashReports::Never;
    auto stored = state::store_settings(
        state, [&](state::Config& c) { c.crash_reports = choice; }, keys, state::OnFailure::KeepNew,
        state::WriteWhen::Always);
    if (!stored) {
        state::write_log_line(fmt::format("Couldn't save the crash reports setting: {}", error_text(stored.error())));
    } else {
        state::write_log_line(fmt::format("Crash reports: {} from now on", send ? "always sent" : "never sent"));
    }
}

void decline_pending(const state::AppState& state) {
    // The crashReports setting isn't touched, so declining one report doesn't decide about later
    // ones.
    remove_pending_crash(state.data_dir);
    state::write_log_line("The crash report wasn't sent (Don't send in the viewer)");
}

}  // namespace tickreel::crashreport
