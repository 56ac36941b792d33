/*
 * Talks to the share service over HTTP and turns its answers into limits, links gone or sentences
 * for the user. Requests go through ask_service, which gives back a status and a body of bounded
 * size, and keeps a refusal by the service apart from no answer. check_with_service builds on
 * that: it stores the limits it is told in ShareState and then reads back the ones in force. A
 * refusal is worded from the service's own message when it has one, else from the status.
 */
#include "share/service.h"

#include <fmt/format.h>

#include "base/text.h"
#include "share/install_id.h"
#include "state/core/log.h"

namespace tickreel::share {

namespace {

// Half an hour, taken when a limits answer gives no maxDurationSec.
constexpr double kDefaultSecs = 1800;
constexpr std::size_t kMessageChars = 300;
// 104857600 / 1048576 = 100, so a 413 to a delete request would speak of 100 MB; delete_link has
// no limits at hand to pass.
constexpr std::uint64_t kDeleteRefusalBytes = 104857600;

// The first `count` characters of `text`.
std::string cut_to_chars(std::string_view text, std::size_t count) {
    // `i` counts bytes and `n` characters, so the cut falls between characters: 300 two-byte
    // letters keep 600 bytes.
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < text.size(); ++n) text::next_scalar(text, i);
    return text::lossy_utf8(text.substr(0, i));
}

std::optional<std::string> service_message(std::string_view body) {
    // With exceptions off, bad JSON comes back as a discarded value, which isn't an object and so
    // falls out on the next line.
    const auto value = nlohmann::json::parse(body, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find("message");
    if (it == value.end() || !it->is_string()) return std::nullopt;
    const auto& message = it->get_ref<const std::string&>();
    // A message of nothing but white space would show the user a blank error, so the status's
    // sentence is used instead.
    if (text::trim(message).empty()) return std::nullopt;
    return cut_to_chars(message, kMessageChars);
}

bool is_success(long status) { return status >= 200 && status <= 299; }

std::optional<nlohmann::json> json_of(std::string_view body) {
    auto value = nlohmann::json::parse(body, nullptr, false);
    // This marks text that failed to parse; a body of plain `null` is valid JSON and is passed on.
    if (value.is_discarded()) return std::nullopt;
    return value;
}

Result<ServiceAnswer> send_check_request(const std::string& site, const std::string& install_id,
                                         std::optional<std::uint64_t> size, const std::atomic<bool>* cancel) {
    // A size of 5000 gives "?size=5000"; a size of 0 is still sent, as the test is on the optional
    // and not on its number.
    const auto query = size ? fmt::format("?size={}", *size) : std::string();
    auto request =
        httpclient::with_install_id(httpclient::get(fmt::format("{}/api/share/check{}", site, query)), install_id);
    return ask_service(request, service_client(cancel));
}

}  // namespace

std::expected<std::string, std::string> get_site_base() {
    auto site = httpclient::site_origin();
    if (!site) return std::unexpected("Sharing isn't available in this build of the app (it has no site to upload to)");
    return *site;
}

httpclient::ClientOptions service_client(const std::atomic<bool>* cancel) {
    httpclient::ClientOptions options;
    options.connect_timeout = std::chrono::seconds(15);
    options.read_timeout.reset();
    options.max_redirects = 10;
    options.ca_file = httpclient::site_ca_file();
    options.cancel = cancel;
    return options;
}

std::string word_unreachable(const Error& error) {
    return fmt::format("Couldn't reach the share server ({}). Check the internet connection and try again.",
                       error_text(error));
}

Result<ServiceAnswer> ask_service(const httpclient::Request& request, const httpclient::ClientOptions& options) {
    ServiceAnswer answer;
    bool too_long = false;
    // Kept outside the callbacks because `head` holds just an error once the body callback has
    // refused a chunk.
    std::optional<long> status;
    auto head = httpclient::send(
        request, options,
        [&](const httpclient::Head& h) -> Status {
            status = h.status;
            return {};
        },
        [&](std::string_view chunk) -> Status {
            // Checked before appending, so the body stays within 65536 bytes: with 65000 held, a
            // chunk of 536 fits and one of 537 ends the reading.
            if (answer.body.size() + chunk.size() > kAnswerCap) {
                too_long = true;
                return fail("the answer is too long");
            }
            answer.body.append(chunk);
            return {};
        });
    // Stopping an over-long body makes the send fail, but the status had come, so that still
    // counts as an answer. Other failures go to the caller.
    if (!head && !(too_long && status)) return std::unexpected(head.error());
    answer.status = head ? head->status : *status;
    // A cut-off body is dropped whole, so callers don't take half an answer for a complete one.
    if (too_long) answer.body.clear();
    return answer;
}

std::string word_service_refusal(long status, std::string_view body, std::uint64_t max_bytes) {
    if (auto message = service_message(body)) return *message;
    switch (status) {
        case 413:
            // Whole megabytes of 1048576 bytes, rounded down: 157286399 bytes read as 149 MB.
            return fmt::format("The video is too big to share (at most {} MB).", max_bytes / 1048576);
        case 429:
            return "Too many clips shared from here for now; try again later.";
        case 502:
        case 503:
        case 504:
            return "The share server isn't available right now. Please try again later.";
        default:
            return fmt::format("The share server answered {}. Please try again later.", status);
    }
}

std::optional<KeptLimits> parse_limits_answer(const nlohmann::json& answer) {
    if (!answer.is_object()) return std::nullopt;
    const auto bytes = answer.find("maxBytes");
    // A negative, fractional or quoted maxBytes makes the whole answer count as naming no limits.
    if (bytes == answer.end() || !bytes->is_number_unsigned()) return std::nullopt;
    KeptLimits limits{bytes->get<std::uint64_t>(), kDefaultSecs};
    // Missing and null both leave the 1800 s default, while a value of another type voids the
    // answer, maxBytes included.
    if (const auto secs = answer.find("maxDurationSec"); secs != answer.end() && !secs->is_null()) {
        if (!secs->is_number()) return std::nullopt;
        limits.max_secs = secs->get<double>();
    }
    if (!limits_in_range(limits)) return std::nullopt;
    return limits;
}

ShareCheck check_with_service(ShareState& share, const std::string& site, const std::string& install_id,
                              std::optional<std::uint64_t> size, const std::atomic<bool>* cancel) {
    const auto first = send_check_request(site, install_id, size, cancel);
    if (!first) return std::unexpected(word_unreachable(first.error()));
    const auto body = json_of(first->body);
    // Taken from the first answer alone, even when that answer's limits turn out invalid or the
    // second request supplies them.
    bool stated_duration = false;
    if (body && body->is_object()) {
        const auto secs = body->find("maxDurationSec");
        stated_duration = secs != body->end() && secs->is_number();
    }
    if (auto limits = body ? parse_limits_answer(*body) : std::nullopt) {
        share.keep_limits(site, *limits);
    } else if (first->status == 413 && size) {
        // The file was refused as too big without usable limits in the answer, so ask once more
        // without a size to learn them. A failure here is passed over: the first answer still
        // decides what is returned.
        const auto second = send_check_request(site, install_id, std::nullopt, cancel);
        const auto second_body = second ? json_of(second->body) : std::nullopt;
        if (auto again = second_body ? parse_limits_answer(*second_body) : std::nullopt)
            share.keep_limits(site, *again);
    }
    // Read after keep_limits, so the sentence for a 413 can name the limit just learnt.
    const auto in_force = share.get_share_limits();
    if (!is_success(first->status)) {
        return std::unexpected(word_service_refusal(first->status, first->body, in_force.max_bytes));
    }
    return CheckedLimits{in_force, stated_duration};
}

KeptLimits ask_limits(ShareState& share, state::AppState& state) {
    const auto site = get_site_base();
    // take_limits_ask comes last, so the turn to ask isn't used up when there is no site or
    // sharing is off.
    if (!site || !state::read_settings(state).share_enabled || !share.take_limits_ask()) {
        return share.get_share_limits();
    }
    // Without a size the service is asked for its limits alone. A failure is just logged, and the
    // caller gets the limits already in force.
    const auto checked = check_with_service(share, *site, get_or_make_install_id(state), std::nullopt);
    if (!checked) state::write_log_line(fmt::format("Asked the share server for its limits: {}", checked.error()));
    return share.get_share_limits();
}

std::optional<std::string> delete_link(const Link& link) {
    // The url must be the origin, "/c/" and this link's id; cutting that suffix off leaves the
    // origin to send the request to. A url ending in "/c/abc" fails for a link whose id is "abd".
    const auto suffix = "/c/" + link.id;
    if (!link.url.ends_with(suffix)) return "That link's address isn't one the app made";
    const auto origin = link.url.substr(0, link.url.size() - suffix.size());
    // The delete token travels in a header, so the request is made over https or not at all.
    if (!origin.starts_with("https://")) return "That link's address isn't one the app made";
    auto request = httpclient::get(fmt::format("{}/api/share/{}", origin, link.id));
    request.method = "DELETE";
    request = httpclient::with_header(std::move(request), "Authorization", "Bearer " + link.delete_token);
    auto options = service_client();
    // The bearer token goes to the link's own site and nowhere else.
    options.follow_redirects = false;
    const auto answer = ask_service(request, options);
    if (!answer) return word_unreachable(answer.error());
    // A 404 means the link is already gone, which is what was wanted.
    if (is_success(answer->status) || answer->status == 404) return std::nullopt;
    return word_service_refusal(answer->status, answer->body, kDeleteRefusalBytes);
}

}  // namespace tickreel::share
