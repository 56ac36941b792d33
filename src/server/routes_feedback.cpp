/*
 * Runs the feedback form from opening it to sending it. A capture takes the page's picture,
 * shrinks it and stores it as the latest screenshot. The page can then load that picture by its
 * id, and a send is checked against the same store. Sending claims a single slot first, so a
 * second send is refused while one runs. Discarding clears the draft and is given the same
 * screenshot store.
 */
#include "server/routes_feedback.h"

#include <array>

#include <fmt/format.h>

#include "base/clock.h"
#include "net/httpclient.h"
#include "server/answer.h"
#include "server/json_body.h"
#include "state/core/log.h"

namespace tickreel::server {

namespace {

constexpr std::string_view kSendShape = R"(Expected { "kind", "text", "name", "diagnostics", "screenshot" })";
constexpr std::string_view kCaptureShape = R"(Expected { "width", "height", "dpr" })";
using feedback::CaptureRequest;
using feedback::SendForm;
using json_text::Field;

// No member is required here: one left out keeps the default of SendForm, and check_form judges
// the result.
constexpr std::tuple kSendFields{Field{"kind", &SendForm::kind}, Field{"text", &SendForm::text},
                                 Field{"name", &SendForm::name}, Field{"diagnostics", &SendForm::diagnostics},
                                 Field{"screenshot", &SendForm::screenshot}};
// A page size must be given, but `dpr` may be left out and keeps its default.
constexpr std::tuple kCaptureFields{Field{"width", &CaptureRequest::width, json_text::required},
                                    Field{"height", &CaptureRequest::height, json_text::required},
                                    Field{"dpr", &CaptureRequest::dpr}};

std::optional<SendForm> read_send_form(const Call& call) {
    SendForm form;
    // read_json_body gives a refusal on failure, so a value here means the body was bad. The
    // detail is dropped, since the caller answers with the expected shape.
    if (read_json_body(call, "SendRequest", form, kSendFields)) return std::nullopt;
    return form;
}

std::optional<CaptureRequest> read_capture_request(const Call& call) {
    CaptureRequest request;
    if (read_json_body(call, "CaptureRequest", request, kCaptureFields)) return std::nullopt;
    return request;
}

void get_form(const FeedbackParts& parts, httplib::Response& response) {
    // The same test that makes a send answer 503, so the form can tell beforehand that sending
    // won't work.
    const bool available = httpclient::site_origin().has_value();
    answer_json(response, feedback::form_answer(parts.feedback->data_dir(), parts.feedback->screenshots(), available));
}

void discard(const FeedbackParts& parts, httplib::Response& response) {
    feedback::clear_draft(parts.feedback->data_dir(), parts.feedback->screenshots());
    answer_empty(response, 204);
}

void serve_picture(const FeedbackParts& parts, std::string_view file, httplib::Response& response) {
    constexpr std::string_view kJpg = ".jpg";
    if (!file.ends_with(kJpg)) return answer_empty(response, 404);
    // The name without its ending is the screenshot's id: "abc.jpg" looks up "abc".
    const auto shot = parts.feedback->screenshots().find(file.substr(0, file.size() - kJpg.size()));
    if (!shot) return answer_empty(response, 404);
    response.status = 200;
    response.set_header("Cache-Control", "no-store");
    response.set_content(*shot->jpeg, "image/jpeg");
}

// `kept` is a fixed true. `retryAfter` is left out, not null, when the failure names no wait, so
// the page must test whether it is there.
nlohmann::json failure_json(const feedback::SendFailure& failure) {
    nlohmann::json out = {{"code", failure.code}, {"kept", true}, {"message", failure.message}};
    if (failure.retry_after) out["retryAfter"] = *failure.retry_after;
    return out;
}

void send(const Call& call, const FeedbackParts& parts, httplib::Response& response) {
    const auto form = read_send_form(call);
    if (!form) return answer_text(response, 400, kSendShape);
    auto job = feedback::check_form(*form, parts.feedback->screenshots());
    if (!job) return answer_text(response, job.error().status, job.error().sentence);
    auto origin = httpclient::site_origin();
    if (!origin) return answer_text(response, 503, "Feedback isn't available in this build");
    // Claimed after every check that can refuse, so a bad form or a build without a site never
    // holds the slot. Keep new early returns above this line.
    if (!parts.feedback->claim_sending()) return answer_text(response, 409, "Your feedback is being sent already");
    // Waits for the send to end, because the answer carries its id or its failure.
    const auto outcome = parts.feedback->start_send(std::move(*job), std::move(*origin)).get();
    if (!outcome) return answer_job_failure(response, outcome.error());
    if (!*outcome) return answer_json(response, failure_json(outcome->error()), 502);
    answer_json(response, {{"id", **outcome}});
}

Result<std::string> take_screenshot(const FeedbackParts& parts, const feedback::CaptureRequest& request) {
    // The callback may be empty, and calling an empty std::function throws.
    if (!parts.snapshot) return fail("the app has no window yet");
    // One deadline for the page's picture and every smaller copy made of it.
    const auto deadline = parts.feedback->clock().deadline_in(std::chrono::milliseconds(feedback::kCaptureTimeMs));
    // Gets what is left of the deadline; a picture that uses two thirds of it leaves one third for
    // shrinking.
    auto take = parts.snapshot(deadline.left());
    if (!take) return fail(take.error());
    return feedback::shrink_to_fit(request, *take, deadline);
}

void capture(const Call& call, const FeedbackParts& parts, httplib::Response& response) {
    const auto request = read_capture_request(call);
    if (!request) return answer_text(response, 400, kCaptureShape);
    // Settled before a job is started, so an impossible size costs no picture.
    if (!feedback::page_size_ok(*request)) return answer_text(response, 400, "That isn't the page's size");
    auto jpeg = parts.jobs->run([&] { return take_screenshot(parts, *request); });
    if (!jpeg) return answer_job_failure(response, jpeg.error());
    std::optional<feedback::Screenshot> shot;
    // This can come back empty even though a picture was taken, when the bytes aren't a JPEG.
    if (*jpeg) shot = feedback::make_screenshot(std::move(**jpeg));
    if (!shot) {
        // Moving the bytes out leaves `*jpeg` still holding a value, so it can tell a picture that
        // was no JPEG from one that was never taken.
        const std::string why = *jpeg ? "the picture isn't a JPEG" : error_text(jpeg->error());
        state::write_log_line(fmt::format("No screenshot for the feedback: {}", why));
        return answer_text(response, 503, fmt::format("Couldn't take a screenshot: {}", why));
    }
    // Stored before the answer goes out, so the picture can be loaded as soon as the page learns
    // its id.
    parts.feedback->screenshots().set_latest(*shot);
    answer_json(response, feedback::screenshot_json(*shot));
}

}  // namespace

void add_feedback_routes(RouteTable& table, FeedbackParts parts) {
    table.get("/api/feedback", [parts](const Call&, httplib::Response& response) { get_form(parts, response); });
    table.post("/api/feedback/discard",
               [parts](const Call&, httplib::Response& response) { discard(parts, response); });
    table.get("/media/feedback/{file}", [parts](const Call& call, httplib::Response& response) {
        serve_picture(parts, call.param("file"), response);
    });
    table.post("/api/feedback/send",
               [parts](const Call& call, httplib::Response& response) { send(call, parts, response); });
    table.post("/api/feedback/capture",
               [parts](const Call& call, httplib::Response& response) { capture(call, parts, response); });
}

}  // namespace tickreel::server
