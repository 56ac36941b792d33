// Kills and deaths found in recorded game events: kill-count messages paired with the combat log's kill,
// reward chests, and the player's deaths; and the saved replays' kills and deaths, one record per replay.
// Pure computations over copies the caller took; nothing here locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/records.h"
#include "kept/kept_meta.h"
#include "state/storage/event_index.h"

namespace tickreel::history {

// Given a kill event (with "type", "ts", "boss", "kc") and a raid start in ms: the splits value the kill
// keeps, or none.
using RaidSplits = std::function<std::optional<nlohmann::json>(const nlohmann::json& kill, std::int64_t raid_start)>;

// What one search for kills reads besides its anchors. Made by make_kill_source; not copied (the index
// points into `events`).
struct KillSource {
    std::vector<nlohmann::json> events;
    storage::EventIndex index;
    std::vector<kept::KeptSummary> summaries;  // saved replays that may give a record its keptId
    RaidSplits raid_splits;
};

KillSource make_kill_source(std::vector<nlohmann::json> events, std::vector<kept::KeptSummary> summaries,
                            RaidSplits raid_splits);

// A death, with the start of the raid window when it happened in a raid.
struct DeathEntry {
    Death death;
    std::optional<std::int64_t> window_start;
};

struct FoundKills {
    std::vector<Kill> kills;         // ascending ts
    std::vector<DeathEntry> deaths;  // ascending ts
};

// The kills and deaths that the "boss_kc", "chest" and "player_death" anchors tell; each record's `from`
// is `label`.
FoundKills kills_from_events(const KillSource& source, std::span<const nlohmann::json> anchors, std::string_view label);

struct SavedEntry {
    kept::KeptSummary summary;
    std::filesystem::path folder;
};

struct SavedRecords {
    std::vector<Kill> kills;
    std::vector<Death> deaths;
};

// At most one record per saved replay of kind boss or death, from its own events and else its summary;
// the entries are taken last to first.
SavedRecords kills_from_saved(std::span<const SavedEntry> entries);

std::optional<Death> death_of_events(const KillSource& source, std::span<const nlohmann::json* const> events);
// Deaths outside raids in [from, to], one death seen twice within 10 s counting once.
std::uint32_t count_deaths(const storage::EventIndex& index, std::int64_t from, std::int64_t to);
std::optional<std::string> icon_of_name(std::string_view name);

struct Instance {
    std::string encounter;
    std::int64_t start = 0;
};
// The instance the player was in at `t`, as the "instance" events tell.
std::optional<Instance> instance_at(const storage::EventIndex& index, std::int64_t t);
// The nearest saved boss replay within 20 s of `t` of that boss key or icon.
std::optional<std::string> kept_id_near(std::span<const kept::KeptSummary> summaries, std::string_view boss_key,
                                        const std::optional<std::string>& icon, std::int64_t t);
// The raid-split operation over one saved replay's events.
RaidSplits raid_splits_in_events(std::shared_ptr<const std::vector<nlohmann::json>> events);

// 3 for Dink's kill-count message, 2 for a screenshot's, 1 for anything else (a chest).
int kill_rank(const nlohmann::json& event);

}  // namespace tickreel::history
