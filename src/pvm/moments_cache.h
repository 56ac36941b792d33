// The records of a fight's worst moments (big hits, close calls, attack gaps) and the cache of the
// fights of settled buffer kills.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pvm/attackers.h"
#include "pvm/lookups.h"

namespace tickreel::pvm::moments {

// A kill event's identity: its time, whole "tick" (else 0) and non-empty "killId".
struct KillRef {
    std::int64_t ts = 0;
    std::int64_t tick = 0;
    std::optional<std::string> kill_id;
    bool operator==(const KillRef&) const = default;
};
struct KillRefHash {
    std::size_t operator()(const KillRef& k) const;
};
KillRef kill_ref(const Event& kill);

enum class MomentKind { hit, close, gap };

struct Moment {
    MomentKind kind = MomentKind::hit;
    std::int64_t tick = 0;
    std::int64_t ts = 0;
    std::uint64_t rank = 0;
    // hit
    std::int64_t amount = 0;
    std::vector<std::int64_t> hits;
    std::optional<std::int64_t> hp;  // hit: on its tick; close: on the lowest row
    std::optional<std::int64_t> max_hp;
    std::optional<AttackerNames> from;
    std::optional<std::string> style;
    std::optional<std::string> protection;
    bool live = false;
    // close and gap
    std::optional<std::int64_t> end_tick;
    std::optional<std::int64_t> end_ts;
    // close
    std::int64_t low_tick = 0;
    std::int64_t low_ts = 0;
    // gap
    std::int64_t ticks = 0;  // from its tick to its end
    std::int64_t lost = 0;
    std::int64_t speed = 0;
    std::optional<std::string> weapon;
    bool spells = false;
    bool last = false;
};

struct FightMoments {
    std::string name;
    std::optional<std::string> kill_id;
    std::int64_t ts = 0;
    std::int64_t tick = 0;
    std::int64_t start_ts = 0;
    std::int64_t start_tick = 0;
    std::optional<std::int64_t> max_hp;
    bool gaps_known = false;
    std::optional<std::string> gaps_missing;  // "attacks" or "speed" when gaps weren't looked for
    std::vector<Moment> moments;              // in time order
};

// The rules that picked a panel's moments.
struct MomentRules {
    std::int64_t per_kind = 0;
    std::int64_t big_hit_percent = 0;
    std::int64_t close_call_percent = 0;
    std::int64_t min_gap_ticks = 0;
};

class MomentsCache {
public:
    // Footage was deleted: nothing worked out before may be served or stored.
    void forget_buffer();

    struct Lookup {
        std::unordered_map<KillRef, FightMoments, KillRefHash> found;
        std::uint64_t generation = 0;
    };
    // After dropping the fights of kills older than `oldest`, the oldest event left in the journal.
    Lookup look_up(const std::vector<KillRef>& refs, std::int64_t oldest);
    void store(std::vector<std::pair<KillRef, FightMoments>> fights, std::uint64_t generation);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<KillRef, FightMoments, KillRefHash> fights_;
    std::uint64_t generation_ = 0;
};

}  // namespace tickreel::pvm::moments
