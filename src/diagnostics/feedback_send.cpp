/*
 * Checks a feedback form, posts it to the site on a background thread and turns the answer into an
 * id or a failure the viewer can show. check_form makes a SendJob that holds its own copy of
 * everything, so the send doesn't depend on the form or the screenshot slots afterwards. The
 * caller takes the single sending claim with claim_sending before start_send, and the claim is
 * given back when the send ends. After a post, settle either deletes the stored draft or saves the
 * job as one, so that it can be sent again.
 */
#include "diagnostics/feedback_send.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/text.h"
#include "diagnostics/crash_record.h"
#include "diagnostics/site_post.h"
#include "state/core/log.h"

namespace tickreel::feedback {

namespace {

using namespace std::chrono_literals;

// Budgets for the diagnostics report in feedback_body: the first try, and the mark below which no
// further try is made.
constexpr std::size_t kFirstReportBudget = 49'152;
constexpr std::size_t kReportFloor = 1'024;
constexpr std::string_view kKept = "Your feedback is kept";

// Unicode general category Cf: invisible characters that don't make a text say anything.
constexpr std::array<std::pair<char32_t, char32_t>, 21> kFormatCharacters{{
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
}};

bool is_format_character(char32_t c) {
    return std::ranges::any_of(kFormatCharacters, [c](const auto& r) { return c >= r.first && c <= r.second; });
}

// True at the first character that is neither white space nor a format character, so a text of
// spaces and zero-width characters counts as empty. next_scalar moves i forward, which is why the
// loop has no step of its own.
bool says_something(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = text::next_scalar(text, i);
        if (!text::is_white_space(c) && !is_format_character(c)) return true;
    }
    return false;
}

// Counts as JavaScript's string length does: a character above U+FFFF, such as most emoji, is two
// units, an accented letter in one code point is one, however many UTF-8 bytes they take.
std::size_t utf16_units(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) units += text::next_scalar(text, i) > 0xFFFF ? 2 : 1;
    return units;
}

std::string unix_line_breaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        // Skips the second half of a CR LF pair, so it gives one break: "a\r\nb\rc" becomes
        // "a\nb\nc".
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

// Also looks for the Unicode line and paragraph separators, which are searched as whole UTF-8
// sequences because find_first_of would match their single bytes.
bool holds_line_break(std::string_view name) {
    return name.find_first_of("\r\n") != std::string_view::npos || name.find("\u2028") != std::string_view::npos ||
           name.find("\u2029") != std::string_view::npos;
}

std::expected<SendJob, Refusal> refuse(std::string sentence) {
    return std::unexpected(Refusal{400, std::move(sentence)});
}

// The site's "message", trimmed and ending in a full stop, question or exclamation mark.
std::optional<std::string> site_message(const nlohmann::json& answer) {
    if (!answer.is_object() || !answer.contains("message") || !answer["message"].is_string()) return std::nullopt;
    std::string text(text::trim(answer["message"].get<std::string>()));
    if (text.empty()) return std::nullopt;
    if (!text.ends_with('.') && !text.ends_with('!') && !text.ends_with('?')) text += '.';
    return text;
}

// Takes whole numbers from zero up; a negative number, a fraction or a number written as a string
// gives none.
std::optional<std::uint64_t> body_retry_after(const nlohmann::json& answer) {
    if (!answer.is_object() || !answer.contains("retryAfter")) return std::nullopt;
    const auto& value = answer["retryAfter"];
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
    return std::nullopt;
}

SendFailure failure(std::string code, std::string message) {
    return SendFailure{std::move(code), std::move(message), {}};
}

SendFailure offline(const Error& error) {
    std::string why = error_text(error);
    while (why.ends_with('.')) why.pop_back();
    return failure("offline", fmt::format("Couldn't reach the site: {}. {}: send it again later.", why, kKept));
}

}  // namespace

