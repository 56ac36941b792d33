// Sending the pending crash report to the maker's site, from the viewer's Send or 20 s after a start
// whose setting says "always", and settling from the site's answer whether the report stays for later.
#pragma once

#include <atomic>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "diagnostics/crash_report.h"
#include "diagnostics/report_sources.h"
#include "diagnostics/site_post.h"
#include "state/app_state.h"

namespace tickreel::crashreport {

// Why the report wasn't sent; with `retry` it stays in crash-pending.json for the next start.
struct SendFailure {
    std::string message;
    bool retry = true;
};

// The report number as the site gave it, or the failure.
using SendResult = std::expected<std::string, SendFailure>;

// What the site's answer makes of the send.
SendResult judge_answer(long status, std::string_view body);

// The reason an automatic send stops when the setting changed since the start; nothing for "always".
std::optional<SendFailure> recheck_consent(state::CrashReports setting);

inline constexpr std::int64_t kSendAtStartDelayMs = 20'000;

class ReportSender {
public:
    ReportSender(std::shared_ptr<state::AppState> state, diagnostics::ReportSources sources,
                 const Clock& clock);
    ReportSender(const ReportSender&) = delete;
    ReportSender& operator=(const ReportSender&) = delete;

    std::optional<CrashReport> build() const { return build_crash_report(sources_); }

    // The whole job on the calling thread: at most one runs at a time in the process; it writes one log
    // line and deletes crash-pending.json unless the report is to be tried again.
    SendResult send_crash_report(bool automatic);

    // Runs the job on a thread of its own, which finishes even when nobody waits for it any more. The
    // future gives the outcome, or a failure when the job itself broke down.
    std::future<Result<SendResult>> start_send(bool automatic);

    // Waits 20 s by the clock, then sends as an automatic send.
    void send_at_start();

    const state::AppState& state() const { return *state_; }

private:
    SendResult run_job(bool automatic);
    SendResult post_report(std::string body);

    std::shared_ptr<state::AppState> state_;
    diagnostics::ReportSources sources_;
    const Clock& clock_;
    std::atomic<bool> sending_{false};
    // Last: its threads end (their transfers abandoned) before what they use goes.
    diagnostics::SendThreads threads_;
};

}  // namespace tickreel::crashreport
