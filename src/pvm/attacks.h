// Every NPC attack on the player in a stretch of the buffer or in a saved replay, the hit it dealt and the
// verdict on the protection prayer, with the bands of time a protection prayer was up near the attacks.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pvm/analyses.h"
#include "pvm/attacks_cache.h"

namespace tickreel::pvm::attacks {

// "melee", "ranged" or "magic" exactly; none for any other "style".
std::optional<std::string> attack_style(const Event& attack);
// The ticks after the attack's own in which its hit can land, both ends included.
std::pair<std::int64_t, std::int64_t> hit_ticks(const std::optional<std::string>& style);

// One row or none per attack (none without a whole "tick"), in the order given; `attacks` in time order.
std::vector<std::optional<AttackRow>> attack_rows(const EventIndex& index, std::span<const Event* const> attacks);

std::vector<PrayerBand> prayer_bands(const EventIndex& index, std::int64_t from, std::int64_t to);
// 10 s either side of every attack, joined when at most 10 s apart; `times` ascending.
std::vector<std::pair<std::int64_t, std::int64_t>> attack_windows(std::span<const std::int64_t> times);
std::vector<PrayerBand> clip_bands(std::span<const std::pair<std::int64_t, std::int64_t>> windows,
                                   std::span<const PrayerBand> bands);
// Rows from `since` on lose their verdicts and become live; bands are cut 10 s before it.
void hold_live(std::vector<AttackRow>& rows, std::vector<PrayerBand>& bands, std::int64_t since);

// Up to when buffer rows are settled: 15 s before both the clock and the journal's newest event, so a
// row isn't kept while the combat log's reader may still add its hit.
std::int64_t settled_by(const JournalLines& lines, std::int64_t now);

AttackList attacks_for_range(const PvmParts& parts, std::int64_t from, std::int64_t to,
                             std::optional<std::int64_t> after, std::int64_t now);
std::expected<SharedList, Refusal> attacks_for_kept(const PvmParts& parts, const std::string& id, std::int64_t now);

struct AttacksQuery {
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> to;
    std::optional<std::int64_t> after;
    std::optional<std::string> kept;  // empty counts as none
};
inline constexpr const char* kExpectedRange =
    "Expected ?from=<ms>&to=<ms> (the replay's footage) or ?kept=<saved replay>";
std::expected<SharedList, Refusal> attacks_for_query(const PvmParts& parts, const AttacksQuery& query,
                                                     std::int64_t now);

std::string attack_list_json(const AttackList& list);
// "live": {"since", "until"} or null.
void write_live_span(json::TextWriter& w, const std::optional<LiveSpan>& span);

}  // namespace tickreel::pvm::attacks