// Stops at the first rule that is broken and returns its sentence with status 400. A missing kind
// and an unknown one are refused alike.
std::expected<SendJob, Refusal> check_form(const SendForm& form, const Screenshots& shots) {
    SendJob job;
    const auto kind = form.kind ? kind_from_str(*form.kind) : std::nullopt;
    if (!kind) return refuse("Pick Bug, Idea or Other");
    job.kind = *kind;
    // Done before the length check, so a CR LF pair counts as one unit and not two.
    job.text = unix_line_breaks(form.text);
    if (!says_something(job.text)) return refuse("Write what it's about first");
    if (utf16_units(job.text) > kTextUnits)
        return refuse(fmt::format("The text is longer than {} characters", kTextUnits));
    // Trimmed before the checks, so the limit applies to what will be sent. An empty name is
    // allowed and is left out of the body.
    job.name = std::string(text::trim(form.name.value_or("")));
    if (holds_line_break(job.name)) return refuse("The name must be one line");
    if (utf16_units(job.name) > kNameUnits)
        return refuse(fmt::format("The name is longer than {} characters", kNameUnits));
    // An empty token means no screenshot. A token that no longer matches is refused, so the user
    // learns of it instead of sending a form without its picture.
    if (form.screenshot && !form.screenshot->empty()) {
        job.screenshot = shots.find(*form.screenshot);
        if (!job.screenshot) {
            return refuse("The screenshot isn't there any more: open Feedback again, or untick Include screenshot");
        }
    }
    job.diagnostics = form.diagnostics;
    return job;
}

