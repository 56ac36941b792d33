// Each fight's worst moments: the biggest hits taken on one tick, the stretches of low hit points the
// player lived through, and the stretches the weapon stood idle, at most five of each, worst first.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "json/writer.h"
#include "pvm/analyses.h"
#include "pvm/live_span.h"
#include "pvm/moments_cache.h"

namespace tickreel::pvm::moments {

inline constexpr std::uint64_t kPerKind = 5;
inline constexpr std::int64_t kBigHitPercent = 15;
inline constexpr std::int64_t kCloseCallPercent = 20;
inline constexpr std::int64_t kMinGapTicks = 3;
inline constexpr MomentRules kRules{kPerKind, kBigHitPercent, kCloseCallPercent, kMinGapTicks};

// The attackers of a big hit by (tick, time), shared by every fight of one request.
using AttackerMemo = std::map<std::pair<std::int64_t, std::int64_t>, std::optional<Attackers>>;

// None when the kill has no known fight start.
std::optional<FightMoments> fight_moments(const Event& kill, const EventIndex& index, AttackerMemo& memo);

// The fights of a saved replay's kills within the bounds, in kill time order.
std::vector<FightMoments> saved_replay_moments(std::span<const Event> events, std::optional<std::int64_t> from,
                                               std::optional<std::int64_t> to);

struct BufferMoments {
    std::vector<FightMoments> fights;
    std::optional<attacks::LiveSpan> live;
};
// The fights of the buffer's kills in [from, to], the settled ones from the cache.
BufferMoments buffer_moments(const PvmParts& parts, std::int64_t from, std::int64_t to, std::int64_t now);

// Big hits from the span's start on become live and lose their verdicts. The span when any did.
std::optional<attacks::LiveSpan> mark_live(std::vector<FightMoments>& fights,
                                           const std::optional<attacks::LiveSpan>& span);

struct MomentsQuery {
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> to;
    std::optional<std::string> kept;  // empty counts as none
};
// The moments panel: the route's answer, and a panel of replay data (whose rules are its own).
struct MomentsAnswer {
    std::vector<FightMoments> fights;
    std::optional<attacks::LiveSpan> live;
    MomentRules rules = kRules;
};
std::expected<MomentsAnswer, Refusal> moments_for_request(const PvmParts& parts, const MomentsQuery& query,
                                                          std::int64_t now);

// {"fights","rules","live"}.
void write_moments(json::TextWriter& w, const MomentsAnswer& answer);
std::string moments_json(const MomentsAnswer& answer);

}  // namespace tickreel::pvm::moments
