// The analysis of one kill as the viewer asks for it (in the live buffer by time, or in a saved replay),
// and of every kill of a clip at once for its replay data.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pvm/analyses.h"
#include "pvm/compare.h"

namespace tickreel::pvm {

struct FightQuery {
    std::optional<std::int64_t> ts;
    std::optional<std::string> kill;
    std::optional<std::string> kept;  // empty counts as none
    std::optional<std::string> boss;
};

inline constexpr const char* kExpectedKill = "Expected ?ts=<the kill's time> or ?kept=<saved replay>";
inline constexpr const char* kNoKnownFightStart = "No Rivira Voveze kill with a known fight start there";

std::expected<FightReply, Refusal> answer_fight_query(const PvmParts& parts, const FightQuery& query);

// One reply or none per record, in the records' order. Each saved replay is read once, each kill's report
// worked out once, and the journal is locked only while its events are copied.
std::vector<std::optional<FightReply>> analyse_clip(const PvmParts& parts, std::span<const FightQuery> records);

// The reply as the fight route answers it: compact JSON, keys in their declared order.
std::string fight_reply_json(const FightReply& reply);

}  // namespace tickreel::pvm
