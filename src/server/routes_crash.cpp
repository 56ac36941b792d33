/*
 * Covers a pending crash from question to answer. One route says whether to ask the user, one
 * builds the report text for them to read, and one takes their choice, which declines the crash or
 * sends it. The pending crash is read from the data folder on each request rather than kept in
 * memory here, and the choice can also be stored as the lasting setting.
 */
#include "server/routes_crash.h"

#include <array>

#include "diagnostics/crash_answer.h"
#include "diagnostics/crash_markers.h"
#include "diagnostics/crash_record.h"
#include "server/answer.h"
#include "server/json_body.h"
#include "state/app_state.h"

namespace tickreel::server {

namespace {

void get_crash(const state::AppState& state, httplib::Response& response) {
    const auto settings = state::read_settings(state);
    const auto pending = crashreport::read_pending_crash(state.data_dir);
    // Asking needs all three: a crash that waits, a setting still on Ask, and a site to send to.
    // The crash's summary is answered even when `ask` is false.
    const bool ask = pending && settings.crash_reports == state::CrashReports::Ask && crashreport::has_report_site();
    answer_json(response, {{"ask", ask},
                           {"crash", pending ? crashreport::crash_summary(*pending) : nlohmann::json(nullptr)},
                           {"crashReports", state::to_value(settings.crash_reports)}});
}

void get_report(const CrashRouteParts& parts, httplib::Response& response) {
    if (!parts.sender) return answer_text(response, 404, "There's no crash to report");
    auto report = parts.jobs->run([sender = parts.sender] { return sender->build(); });
    // The outer result fails when the job did; an empty inner one means there was no report to
    // build, answered like a missing sender.
    if (!report) return answer_job_failure(response, report.error());
    if (!*report) return answer_text(response, 404, "There's no crash to report");
    answer_json(response, {{"text", (*report)->text}});
}

struct AnswerBody {
    bool send = false;
    bool remember = false;
};

// `send` must be given, so a body that leaves it out is refused rather than read as a decline;
// `remember` may be left out and then stays false.
constexpr std::tuple kAnswerFields{json_text::Field{"send", &AnswerBody::send, json_text::required},
                                   json_text::Field{"remember", &AnswerBody::remember}};

void post_answer(const Call& call, const CrashRouteParts& parts, httplib::Response& response) {
    AnswerBody body;
    if (auto refusal = read_json_body(call, "AnswerRequest", body, kAnswerFields)) {
        return answer_refusal(response, *refusal);
    }
    const bool send_now = body.send;
    const bool remember = body.remember;
    auto& state = *parts.state;
    // Stored before the setting is read below, so the answer carries the new value. It applies to
    // both choices, and a send that fails later doesn't undo it.
    if (remember) crashreport::remember_choice(state, send_now);
    const auto setting = state::to_value(state::read_settings(state).crash_reports);
    // Declining needs no sender, so it comes before the sender check and works where sending isn't
    // built.
    if (!send_now) {
        crashreport::decline_pending(state);
        return answer_json(response, {{"crashReports", setting}, {"sent", false}});
    }
    if (!parts.sender) return answer_text(response, 503, "Sending crash reports isn't available in this build");
    // The send runs on a thread of its own: it finishes even when the viewer stops waiting.
    auto outcome = parts.sender->start_send(false).get();
    // Three outcomes follow: the job failed, the send failed with its own sentence, or the send
    // gave an id.
    if (!outcome) return answer_job_failure(response, outcome.error());
    if (!*outcome) {
        // Read again after the failed send, so the sentence rests on what still waits in the data
        // folder now.
        const bool pending = crashreport::read_pending_crash(state.data_dir).has_value();
        return answer_text(response, 502, failed_send_sentence(outcome->error(), pending));
    }
    answer_json(response, {{"crashReports", setting}, {"id", **outcome}, {"sent", true}});
}

}  // namespace

void add_crash_routes(RouteTable& table, CrashRouteParts parts) {
    table.get("/api/crash",
              [state = parts.state](const Call&, httplib::Response& response) { get_crash(*state, response); });
    table.get("/api/crash/report", [parts](const Call&, httplib::Response& response) { get_report(parts, response); });
    table.post("/api/crash/answer",
               [parts](const Call& call, httplib::Response& response) { post_answer(call, parts, response); });
}

// Trims the full stops at the end and adds one: "No connection..." becomes "No connection.", and a
// message without a stop gains one. An empty message gives just ".".
std::string failed_send_sentence(const crashreport::SendFailure& failure, bool still_pending) {
    std::string_view message = failure.message;
    while (message.ends_with('.')) message.remove_suffix(1);
    std::string sentence = std::string(message) + ".";
    // Both are needed: a failure worth retrying is not asked about again once no crash waits.
    if (failure.retry && still_pending) sentence += " It's asked about again at the next start.";
    return sentence;
}

}  // namespace tickreel::server
