/*
 * Answers which kill a query means and how it compares with earlier ones. A query resolves either
 * inside a saved replay or in the live journal, giving a Resolved that reply_for passes on to
 * reply_for_kill with the boss to compare under. answer_fight_query handles one query and explains
 * a refusal, while analyse_clip handles many, sharing the journal index, live reports and replays
 * among them.
 */
#include "pvm/fight_query.h"

#include <map>
#include <memory>
#include <unordered_map>

#include "base/text.h"
#include "game/bosses.h"
#include "pvm/journal_window.h"

namespace tickreel::pvm {

namespace {

struct BossChoice {
    std::string key;
    std::string title;
};

// The key is for matching and the trimmed text for showing, so the reply names the boss as the
// caller typed it.
std::optional<BossChoice> asked_boss(const FightQuery& query) {
    if (!query.boss) return std::nullopt;
    return BossChoice{game::boss_key(*query.boss), std::string(text::trim(*query.boss))};
}

std::optional<std::string> kept_id(const FightQuery& query) {
    if (!query.kept || query.kept->empty()) return std::nullopt;
    return query.kept;
}

// A saved replay's events, read once, with their index.
struct SavedReplay {
    // `reports` is keyed by the addresses of elements in `events`, and the index points at them
    // too, so `events` must not grow or be replaced once these are filled.
    kept::FoundKept found;
    std::vector<Event> events;
    EventIndex index;
    std::unordered_map<const Event*, std::optional<FightReport>> reports;

