// Everything sharing says to the maker's share service: where it is, the client settings, the limits
// check, deleting a link, and the sentences for its refusals.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "net/httpclient.h"
#include "share/limits.h"
#include "share/links.h"
#include "state/app_state.h"

namespace tickreel::share {

// Service answers are read up to this much; a longer body counts as unreadable.
inline constexpr std::size_t kAnswerCap = 64 * 1024;

// The share site origin, or "Sharing isn't available in this build of the app (it has no site to upload to)".
std::expected<std::string, std::string> get_site_base();

// Every request to the service: a connect time-out of 15 s, no read time-out (an upload may take as long
// as it moves; the upload watches for stalls), up to 10 redirects to https, `cancel` abandoning it.
httpclient::ClientOptions service_client(const std::atomic<bool>* cancel = nullptr);

// "Couldn't reach the share server ({}). Check the internet connection and try again."
std::string word_unreachable(const Error& error);

// An answer of the service: its status and body (empty when it couldn't be read or was too long).
struct ServiceAnswer {
    long status = 0;
    std::string body;
};

// Sends the request and reads the answer's body up to `kAnswerCap`; an error when no answer came.
Result<ServiceAnswer> ask_service(const httpclient::Request& request, const httpclient::ClientOptions& options);

// The user's sentence for an answer that isn't a success: the service's "message" (cut to 300
// characters), else the status's sentence.
std::string word_service_refusal(long status, std::string_view body, std::uint64_t max_bytes);

// maxBytes and maxDurationSec of a limits answer, or none when it names no valid limits.
std::optional<KeptLimits> parse_limits_answer(const nlohmann::json& answer);

struct CheckedLimits {
    KeptLimits limits;
    // The first answer was an object whose "maxDurationSec" is a number.
    bool stated_duration = false;
};
using ShareCheck = std::expected<CheckedLimits, std::string>;

// Asks the service for its limits (with the file's size, when given), keeps any it names, and gives the
// limits in force, or the sentence of a refusal or of no answer.
ShareCheck check_with_service(ShareState& share, const std::string& site, const std::string& install_id,
                              std::optional<std::uint64_t> size, const std::atomic<bool>* cancel = nullptr);

// The limits in force after asking the service, when there is a site, sharing is on and it wasn't asked
// within the last minute.
KeptLimits ask_limits(ShareState& share, state::AppState& state);

// Deletes the link on the site its url names, following no redirect; nothing, or the sentence.
std::optional<std::string> delete_link(const Link& link);

}  // namespace tickreel::share
