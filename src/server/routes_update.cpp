/*
 * Lets the viewer check for an update, install it, skip a version, record that a notice was told
 * or hidden, or open the download page. The work is done by the updater object that all the
 * handlers share, and most of them answer with its status under "update". Only the check goes
 * through the job pool. Skip and notice read their bodies with the same function but measure the
 * version differently.
 */
#include "server/routes_update.h"

#include <fmt/format.h>

#include "base/text.h"
#include "json/reader.h"
#include "net/httpclient.h"
#include "platform/launcher.h"
#include "server/answer.h"
#include "server/json_body.h"
#include "state/core/log.h"
#include "update/check.h"
#include "update/install.h"
#include "update/notices.h"

namespace tickreel::server {

namespace {

using update::UpdateState;

constexpr std::string_view kSkipShape = R"(Expected { "version": "1.2.3" })";
constexpr std::string_view kNoticeShape = R"(Expected { "version": "1.2.3", "what": "told" | "hidden" })";

void answer_update(httplib::Response& response, const update::UpdateStatus& status, int code = 200) {
    answer_json(response, {{"update", status.to_value()}}, code);
}

// How a version's length is measured against the cap: 40 letters of two bytes each are 80 bytes,
// so they pass a cap of 64 counted in characters and fail it in bytes.
enum class VersionCap { bytes, characters };

// The body as a JSON object with a "version" text of 1 to 64 bytes (or characters) once trimmed; a key
// given twice refused.
std::optional<std::pair<nlohmann::json, std::string>> versioned_body(const Call& call, VersionCap cap) {
    if (!is_json_content_type(call.http.get_header_value("Content-Type"))) return std::nullopt;
    auto body = json::parse(call.body);
    if (!body || !body->is_object()) return std::nullopt;
    const auto version = body->find("version");
    if (version == body->end() || !version->is_string()) return std::nullopt;
    // The trimmed text is returned beside the object, whose own "version" stays untrimmed, so
    // callers should use the second of the pair.
    std::string trimmed(text::trim(version->get<std::string>()));
    const auto length = cap == VersionCap::bytes ? trimmed.size() : text::count_scalars(trimmed);
    if (trimmed.empty() || length > update::kVersionCap) return std::nullopt;
    return std::pair{std::move(*body), std::move(trimmed)};
}

// Checks now, and when the status names a version on offer, records its notice as told, since this
// answer already shows it to the viewer.
void check(update::Updates& updates, JobPool& jobs, httplib::Response& response) {
    auto checked = jobs.run([&updates] { return update::check_now(updates, true); });
    if (!checked) return answer_job_failure(response, checked.error());
    if (!*checked) return answer_text(response, 409, checked->error().message);
    const auto& status = **checked;
    const bool offered = status.state == UpdateState::Available || status.state == UpdateState::Preparing ||
                         status.state == UpdateState::Ready;
    // Recording the notice is a side step: if it fails, the check still succeeded and is answered
    // as such.
    if (status.version && offered) (void)update::note_notice(updates, *status.version, false);
    // The status is read again rather than reusing the checked one, so that it includes the notice
    // just recorded.
    answer_update(response, update::status(updates));
}

// Answers 202 with the status that install_now gives back, or 409 with its reason when it won't
// start.
void install(update::Updates& updates, httplib::Response& response) {
    auto installing = update::install_now(updates);
    if (!installing) return answer_text(response, 409, installing.error().message);
    answer_update(response, *installing, 202);
}

// Only a portable copy gets the page; any other is told to use its own updating. Not knowing the
// site's origin or failing to open the page is a 409 as well.
void open_download_page(const update::Updates& updates, httplib::Response& response) {
    if (!updates.program().portable) return answer_text(response, 409, "This copy updates itself: use Update now");
    auto origin = httpclient::site_origin();
    if (!origin) return answer_text(response, 409, origin.error().message);
    const auto page = *origin + "/#download";
    state::write_log_line("Opening the download page for a portable copy");
    if (auto opened = platform::open_with_desktop(page); !opened) {
        return answer_text(response, 409, fmt::format("Couldn't open {}: {}", page, error_text(opened.error())));
    }
    answer_empty(response, 204);
}

// A failure here is a 500, unlike the 409 of the other update actions.
void skip(update::Updates& updates, const Call& call, httplib::Response& response) {
    auto body = versioned_body(call, VersionCap::bytes);
    if (!body) return answer_text(response, 400, kSkipShape);
    auto skipped = update::skip_version(updates, body->second);
    if (!skipped) return answer_text(response, 500, error_text(skipped.error()));
    answer_update(response, *skipped);
}

void notice(update::Updates& updates, const Call& call, httplib::Response& response) {
    const auto body = versioned_body(call, VersionCap::characters);
    // An unread body and a missing "what" both become null, which equals neither word, so the one
    // test below refuses both. Past it the body is known to be there, and body->second may be
    // used.
    const auto what = body ? body->first.value("what", nlohmann::json()) : nlohmann::json();
    if (what != "told" && what != "hidden") return answer_text(response, 400, kNoticeShape);
    // The flag is true for "hidden" and false for "told", the same false that a check passes.
    auto noted = update::note_notice(updates, body->second, what == "hidden");
    if (!noted) return answer_text(response, 409, noted.error().message);
    answer_update(response, *noted);
}

}  // namespace

void add_update_routes(RouteTable& table, std::shared_ptr<update::Updates> updates, std::shared_ptr<JobPool> jobs) {
    table.post("/api/update/check",
               [updates, jobs](const Call&, httplib::Response& response) { check(*updates, *jobs, response); });
    table.post("/api/update/install",
               [updates](const Call&, httplib::Response& response) { install(*updates, response); });
    table.post("/api/update/download",
               [updates](const Call&, httplib::Response& response) { open_download_page(*updates, response); });
    table.post("/api/update/skip",
               [updates](const Call& call, httplib::Response& response) { skip(*updates, call, response); });
    table.post("/api/update/notice",
               [updates](const Call& call, httplib::Response& response) { notice(*updates, call, response); });
}

}  // namespace tickreel::server
