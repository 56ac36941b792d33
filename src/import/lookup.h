// Looking up a share: whether it still exists, how big its video is, its replay data read strictly, the
// share service's size limit and what saving it would push out of the Saved library. Writes nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "import/job.h"
#include "import/transfer.h"
#include "net/httpclient.h"

namespace tickreel::import {

inline constexpr std::int64_t request_limit_ms = 20'000;
inline constexpr std::uint64_t largest_gzip_answer = 458'752;
inline constexpr std::uint64_t largest_limits_answer = 65'536;
inline constexpr std::uint64_t default_max_bytes = 629'145'600;
inline constexpr std::uint64_t least_max_bytes = 1'048'576;
inline constexpr std::uint64_t most_max_bytes = 4'294'967'296;

// What the job keeps for the download while it asks the player.
struct ImportQuestion {
    std::string site_base;
    std::string clean_copy;
    std::uint64_t max_bytes = 0;
};

struct LookupInputs {
    std::string share_id;
    std::string site_base;
    std::optional<std::string> install_id;
    // The room record of a video of that size, or none when nothing would have to go.
    std::function<std::optional<MakesRoom>(std::uint64_t video_bytes)> plan_room;
};

// How a look-up that found the share fit to import ends.
struct Asking {
    ImportAbout about;
    std::optional<std::uint64_t> bytes;
    std::optional<MakesRoom> makes_room;
    ImportQuestion question;
};

// The look-up's steps; every failure is one sentence for the player, a cancel ends it with "Cancelled".
std::expected<Asking, std::string> look_up_share(const LookupInputs& inputs, const Clock& clock,
                                                 const CancelSignal& cancel);

// Exactly "gzip", ASCII case aside.
bool is_gzip(const std::optional<std::string>& header);
// A header value as an unsigned decimal with an optional "+": none for anything else.
std::optional<std::uint64_t> parse_content_length(const std::optional<std::string>& header);
// The share limit a limits answer gives: its "maxBytes" held within 1 MiB and 4 GiB, else 600 MiB.
std::uint64_t limit_from_answer(std::string_view body);

}  // namespace tickreel::import
