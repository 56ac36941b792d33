/*
 * Sends the pending crash report and decides from the outcome whether it stays on disk. A viewer's
 * send and the delayed start-up send both end in send_crash_report, which lets one job through at
 * a time, runs it and settles the result. Every failure carries a retry flag, and that flag alone
 * decides between keeping and deleting the pending file. Automatic sends also read the setting
 * again as they go, since the user may change it after the start.
 */
#include "diagnostics/crash_send.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/named_thread.h"
#include "base/panic.h"
#include "base/text.h"
#include "diagnostics/crash_markers.h"
#include "state/core/log.h"

namespace tickreel::crashreport {

namespace {

using namespace std::chrono_literals;

// Clears the sending flag when the job ends by any path.
struct SendingClaim {
    std::atomic<bool>& flag;
    ~SendingClaim() { flag.store(false); }
};

std::optional<std::string> site_message(const nlohmann::json& answer) {
    // The order counts: operator[] on a const object needs the key to be there, so contains has to
    // come first. A body that isn't JSON fails the first test.
    if (!answer.is_object() || !answer.contains("message") || !answer["message"].is_string()) return std::nullopt;
    std::string trimmed(text::trim(answer["message"].get<std::string>()));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// The site's own words win over the built-in text; the retry choice stays with the caller.
SendFailure failure_or_site(const std::optional<std::string>& from_site, std::string table, bool retry) {
    return SendFailure{from_site.value_or(std::move(table)), retry};
}

// Called with the sending flag still held, so no second job can read the pending file while this
// one decides about it.
void settle(const std::filesystem::path& data_dir, const SendResult& result) {
    if (result) {
        remove_pending_crash(data_dir);
        state::write_log_line(fmt::format("Crash report sent (report {})", *result));
    } else if (result.error().retry) {
        state::write_log_line(fmt::format("Couldn't send the crash report: {}; it's tried again at the next start",
                                          result.error().message));
    } else {
        // A final failure deletes the report, or every later start would run into the same
        // refusal.
        remove_pending_crash(data_dir);
        state::write_log_line(fmt::format("The crash report wasn't sent, and won't be: {}", result.error().message));
    }
}

}  // namespace

SendResult judge_answer(long status, std::string_view body) {
    // With exceptions off, a bad body gives a discarded value that is no object, so the status
    // alone decides.
    const auto answer = nlohmann::json::parse(body, nullptr, false);
    const auto message = site_message(answer);
    switch (status) {
        case 400:
        case 413:
        case 415:
        case 422:
            // These statuses reject the report itself, so sending it again won't help. A 413 with
            // the message " too big " becomes "too big" without retry, while a 503 with an HTML
            // page falls to the default text and is retried.
            return std::unexpected(
                failure_or_site(message, fmt::format("The server refused the report ({})", status), false));
        case 429:
            return std::unexpected(
                failure_or_site(message, "The server takes only a few reports at a time; try again later", true));
        case 200:
        case 201:
            if (answer.is_object() && answer.contains("id") && answer["id"].is_string()) {
                return answer["id"].get<std::string>();
            }
            // Success without a string id can't be confirmed to the user, so the report is kept
            // and may be sent again.
            return std::unexpected(SendFailure{"The server's answer had no report number", true});
        default:
            return std::unexpected(
                failure_or_site(message, fmt::format("The server answered {}; try again later", status), true));
    }
}

std::optional<SendFailure> recheck_consent(state::CrashReports setting) {
    switch (setting) {
        case state::CrashReports::Ask:
            // Ask keeps the pending file so that the viewer has something to ask about; Never,
            // below, lets settle delete it.
            return SendFailure{"Send crash reports was changed to Ask me before it was sent, so the viewer asks", true};
        case state::CrashReports::Never:
            return SendFailure{"Send crash reports was changed to Never before it was sent", false};
        default:
            return std::nullopt;
    }
}

// The clock is held by reference and must outlive the sender and its threads.
ReportSender::ReportSender(std::shared_ptr<state::AppState> state, diagnostics::ReportSources sources,
                           const Clock& clock)
    : state_(std::move(state)), sources_(std::move(sources)), clock_(clock) {}

SendResult ReportSender::send_crash_report(bool automatic) {
    // The loser returns before a claim exists, so it can't clear the winner's flag, and it skips
    // settle, so the pending file is left to the running job.
    if (sending_.exchange(true)) return std::unexpected(SendFailure{"The report is being sent already", true});
    SendingClaim claim{sending_};
    SendResult result = run_job(automatic);
    settle(state_->data_dir, result);
    return result;
}

SendResult ReportSender::run_job(bool automatic) {
    if (!has_report_site())
        return std::unexpected(SendFailure{"Crash reports aren't available in this version of the app", true});
    auto consent = [&]() -> std::optional<SendFailure> {
        // A send the user asked for needs no check. The setting is read at each call, not
        // remembered.
        return automatic ? recheck_consent(state::read_settings(*state_).crash_reports) : std::nullopt;
    };
    if (auto refused = consent()) return std::unexpected(*refused);
    std::optional<CrashReport> report;
    // A breakdown while building comes back as text instead of ending the thread, and the report
    // is kept for another try.
    if (auto broke = panic::run_guarded([&] { report = build(); })) {
        return std::unexpected(SendFailure{fmt::format("Couldn't make the report: {}", *broke), true});
    }
    // A pending file that can't be parsed also ends here, and without retry settle removes it.
    if (!report) return std::unexpected(SendFailure{"There's no crash to report", false});
    // Asked again because building takes time in which the setting can change; this is the last
    // check before anything leaves the machine.
    if (auto refused = consent()) return std::unexpected(*refused);
    return post_report(std::move(report->body));
}

SendResult ReportSender::post_report(std::string body) {
    auto origin = httpclient::site_origin();
    if (!origin) return std::unexpected(SendFailure{"Crash reports aren't available in this version of the app", true});
    auto answer =
        diagnostics::post_json_to_site(*state_, *origin + "/api/crash", std::move(body), 60s, &threads_.quitting());
    if (!answer) {
        return std::unexpected(
            SendFailure{fmt::format("Couldn't reach the server: {}", error_text(answer.error())), true});
    }
    return judge_answer(answer->head.status, answer->body);
}

std::future<Result<SendResult>> ReportSender::start_send(bool automatic) {
    return diagnostics::run_on_send_thread(threads_, "crash-report",
                                           [this, automatic] { return send_crash_report(automatic); });
}

void ReportSender::send_at_start() {
    // Fixed before the thread starts, so a slow thread start doesn't lengthen the wait. The steady
    // clock ignores changes to the system time.
    const std::int64_t due = clock_.steady_ms() + kSendAtStartDelayMs;
    (void)threads_.start("crash-report", [this, due](std::stop_token stop) {
        while (clock_.steady_ms() < due) {
            // Short pauses let a quit end the wait early; nothing has been sent or settled then,
            // so the report stays for the next start.
            if (!pause_for(100ms, stop)) return;
        }
        send_crash_report(true);
    });
}

}  // namespace tickreel::crashreport
