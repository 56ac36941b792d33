/*
 * Asks the share site about one share in three requests made one after the other: the video's
 * size, the replay data, then the size limit. Each goes through send_capped, which bounds the body
 * and turns a failed send into a sentence for the player. The first two can end the look-up; the
 * third falls back to a default limit. The replay data is checked in between, and what passes is
 * rewritten as a clean copy that the answer carries along with the limit for the later download.
 */
#include "import/lookup.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "import/read.h"
#include "json/reader.h"
#include "replaydata/clean_copy.h"
#include "replaydata/gzip.h"
#include "state/core/log.h"

namespace tickreel::import {

namespace {

constexpr std::string_view too_big_data = "The replay data is too big";
constexpr std::string_view expired = "This link has expired or was deleted.";

struct Answer {
    httpclient::Head head;
    std::string body;
};

// Why a send failed: the watch's cancel, else the site unreachable (a time-out included).
std::string describe_send_failure(const Error& error, const TransferWatch& watch, const CancelSignal& cancel) {
    // The cancel is tested first: it can be what made the send fail, and it mustn't be reported as
    // an unreachable site.
    if (cancel.cancelled()) return std::string(cancelled_text);
    if (watch.timed_out()) return describe_unreachable(Error("Operation timed out"));
    return describe_unreachable(error);
}

// The body cap of an answer, decided by its head; none: the body isn't used and is dropped.
using CapOf = std::function<std::optional<std::uint64_t>(const httpclient::Head&)>;

std::optional<std::uint64_t> no_body(const httpclient::Head&) { return std::nullopt; }

std::optional<std::uint64_t> limits_cap(const httpclient::Head&) { return largest_limits_answer; }

// A packed answer is held to the smaller cap for its packed bytes; replay_data_text tests the
// unpacked size afterwards. An answer that isn't a success gets no cap, so its body is dropped and
// only the status counts.
std::optional<std::uint64_t> replay_data_cap(const httpclient::Head& head) {
    if (!head.success()) return std::nullopt;
    return is_gzip(head.header("content-encoding")) ? largest_gzip_answer : largest_replay_data;
}

// One request of the look-up, its body read up to its cap (an announced longer one refused at once).
std::expected<Answer, std::string> send_capped(const httpclient::Request& request, const CapOf& cap_of,
                                               const Clock& clock, const CancelSignal& cancel) {
    // A new watch for each request gives each its own time limit rather than one for the whole
    // look-up.
    TransferWatch watch(clock, cancel, request_limit_ms);
    Answer answer;
    // Remembers that a callback stopped the transfer for size, since the failed send alone would
    // read as a network failure.
    bool over_cap = false;
    std::optional<std::uint64_t> cap;
    auto on_head = [&](const httpclient::Head& head) -> Status {
        answer.head = head;
        cap = cap_of(head);
        auto length = parse_content_length(head.header("content-length"));
        // A length equal to the cap passes. An absent or malformed length passes too, and on_chunk
        // then does the counting.
        if (cap && length && *length > *cap) {
            over_cap = true;
            return fail(std::string(too_big_data));
        }
        return {};
    };
    auto on_chunk = [&](std::string_view piece) -> Status {
        // Without a cap the pieces are accepted and thrown away, so an error page with a body
        // still ends as an answer with a status.
        if (!cap) return {};
        if (answer.body.size() + piece.size() > *cap) {
            over_cap = true;
            return fail(std::string(too_big_data));
        }
        answer.body.append(piece);
        return {};
    };
    auto sent = httpclient::send(request, share_site_options(watch), on_head, on_chunk);
    if (over_cap) return std::unexpected(std::string(too_big_data));
    if (!sent) return std::unexpected(describe_send_failure(sent.error(), watch, cancel));
    answer.head = *sent;
    return answer;
}

// Request 1: the video's size, when the site tells it.
std::expected<std::optional<std::uint64_t>, std::string> video_size(const LookupInputs& in, const Clock& clock,
                                                                    const CancelSignal& cancel) {
    auto request = httpclient::get(fmt::format("{}/c/{}.mp4", in.site_base, in.share_id));
    request.method = "HEAD";
    auto answer = send_capped(request, no_body, clock, cancel);
    if (!answer) return std::unexpected(std::move(answer.error()));
    const long status = answer->head.status;
    if (status == 404 || status == 410) return std::unexpected(std::string(expired));
    if (!answer->head.success()) return std::unexpected(describe_http_status(status));
    // A missing or unreadable length is a success with an empty size: the look-up goes on without
    // knowing how big the video is.
    return parse_content_length(answer->head.header("content-length"));
}

// Requests 2: the replay data as text, unpacked when the site packed it.
std::expected<std::string, std::string> replay_data_text(const LookupInputs& in, const Clock& clock,
                                                         const CancelSignal& cancel) {
    auto request = httpclient::with_header(
        httpclient::get(fmt::format("{}/api/share/{}/replay", in.site_base, in.share_id)), "Accept-Encoding", "gzip");
    auto answer = send_capped(request, replay_data_cap, clock, cancel);
    if (!answer) return std::unexpected(std::move(answer.error()));
    const long status = answer->head.status;
    if (status == 404 || status == 410)
        return std::unexpected(
            "This link has no replay data (it plays as a video only), so it can't be opened in Tickreel.");
    if (!answer->head.success()) return std::unexpected(describe_http_status(status));
    // The site may answer unpacked although gzip was asked for, so the answer's own header
    // decides.
    if (!is_gzip(answer->head.header("content-encoding"))) return std::move(answer->body);
    // The output bound is one byte past the limit, so a text of exactly largest_replay_data bytes
    // passes and a longer one can be told by the test below.
    auto unpacked = replaydata::gunzip(answer->body, largest_replay_data + 1);
    if (!unpacked) return std::unexpected("The replay data isn't gzip");
    if (unpacked->size() > largest_replay_data) return std::unexpected(std::string(too_big_data));
    return std::move(*unpacked);
}

// Request 3: the share limit in force; nothing that goes wrong here fails the look-up.
std::uint64_t share_limit(const LookupInputs& in, const Clock& clock, const CancelSignal& cancel) {
    auto request = httpclient::get(fmt::format("{}/api/share/check", in.site_base));
    if (in.install_id && httpclient::valid_install_id(*in.install_id))
        request = httpclient::with_install_id(std::move(request), *in.install_id);
    auto answer = send_capped(request, limits_cap, clock, cancel);
    // The status isn't looked at: a body without a usable limit gives the default, as does a
    // failed send. A cancel is hidden by this as well, so look_up_share tests for it right after.
    return answer ? limit_from_answer(answer->body) : default_max_bytes;
}

// Filled by position, so the order here must follow the members of ImportAbout. A clip without a
// detail gets an empty one.
ImportAbout about_of(const replaydata::ClipHeader& clip) {
    return {clip.title, clip.detail.value_or(""), clip.kind,    clip.icon, clip.boss_key,
            clip.kc,    clip.fight_secs,          clip.duration};
}

}  // namespace

bool is_gzip(const std::optional<std::string>& header) { return header && text::iequals_ascii(*header, "gzip"); }

std::optional<std::uint64_t> parse_content_length(const std::optional<std::string>& header) {
    if (!header) return std::nullopt;
    std::string_view v = *header;
    if (!std::all_of(v.begin(), v.end(), [](char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; }))
        return std::nullopt;
    // One plus sign is taken off: "+12" gives 12, while "+" and "++12" give none.
    if (v.starts_with('+')) v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so n can't wrap round. With n at 1844674407370955161 a next
        // digit of 5 gives exactly UINT64_MAX, and a 6 gives none.
        if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

std::uint64_t limit_from_answer(std::string_view body) {
    auto value = json::parse(body);
    if (!value || !value->is_object()) return default_max_bytes;
    auto max = value->find("maxBytes");
    // A negative, fractional or quoted limit counts as absent and gives the default; only a whole
    // number is clamped, so 1000 becomes 1048576.
    if (max == value->end() || !max->is_number_unsigned()) return default_max_bytes;
    return std::clamp(max->get<std::uint64_t>(), least_max_bytes, most_max_bytes);
}

std::expected<Asking, std::string> look_up_share(const LookupInputs& in, const Clock& clock,
                                                 const CancelSignal& cancel) {
    // The size request comes first because it has no body: a deleted share ends here before any
    // replay data is fetched.
    auto bytes = video_size(in, clock, cancel);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto text = replay_data_text(in, clock, cancel);
    if (!text) return std::unexpected(std::move(text.error()));
    auto checked = read_replay_data(*text, std::nullopt);
    if (!checked) {
        if (checked.error().newer)
            return std::unexpected("This replay was made with a newer version of Tickreel. Update the app to open it.");
        return std::unexpected(fmt::format("This link's replay data can't be used: {}", checked.error().message));
    }
    if (checked->dropped != 0)
        state::write_log_line(
            fmt::format("The share {}'s replay data had {} entries this app doesn't take; they're left out",
                        in.share_id, checked->dropped));
    const std::uint64_t max_bytes = share_limit(in, clock, cancel);
    if (cancel.cancelled()) return std::unexpected(std::string(cancelled_text));
    // An unknown size can't be tested here; max_bytes goes into the question either way.
    if (*bytes && **bytes > max_bytes) return std::unexpected(describe_too_big(**bytes, max_bytes));
    Asking asking{about_of(checked->clip),
                  *bytes,
                  std::nullopt,
                  {in.site_base, replaydata::replaycheck::write_clean_copy(*checked), max_bytes}};
    // Room is planned only for a known size and when the caller gave a planner; otherwise
    // makes_room stays empty.
    if (*bytes && in.plan_room) asking.makes_room = in.plan_room(**bytes);
    return asking;
}

}  // namespace tickreel::import
