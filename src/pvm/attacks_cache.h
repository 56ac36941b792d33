// The records of the NPC attacks panel and what is kept of them between requests: the rows of settled
// buffer attacks, and the whole lists of the saved replays opened most recently.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pvm/live_span.h"
#include "pvm/lookups.h"

namespace tickreel::pvm::attacks {

struct AttackRow {
    std::int64_t ts = 0;
    std::int64_t tick = 0;
    std::string name;
    std::optional<std::string> style;
    std::optional<std::string> prayer;
    std::optional<std::string> verdict;
    std::optional<std::string> basis;  // "hit" or "window"
    std::optional<std::int64_t> hit_tick;
    std::optional<std::int64_t> hit_ts;
    std::optional<std::int64_t> damage;
    bool live = false;
};

struct PrayerBand {
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::string style;
};

struct AttackList {
    std::optional<std::int64_t> from;
    std::vector<AttackRow> attacks;
    std::vector<PrayerBand> prayers;
    std::optional<std::int64_t> settled;
    std::optional<LiveSpan> live;
};
using SharedList = std::shared_ptr<const AttackList>;

// An attack's identity: its time, its whole "tick" (else 0) and its "npc" key (else empty).
struct AttackKey {
    std::int64_t ts = 0;
    std::int64_t tick = 0;
    std::string npc;
    static AttackKey of(const Event& attack);
    bool operator==(const AttackKey&) const = default;
};
struct AttackKeyHash {
    std::size_t operator()(const AttackKey& k) const;
};

class AttacksCache {
public:
    // Footage was deleted: no settled row may be served or stored from before.
    void forget_buffer();

    // The settled rows of `keys` (none where there is none) with the generation they were read under,
    // after dropping the rows of attacks older than `oldest`, the oldest event left in the journal.
    std::pair<std::vector<std::optional<AttackRow>>, std::uint64_t> settled_rows(std::span<const AttackKey> keys,
                                                                                 std::int64_t oldest);
    // Stores rows unless footage was deleted since `generation` was read.
    void settle(std::vector<std::pair<AttackKey, AttackRow>> rows, std::uint64_t generation);

    // A recently opened saved replay's list, now the most recently used; null when not kept.
    SharedList recent(std::string_view id);
    void remember(const std::string& id, SharedList list);

    std::size_t settled_count() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, SharedList>> recent_;  // least recently used first
    std::unordered_map<AttackKey, AttackRow, AttackKeyHash> settled_;
    std::uint64_t generation_ = 0;
};

}  // namespace tickreel::pvm::attacks
