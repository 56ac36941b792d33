/*
 * Hands out the diagnostics report and puts text on the clipboard. The report comes from one
 * callback and goes three ways: whole, shortened for feedback, or into a file at a checked path.
 * Building, saving and copying run on the job pool, while bodies and paths are checked before a
 * job starts. Results therefore have two layers, the job's own failure and then that of the work.
 */
#include "server/routes_diagnostics.h"

#include <array>

#include "base/text.h"
#include "diagnostics/crash_record.h"
#include "diagnostics/report_copy.h"
#include "server/answer.h"
#include "server/json_body.h"

namespace tickreel::server {

namespace {

// What a feedback message starts with for its diagnostics.
constexpr std::size_t kFeedbackReportBytes = 49'152;
// Counted in characters, not bytes: 400,000 characters of three bytes each are 1.2 million bytes
// and still pass.
constexpr std::size_t kClipboardChars = 1'000'000;
// A million characters of up to four bytes each, or six as JSON escapes.
constexpr std::size_t kClipboardBodyLimit = 16u << 20;
constexpr std::string_view kNotClipboardBody = R"(Expected { "text": <text> })";

// A `limit` of 0 means the whole report; another value is the size in bytes that shorten_report is
// given.
void answer_report(const DiagnosticsParts& parts, httplib::Response& response, std::size_t limit) {
    // The job borrows `parts` by reference, so it must not outlive this call.
    auto text = parts.jobs->run([&parts, limit] {
        std::string report = parts.report();
        return limit ? crashreport::shorten_report(report, limit) : report;
    });
    if (!text) return answer_job_failure(response, text.error());
    answer_json(response, {{"text", std::move(*text)}});
}

// A body of one text member, given once, as the record `record` declares it.
std::optional<Refusal> read_one_text(const Call& call, std::string_view record, const json::Field& field,
                                     std::string& value) {
    const std::array<json::Field, 1> fields{field};
    // The reader's callback runs per member found, so the flag is what turns a second one into an
    // error instead of letting it overwrite the first.
    bool seen = false;
    return read_json_body(call, {record, fields}, [&](json::Reader& r, std::size_t) -> Status {
        if (seen) return fail("duplicate field `" + std::string(field.name) + "`");
        seen = true;
        return json::assign(r.read_string(), value);
    });
}

void save_route(const DiagnosticsParts& parts, const Call& call, httplib::Response& response) {
    std::string given;
    if (auto refusal = read_one_text(call, "SaveRequest", {"path", true}, given))
        return answer_refusal(response, *refusal);
    // Checked before the job, so a path that can't be used is a 400 and no report is built for it.
    const auto path = diagnostics::checked_save_path(given);
    if (!path) return answer_text(response, 400, path.error());
    auto saved = parts.jobs->run([&parts, &path] { return diagnostics::save_report(*path, parts.report()); });
    if (!saved) return answer_job_failure(response, saved.error());
    if (!*saved) return answer_text(response, 500, saved->error());
    answer_json(response, {{"path", path->string()}});
}

void clipboard_route(const DiagnosticsParts& parts, const Call& call, httplib::Response& response) {
    std::string text;
    // A returned refusal means the body couldn't be read; its own wording is dropped for the one
    // sentence that shows the expected shape.
    if (read_one_text(call, "ClipboardBody", {"text", true}, text))
        return answer_text(response, 400, kNotClipboardBody);
    if (text::count_scalars(text) > kClipboardChars)
        return answer_text(response, 413, "That's too much text for the clipboard");
    auto copied = parts.jobs->run([&parts, &text] { return parts.copy(text); });
    if (!copied) return answer_job_failure(response, copied.error());
    if (!*copied) return answer_text(response, 500, error_text(copied->error()));
    // Success has nothing to tell, so it is a bare 204 with no body.
    response.status = 204;
}

}  // namespace

void add_diagnostics_routes(RouteTable& table, DiagnosticsParts parts) {
    table.get("/api/diagnostics",
              [parts](const Call&, httplib::Response& response) { answer_report(parts, response, 0); });
    table.get("/api/feedback/diagnostics", [parts](const Call&, httplib::Response& response) {
        answer_report(parts, response, kFeedbackReportBytes);
    });
    table.post("/api/diagnostics/save",
               [parts](const Call& call, httplib::Response& response) { save_route(parts, call, response); });
    // This route passes its own body limit. It bounds the bytes taken in, and the character count
    // in clipboard_route then applies to the decoded text.
    table.post("/api/clipboard",
               [parts](const Call& call, httplib::Response& response) { clipboard_route(parts, call, response); },
               {.body_limit = kClipboardBodyLimit});
}

}  // namespace tickreel::server