std::string feedback_body(const SendJob& job, const std::optional<std::string>& report) {
    nlohmann::json body = {{"app", TICKREEL_VERSION}, {"kind", to_value(job.kind)}, {"text", job.text}};
    if (!job.name.empty()) body["name"] = job.name;
    std::string text;
    // JSON escaping can make the report longer than its budget, so the whole body is measured and
    // the budget cut by a quarter each time: 49'152, 36'864, 27'648 and so on. The first budget
    // under 1'024 is the last try, and its body is taken whatever its size. Without a report the
    // first pass ends the loop.
    for (std::size_t budget = kFirstReportBudget;; budget = budget * 3 / 4) {
        if (report) body["diagnostics"] = crashreport::shorten_report(*report, budget);
        // Invalid UTF-8 is written as the replacement character; the default handler would throw.
        text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (!report || text.size() <= kPostLimit || budget < kReportFloor) break;
    }
    if (!job.screenshot) return text;
    // Added after the loop, so the picture's size doesn't shorten the report.
    body["screenshot"] = to_base64(*job.screenshot->jpeg);
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Reads only the form in seconds: "30" and "+30" give 30, a date gives none.
std::optional<std::uint64_t> retry_after_seconds(std::string_view header) {
    // Where char is signed, bytes from 0x80 up are negative and fall under c < 0x20; where it is
    // unsigned, c > 0x7E catches them.
    if (std::ranges::any_of(header, [](char c) { return c != '\t' && (c < 0x20 || c > 0x7E); })) return std::nullopt;
    std::string_view digits = text::trim(header);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t seconds = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    // A number too large for 64 bits ends here as none, not as a wrapped value.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return seconds;
}

SendResult judge_answer(long status, const std::optional<std::string>& retry_after, std::string_view body) {
    // Parsing without exceptions: a body that isn't JSON becomes a discarded value, for which
    // is_object is false, so the checks below treat it like an answer without fields.
    const auto answer = nlohmann::json::parse(body, nullptr, false);
    const auto message = site_message(answer);
    switch (status) {
        case 200:
        case 201:
            // Success needs an id that isn't empty; a 200 or 201 without one is reported as a
            // failure.
            if (answer.is_object() && answer.contains("id") && answer["id"].is_string() &&
                !answer["id"].get<std::string>().empty())
                return answer["id"].get<std::string>();
            return std::unexpected(failure(
                "server", fmt::format("The site's answer had no feedback number; try again later. {}.", kKept)));
        case 400:
        case 413:
        case 415: {
            const std::string reason = message.value_or(fmt::format("The site refused the feedback ({}).", status));
            return std::unexpected(
                failure("refused", fmt::format("{} {}: change it and send it again.", reason, kKept)));
        }
        case 404:
        case 405:
            return std::unexpected(failure(
                "not_yet",
                fmt::format("The site doesn't take feedback yet. {}: send it again once the site is updated.", kKept)));
        case 429: {
            SendFailure limited =
                failure("limited",
                        fmt::format("{} {}.", message.value_or("The site takes only a few at a time; try again later."),
                                    kKept));
            // The header wins; the body's retryAfter is used when the header is missing or can't
            // be read as seconds.
            limited.retry_after = retry_after ? retry_after_seconds(*retry_after) : std::nullopt;
            if (!limited.retry_after) limited.retry_after = body_retry_after(answer);
            return std::unexpected(limited);
        }
        case 507:
            return std::unexpected(failure(
                "full",
                fmt::format("The site has too much feedback waiting to be read. {}: try again in a few days.", kKept)));
        default:
            // Only a 503 whose error is "disabled" means switched off; other 503 answers get the
            // general sentence below.
            if (status == 503 && answer.is_object() && answer.contains("error") && answer["error"] == "disabled") {
                return std::unexpected(
                    failure("off", fmt::format("Feedback is switched off on the site right now. {}.", kKept)));
            }
            return std::unexpected(
                failure("server", fmt::format("The site answered {}; try again later. {}.", status, kKept)));
    }
}

Feedback::Feedback(std::shared_ptr<state::AppState> state, diagnostics::ReportSources sources, const Clock& clock)
    : state_(std::move(state)), sources_(std::move(sources)), clock_(clock) {}

Feedback::~Feedback() = default;

// exchange returns the former value, so of several callers at once just one gets true. start_send
// doesn't check the claim itself.
bool Feedback::claim_sending() { return !sending_.exchange(true); }

std::future<Result<SendResult>> Feedback::start_send(SendJob job, std::string origin) {
    auto release = [this] { sending_.store(false); };
    return diagnostics::run_on_send_thread(
        threads_, "feedback",
        [this, release, job = std::move(job), origin = std::move(origin)] {
            // The claim ends with the send, however it ends.
            struct Claim {
                std::function<void()> release;
                ~Claim() { release(); }
            } claim{release};
            // send_feedback has also settled the draft when it returns, so the next send can't
            // start while this one is still saving or deleting the files.
            return send_feedback(job, origin);
        },
        release);
}

SendResult Feedback::send_feedback(const SendJob& job, const std::string& origin) {
    std::optional<std::string> report;
    if (job.diagnostics) {
        // If gathering the report breaks, the send ends here with the guard's message and nothing
        // is posted.
        if (auto broke = panic::run_guarded([&] { report = sources_.diagnostics(); })) {
            return std::unexpected(failure("server", *broke));
        }
    }
    SendResult result = post(job, origin, report);
    settle(job, result);
    return result;
}

SendResult Feedback::post(const SendJob& job, const std::string& origin, const std::optional<std::string>& report) {
    auto answer = diagnostics::post_json_to_site(*state_, origin + "/api/feedback", feedback_body(job, report), 30s,
                                                 &threads_.quitting());
    if (!answer) return std::unexpected(offline(answer.error()));
    // A cut-off answer isn't judged even if its status was a success, because the id may be
    // missing from it; it counts as not reached.
    if (!answer->body_whole) return std::unexpected(offline(Error("the answer broke off")));
    return judge_answer(answer->head.status, answer->head.header("Retry-After"), answer->body);
}

// Runs on the send thread after each post. Success removes the stored draft and both pictures in
// memory; a failure writes the job back as the draft, replacing the one before.
void Feedback::settle(const SendJob& job, const SendResult& result) {
    if (result) {
        clear_draft(state_->data_dir, shots_);
        shots_.clear_latest();
        state::write_log_line(fmt::format("Feedback sent (id {})", *result));
        return;
    }
    Draft draft;
    draft.kind = job.kind;
    draft.text = job.text;
    draft.name = job.name;
    draft.diagnostics = job.diagnostics;
    // Has to agree with the shot given to save_draft: form_answer reads the picture file only when
    // this is set.
    draft.screenshot = job.screenshot.has_value();
    // Stored with the draft, so the form can show why the send failed when it is opened again.
    draft.error = result.error().message;
    draft.saved_ms = clock_.wall_ms();
    if (auto saved = save_draft(state_->data_dir, draft, job.screenshot); !saved) {
        state::write_log_line(fmt::format("Couldn't send feedback ({}), nor keep it: {}", result.error().code,
                                          error_text(saved.error())));
    } else {
        state::write_log_line(fmt::format("Couldn't send feedback ({}); it's kept to send again", result.error().code));
    }
}

}  // namespace tickreel::feedback
