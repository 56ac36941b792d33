// The state of the combat-log file being followed: where reading stands, the tick clock, and the
// game state its lines build up (player, targets, area, fights, player states).
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "game/tables.h"

namespace tickreel::combatlog {

using Event = nlohmann::json;
using Events = std::vector<Event>;

struct FightTally {
    std::int64_t damage = 0;
    std::int64_t hits = 0;
    std::int64_t misses = 0;
    std::int64_t maxHit = 0;
    std::int64_t attacks = 0;
    std::int64_t damageTaken = 0;
    std::int64_t startTick = 0;
    std::int64_t startTs = 0;
    std::int64_t lastTick = 0;
};

struct PendingDeath {
    FightTally tally;
    std::string deathKey;
    std::int64_t deathTick = 0;
    std::int64_t deadline = 0;
    bool carried = false;  // moved to a new NPC key by an NPC change; waits for that NPC's own death
};

struct KillRecord {
    std::string deathKey;
    std::int64_t deathTick = 0;
    FightTally tally;
};

struct RecentKill {
    FightTally tally;
    std::int64_t deathTick = 0;
};

struct AttackWindow {
    std::int64_t count = 0;
    std::int64_t tick = 0;
};

struct FightRecord {
    std::deque<std::pair<std::int64_t, std::int64_t>> damageHistory;  // (tick, amount), oldest first
    std::unordered_map<std::string, FightTally> fights;
    std::unordered_map<std::string, PendingDeath> pendingDeaths;
    std::unordered_map<std::string, RecentKill> recentKills;
    std::unordered_map<std::string, AttackWindow> attackWindows;
};

// An NPC line held until its tick ends.
struct NpcLine {
    enum class Kind { Dies, Despawned, NpcChanged } kind;
    std::string name;  // the NPC key (Dies, NpcChanged's from) or the despawned name
    std::string to;    // NpcChanged only
    std::int64_t tick = 0;
};

struct TickAnchor {
    std::int64_t tick = 0;
    std::int64_t ms = 0;
};

// The game state that moves from a file to the next one it continues.
struct GameState {
    FightRecord fights;
    std::optional<std::int64_t> region;
    std::optional<game::Area> area;
    std::map<std::string, Event> latestStates;  // "prayers", "equipment", "spec", "inventory"
    std::set<std::string> targets;              // NPC keys targeting the player, in byte order
    std::optional<std::int64_t> hp, maxHp, prayer, maxPrayer;
    bool reannounceArea = false;
};

struct FollowedFile {
    std::filesystem::path path;
    int fd = -1;  // owned by the reader
    std::int64_t number = 0;
    std::uint64_t offset = 0;
    std::optional<std::int64_t> lastGrowth;  // steady ms
    bool notUnderstoodLogged = false;
    std::vector<TickAnchor> anchors;
    std::optional<std::int64_t> lastReadMs;

    GameState game;
    std::optional<std::int64_t> lastTick, lastRowTick, restartTick;
    std::optional<std::string> loggedInPlayer;
    std::vector<NpcLine> npcLines;
};

}  // namespace tickreel::combatlog
