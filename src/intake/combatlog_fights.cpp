/*
 * Keeps a running tally per NPC key and turns it into a kill event once that NPC's death is
 * settled. record_hit and record_attack add to the tallies as lines arrive, while deaths, despawns
 * and form changes wait in npcLines until end_tick applies them, so a hit logged after the death
 * line of the same tick still counts. A tally goes from fights to pendingDeaths and on to
 * recentKills, and a form change can move it to another key at each of these stages. Damage taken
 * is kept apart in damageHistory and summed per kill.
 */
#include "intake/combatlog_fights.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/sat.h"
#include "game/raid_rooms.h"
#include "intake/combatlog_events.h"
#include "intake/combatlog_states.h"

namespace tickreel::combatlog {

namespace {

// Longest quiet spell inside one fight: 100 ticks of 600 ms, so one minute.
constexpr std::int64_t kFightGapTicks = 100;
constexpr std::int64_t kDeathHoldTicks = 10;
constexpr std::int64_t kAttackWindowTicks = 10;
constexpr std::int64_t kFightKeepTicks = 400;
constexpr std::int64_t kRecentKillTicks = 100;

void add_hit(FightTally& tally, std::int64_t amount) {
    tally.damage = sat_add(tally.damage, amount);
    if (amount >= 1) {
        ++tally.hits;
    } else {
        // An amount of 0 counts as a miss.
        ++tally.misses;
    }
    tally.maxHit = std::max(tally.maxHit, amount);
}

FightTally fresh_tally(std::int64_t tick, std::int64_t ts) {
    FightTally t;
    t.startTick = t.lastTick = tick;
    t.startTs = ts;
    return t;
}

void store_pending(FightRecord& record, const std::string& key, PendingDeath death) {
    record.pendingDeaths.insert_or_assign(key, std::move(death));
}

// A despawn settles a pending death at once instead of waiting for its deadline. It leaves no
// recentKills entry, so a later change line finds nothing to carry on from. A live fight without a
// death is dropped and makes no kill.
void handle_despawn(FollowedFile& file, const NpcLine& line, Events& events) {
    auto& record = file.game.fights;
    set_target(file, line.name, false, line.tick, events);
    record.fights.erase(line.name);
    record.recentKills.erase(line.name);
    record.attackWindows.erase(line.name);
    auto pending = record.pendingDeaths.find(line.name);
    if (pending == record.pendingDeaths.end()) return;
    PendingDeath death = std::move(pending->second);
    record.pendingDeaths.erase(pending);
    events.push_back(kill_event(file, kill_record(record, death)));
}

// Moves what is held under the old key to the new one, looking for a live fight first, then a
// pending death, then a recent kill.
void handle_npc_change(FollowedFile& file, const NpcLine& line, Events& events) {
    auto& record = file.game.fights;
    const auto& from = line.name;
    const auto& to = line.to;
    if (file.game.targets.contains(from)) {
        set_target(file, from, false, line.tick, events);
        set_target(file, to, true, line.tick, events);
    }
    if (auto fight = record.fights.find(from); fight != record.fights.end()) {
        FightTally tally = fight->second;
        record.fights.erase(fight);
        merge_fight(record, to, tally);
    } else if (auto pending = record.pendingDeaths.find(from); pending != record.pendingDeaths.end()) {
        PendingDeath death = std::move(pending->second);
        record.pendingDeaths.erase(pending);
        if (record.fights.contains(to)) {
            merge_fight(record, to, death.tally);
        } else {
            // The new form gets a full hold of its own: a death at tick 1000 is due at 1010, and a
            // change at 1004 moves that to 1014. With carried set, the next hit turns it back into
            // a live fight, and the new key's own death replaces the old death key and tick.
            death.deadline = std::max(death.deadline, sat_add(line.tick, kDeathHoldTicks));
            death.carried = true;
            store_pending(record, to, std::move(death));
        }
    } else if (auto recent = record.recentKills.find(from); recent != record.recentKills.end()) {
        // This kill has already been sent; its tally still moves on, so the new form's totals
        // include the earlier form's damage.
        FightTally tally = recent->second.tally;
        record.recentKills.erase(recent);
        merge_fight(record, to, tally);
    }
}

void handle_npc_death(FollowedFile& file, const NpcLine& line, Events& events) {
    auto& record = file.game.fights;
    const auto& key = line.name;
    const std::int64_t t = line.tick;
    set_target(file, key, false, t, events);
    auto pending = record.pendingDeaths.find(key);
    if (pending != record.pendingDeaths.end() && pending->second.carried) {
        auto& death = pending->second;
        death.deathKey = key;
        death.deathTick = t;
        death.deadline = sat_add(t, kDeathHoldTicks);
        death.carried = false;
    } else if (auto fight = record.fights.find(key); fight != record.fights.end()) {
        FightTally tally = fight->second;
        record.fights.erase(fight);
        // With the last hit at tick 500, a death at 600 is held for a kill, and one at 601 only
        // drops the fight.
        if (sat_sub(t, tally.lastTick) <= kFightGapTicks) {
            tally.lastTick = std::max(tally.lastTick, t);
            store_pending(record, key, PendingDeath{tally, key, t, sat_add(t, kDeathHoldTicks), false});
        }
    }
    // Inside a raid the death itself is reported too, even without a fight against that NPC.
    if (!file.game.area || file.game.area->kind != "raid") return;
    Event death = npc_event(file, "npc_death", key, t);
    if (death["name"].is_string() && game::shows_raid_room(game::name_key(death["name"].get<std::string>())))
        events.push_back(std::move(death));
}

template <typename Map, typename TooOld>
void prune(Map& map, TooOld too_old) {
    std::erase_if(map, [&](const auto& entry) { return too_old(entry.second); });
}

// Pending deaths aren't aged here because kills_until and despawns remove them. The + 1 makes each
// limit inclusive: a fight idle for 400 ticks stays, one idle for 401 goes.
void prune_and_trim(FightRecord& record, std::int64_t last) {
    prune(record.fights, [&](const FightTally& f) { return sat_sub(last, f.lastTick) >= kFightKeepTicks + 1; });
    prune(record.recentKills, [&](const RecentKill& k) { return sat_sub(last, k.deathTick) >= kRecentKillTicks + 1; });
    prune(record.attackWindows, [&](const AttackWindow& w) { return sat_sub(last, w.tick) >= kAttackWindowTicks + 1; });
    std::int64_t oldest = std::numeric_limits<std::int64_t>::max();
    bool any = false;
    auto consider = [&](std::int64_t start) {
        oldest = std::min(oldest, start);
        any = true;
    };
    // damageHistory must reach back to the earliest start still held, since kill_record sums from
    // there. Recent kills count too, as a form change can bring their tally back.
    for (const auto& [k, f] : record.fights) consider(f.startTick);
    for (const auto& [k, d] : record.pendingDeaths) consider(d.tally.startTick);
    for (const auto& [k, r] : record.recentKills) consider(r.tally.startTick);
    if (!any) oldest = last;
    while (!record.damageHistory.empty() && record.damageHistory.front().first < oldest)
        record.damageHistory.pop_front();
}

// round(x) with halves away from zero; nothing when not finite.
Event rounded(double x, double scale) {
    double v = std::round(x * scale) / scale;
    return std::isfinite(v) ? Event(v) : Event(nullptr);
}

}  // namespace

void record_hit(FollowedFile& file, const std::string& key, std::int64_t tick, std::int64_t ts, std::int64_t amount) {
    auto& record = file.game.fights;
    if (auto pending = record.pendingDeaths.find(key); pending != record.pendingDeaths.end()) {
        if (!pending->second.carried) {
            add_hit(pending->second.tally, amount);
            return;
        }
        record.fights.insert_or_assign(key, pending->second.tally);
        record.pendingDeaths.erase(pending);
    }
    // Attack animations seen before the hit are added to the fight if the latest is at most 10
    // ticks old. The window is used up either way.
    std::int64_t extra_attacks = 0;
    if (auto window = record.attackWindows.find(key); window != record.attackWindows.end()) {
        if (sat_sub(tick, window->second.tick) <= kAttackWindowTicks) extra_attacks = window->second.count;
        record.attackWindows.erase(window);
    }
    auto [fight, created] = record.fights.try_emplace(key, fresh_tally(tick, ts));
    FightTally& tally = fight->second;
    // A hit at tick 601 after one at 500 starts a new tally and drops the old totals without a
    // kill. Adding extra_attacks afterwards keeps them through that reset.
    if (!created && sat_sub(tick, tally.lastTick) > kFightGapTicks) {
        tally = fresh_tally(tick, ts);
    } else {
        tally.lastTick = std::max(tally.lastTick, tick);
    }
    tally.attacks = sat_add(tally.attacks, extra_attacks);
    add_hit(tally, amount);
}

// Attacks don't move lastTick, so they alone can't keep a fight alive. Once a fight is past its
// gap and no death is pending, the attack goes into the window, ready for the hit that starts the
// next fight.
void record_attack(FollowedFile& file, const std::string& key, std::int64_t tick) {
    auto& record = file.game.fights;
    if (auto fight = record.fights.find(key);
        fight != record.fights.end() && sat_sub(tick, fight->second.lastTick) <= kFightGapTicks) {
        ++fight->second.attacks;
        return;
    }
    if (auto pending = record.pendingDeaths.find(key); pending != record.pendingDeaths.end()) {
        ++pending->second.tally.attacks;
        return;
    }
    auto& window = record.attackWindows[key];
    ++window.count;
    window.tick = tick;
}

// No NPC is recorded, so two overlapping fights both count the same damage.
void add_damage_taken(FollowedFile& file, std::int64_t tick, std::int64_t amount) {
    file.game.fights.damageHistory.emplace_back(tick, amount);
}

void merge_fight(FightRecord& record, const std::string& key, const FightTally& x) {
    auto [it, created] = record.fights.try_emplace(key, x);
    if (created) return;
    // Sums are added, and the start becomes the earlier one: starts at ticks 100 and 140 give 100.
    FightTally& f = it->second;
    f.damage = sat_add(f.damage, x.damage);
    f.hits = sat_add(f.hits, x.hits);
    f.misses = sat_add(f.misses, x.misses);
    f.attacks = sat_add(f.attacks, x.attacks);
    f.damageTaken = sat_add(f.damageTaken, x.damageTaken);
    f.maxHit = std::max(f.maxHit, x.maxHit);
    f.lastTick = std::max(f.lastTick, x.lastTick);
    f.startTick = std::min(f.startTick, x.startTick);
    f.startTs = std::min(f.startTs, x.startTs);
}

// Can run more than once for one tick: the reader calls it after each batch and again before the
// next tick. The emptied npcLines and lastRowTick keep lines and the state row from being handled
// twice.
void end_tick(FollowedFile& file, Events& events) {
    auto lines = std::exchange(file.npcLines, {});
    for (const auto& line : lines) {
        switch (line.kind) {
            case NpcLine::Kind::Despawned:
                handle_despawn(file, line, events);
                break;
            case NpcLine::Kind::NpcChanged:
                handle_npc_change(file, line, events);
                break;
            case NpcLine::Kind::Dies:
                handle_npc_death(file, line, events);
                break;
        }
    }
    if (!file.lastTick) return;
    const std::int64_t last = *file.lastTick;
    // Must follow the NPC lines: a change at tick 1010 moves a deadline of 1010 to 1020 before it
    // is checked here.
    for (const auto& kill : kills_until(file.game.fights, last)) events.push_back(kill_event(file, kill));
    if (file.lastRowTick && *file.lastRowTick >= last) return;
    events.push_back(state_row(file, last));
    file.lastRowTick = last;
    prune_and_trim(file.game.fights, last);
}

std::vector<KillRecord> kills_until(FightRecord& record, std::int64_t tick) {
    std::vector<KillRecord> kills;
    for (auto it = record.pendingDeaths.begin(); it != record.pendingDeaths.end();) {
        if (it->second.deadline > tick) {
            ++it;
            continue;
        }
        kills.push_back(kill_record(record, it->second));
        // Filed under the map key, not deathKey, since a carried death may sit under the new
        // form's key, where the next change line will look.
        record.recentKills.insert_or_assign(it->first, RecentKill{it->second.tally, it->second.deathTick});
        it = record.pendingDeaths.erase(it);
    }
    std::sort(kills.begin(), kills.end(),
              [](const KillRecord& a, const KillRecord& b) { return a.deathTick < b.deathTick; });
    return kills;
}

KillRecord kill_record(const FightRecord& record, const PendingDeath& death) {
    KillRecord kill{death.deathKey, death.deathTick, death.tally};
    std::int64_t taken = 0;
    for (const auto& [tick, amount] : record.damageHistory)
        if (tick >= death.tally.startTick && tick <= death.deathTick) taken = sat_add(taken, amount);
    kill.tally.damageTaken = taken;
    return kill;
}

Event kill_event(const FollowedFile& file, const KillRecord& kill) {
    const FightTally& t = kill.tally;
    std::int64_t ticks = sat_sub(kill.deathTick, t.startTick);
    // A kill within one tick counts as one tick, so secs is at least 0.6 and dps never divides by
    // zero. A fight from tick 1000 to 1050 lasts 30 s, and 300 damage gives a dps of 10.
    if (ticks < 2) ticks = 1;
    double secs = static_cast<double>(ticks) * 600.0 / 1000.0;
    Event stats{{"damage", t.damage},        {"hits", t.hits},
                {"misses", t.misses},        {"maxHit", t.maxHit},
                {"attacks", t.attacks},      {"damageTaken", t.damageTaken},
                {"secs", rounded(secs, 10)}, {"dps", rounded(static_cast<double>(t.damage) / secs, 100)}};
    Event e = npc_event(file, "npc_kill", kill.deathKey, kill.deathTick);
    e.erase("npc");
    e["level"] = nullptr;
    e["fightStartTs"] = t.startTs;
    e["fightStartTick"] = t.startTick;
    e["stats"] = std::move(stats);
    e["killId"] = "cl:" + std::to_string(file.number) + ":" + kill.deathKey + ":" + std::to_string(kill.deathTick);
    return e;
}

// No deadline exceeds the largest tick, so this empties pendingDeaths. Each tally stays in
// recentKills, which lets a file that continues this one still carry it on.
Events flush_kills(FollowedFile& file) {
    Events events;
    for (const auto& kill : kills_until(file.game.fights, std::numeric_limits<std::int64_t>::max()))
        events.push_back(kill_event(file, kill));
    return events;
}

}  // namespace tickreel::combatlog