    std::optional<FightReport> report(const Event& kill) {
        // An empty result is remembered as well, so a kill without a report is not worked out
        // twice. The caller gets a copy and may move from it without emptying the stored one.
        auto [it, fresh] = reports.try_emplace(&kill);
        if (fresh) it->second = fight_of_kill(index, kill);
        return it->second;
    }
};

std::expected<std::unique_ptr<SavedReplay>, Refusal> read_saved_replay(const PvmParts& parts, const std::string& id) {
    auto found = kept::find_kept(*parts.library, id);
    if (!found) return std::unexpected(Refusal{404, kNoSuchSavedReplay});
    auto events = parts.caches->saved_fights.read_events(found->folder);
    if (!events) return std::unexpected(Refusal{404, kEventsUnreadable});
    auto replay = std::make_unique<SavedReplay>(SavedReplay{std::move(*found), std::move(*events), {}, {}});
    // Indexed only now that the events are in their final place.
    replay->index = storage::index_events_by_type(replay->events);
    return replay;
}

struct Resolved {
    FightReport report;
    std::optional<BossChoice> replay_boss;
};

std::optional<Resolved> resolve_in_replay(SavedReplay& replay, const FightQuery& query,
                                          const std::optional<BossChoice>& boss) {
    const auto& summary = replay.found.summary;
    // Without a time, the query means the kill the replay was saved for. An asked boss replaces
    // the replay's own as the hint.
    const std::int64_t time = query.ts.value_or(summary.focus_ms);
    const auto hint = boss ? std::optional(boss->key) : summary.boss_key;
    const Event* kill = find_kill_event(replay.index, query.kill, time, hint);
    if (kill == nullptr) return std::nullopt;
    auto report = replay.report(*kill);
    if (!report) return std::nullopt;
    Resolved out{std::move(*report), std::nullopt};
    // The replay's boss applies only to the kill at its focus. If the query picks another kill in
    // the same replay, say 30 s later, the replay's title would not fit it.
    if (tie_to_replay(out.report, summary) && summary.boss_key)
        out.replay_boss = BossChoice{*summary.boss_key, summary.title};
    return out;
}

// The journal's kill event a live query means, or null.
const Event* live_kill(const LiveKills& live, const FightQuery& query, const std::optional<BossChoice>& boss) {
    // A live query needs a time, even when it names a kill id.
    if (!query.ts) return nullptr;
    const auto hint = boss ? std::optional(boss->key) : std::nullopt;
    return find_kill_event(live.index, query.kill, *query.ts, hint);
}

std::optional<Resolved> resolve_live(const LiveKills& live, LiveReports& reports, const FightQuery& query,
                                     const std::optional<BossChoice>& boss) {
    const Event* kill = live_kill(live, query, boss);
    if (kill == nullptr) return std::nullopt;
    auto report = reports.report(*kill);
    if (!report) return std::nullopt;
    return Resolved{std::move(*report), std::nullopt};
}

FightReply reply_for(const PvmParts& parts, Resolved resolved, const std::optional<BossChoice>& asked,
                     const LiveFights& live) {
    // The asked boss comes first, then the replay's, then the killed NPC itself. The choice is
    // copied out before the report is moved below.
    BossChoice boss = asked                  ? *asked
                      : resolved.replay_boss ? *resolved.replay_boss
                                             : BossChoice{resolved.report.boss_key, resolved.report.name};
    return reply_for_kill(*parts.library, parts.caches->saved_fights, std::move(resolved.report), boss.key, boss.title,
                          live);
}

}  // namespace

std::expected<FightReply, Refusal> answer_fight_query(const PvmParts& parts, const FightQuery& query) {
    const auto boss = asked_boss(query);
    std::unique_ptr<SavedReplay> replay;
    if (auto id = kept_id(query)) {
        auto read = read_saved_replay(parts, *id);
        if (!read) return std::unexpected(read.error());
        replay = std::move(*read);
    } else if (!query.ts) {
        return std::unexpected(Refusal{400, kExpectedKill});
    }
    // Needed for a saved replay too, since its kill is also compared with the live ones.
    const LiveKills live(*parts.journal);
    LiveReports reports(*parts.journal);
    auto resolved = replay ? resolve_in_replay(*replay, query, boss) : resolve_live(live, reports, query, boss);
    if (!resolved) return std::unexpected(Refusal{404, kNoKnownFightStart});
    return reply_for(parts, std::move(*resolved), boss, LiveFights{live.index, reports});
}

// The result has one entry per record in the same order, and a record that cannot be resolved
// gives an empty entry instead of failing the rest.
std::vector<std::optional<FightReply>> analyse_clip(const PvmParts& parts, std::span<const FightQuery> records) {
    const LiveKills live(*parts.journal);
    LiveReports reports(*parts.journal);
    std::map<std::string, std::unique_ptr<SavedReplay>> replays;
    for (const auto& record : records) {
        auto id = kept_id(record);
        if (!id || replays.contains(*id)) continue;
        auto read = read_saved_replay(parts, *id);
        // A failed read is stored as null, so further records with that id do not try again.
        replays.emplace(*id, read ? std::move(*read) : nullptr);
    }
    // The live kills' reports are worked out together first: nearby kills share one copy of the journal
    // instead of each taking its own.
    std::vector<const Event*> live_kills;
    for (const auto& record : records) {
        if (kept_id(record)) continue;
        if (const Event* kill = live_kill(live, record, asked_boss(record))) live_kills.push_back(kill);
    }
    reports.prepare(live_kills);
    std::vector<std::optional<FightReply>> out;
    out.reserve(records.size());
    for (const auto& record : records) {
        const auto boss = asked_boss(record);
        std::optional<Resolved> resolved;
        if (auto id = kept_id(record)) {
            // The first loop stored an entry for every id, so this finds one each time and null
            // means the replay could not be read.
            if (auto& replay = replays[*id]) resolved = resolve_in_replay(*replay, record, boss);
        } else {
            resolved = resolve_live(live, reports, record, boss);
        }
        out.push_back(resolved
                          ? std::optional(reply_for(parts, std::move(*resolved), boss, LiveFights{live.index, reports}))
                          : std::nullopt);
    }
    return out;
}

}  // namespace tickreel::pvm
