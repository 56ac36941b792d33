/*
 * Turns each kill into a ranked list of big hits, close calls and idle stretches, and answers a
 * request for them from a saved replay or from the journal. fight_moments does the central work:
 * it settles the fight's tick range, gathers its rows into a Fight, runs the three finders, which
 * each keep their own worst few, and merges the results by time. Around it, buffer_moments adds
 * the cache and the grouping of journal reads, and mark_live adjusts hits that are too recent to
 * judge. The field tables at the end decide which members are written for each kind.
 */
#include "pvm/moments.h"

#include <algorithm>
#include <limits>

#include "base/sat.h"
#include "game/tables.h"
#include "json/fields.h"
#include "pvm/attacks.h"
#include "pvm/fight_report.h"
#include "pvm/journal_window.h"
#include "pvm/weapons.h"

namespace tickreel::pvm::moments {

namespace {

// Stand in for a missing bound, so a saved replay asked for without a range gives the fights of
// its whole time span.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// Widens the time window on both sides of the fight. The tick bounds then decide what belongs to
// it.
constexpr std::int64_t kWindowMarginMs = 5'000;
// Used when no row of the fight has a maximum. At 15 percent a tick then needs 15 damage, as 15 *
// 100 = 1500 reaches 99 * 15 = 1485 and 1400 doesn't.
constexpr std::int64_t kDefaultMaxHp = 99;
constexpr std::int64_t kAttackerLookbackMs = 10'000;

using Wide = __int128;

// The counted hits of one tick. The time is that of the first event counted, and the total stops
// at the 64-bit limit instead of wrapping.
struct TickDamage {
    std::int64_t tick = 0;
    std::int64_t ts = 0;
    std::vector<std::int64_t> amounts;
    std::int64_t total = 0;
};

// What the finders share about one fight, with both first_tick and tick inside it. The index is
// held by reference and the rows point at events, so both must outlive this.
struct Fight {
    const EventIndex& index;
    std::int64_t ts = 0;
    std::int64_t tick = 0;
    std::int64_t first_tick = 0;
    TickRows rows;
};

// Collects direct hits by their tick, not their time: several hits on one tick make one group.
// Groups come in the order their first hit was met.
std::vector<TickDamage> damage_by_tick(const Fight& f, std::int64_t from, std::int64_t to) {
    std::vector<TickDamage> groups;
    for (const Event* e : events_between(f.index, "damage_taken", from, to)) {
        auto tick = whole_field(*e, "tick");
        auto amount = whole_field(*e, "amount");
        // Damage over time is left out so that it can't lift a small hit over the threshold.
        // Events without a whole tick or with an amount below 1 are passed over too.
        if (!tick || *tick < f.first_tick || *tick > f.tick || !amount || *amount < 1 || is_over_time_hit(*e)) continue;
        auto g = std::find_if(groups.begin(), groups.end(), [&](const TickDamage& d) { return d.tick == *tick; });
        if (g == groups.end()) g = groups.insert(groups.end(), TickDamage{*tick, storage::event_ts(*e), {}, 0});
        g->amounts.push_back(*amount);
        g->total = sat_add(g->total, *amount);
    }
    return groups;
}

// Ranks must be given after the sort and the cut. They stay with the moments when fight_moments
// later reorders everything by time.
template <typename Better>
void keep_worst(std::vector<Moment>& found, Better better) {
    std::stable_sort(found.begin(), found.end(), better);
    if (found.size() > kPerKind) found.resize(kPerKind);
    for (std::size_t i = 0; i < found.size(); ++i) found[i].rank = i + 1;
}

// Sets both members or clears both, never one alone. low_hp depends on that when it reads them
// unchecked.
void set_hp(Moment& m, const std::optional<Hp>& hp) {
    m.hp = hp ? std::optional(hp->hp) : std::nullopt;
    m.max_hp = hp ? std::optional(hp->max_hp) : std::nullopt;
}

// Takes the groups by value because their amounts are moved into the moments. The costlier lookups
// wait until only the kept hits are left.
std::vector<Moment> big_hits(const Fight& f, std::vector<TickDamage> damage, std::optional<std::int64_t> max_hp,
                             AttackerMemo& memo) {
    // Both sides are scaled by 100 instead of dividing, so nothing is rounded away, and the
    // 128-bit type keeps the products from overflowing.
    const Wide threshold = static_cast<Wide>(max_hp.value_or(kDefaultMaxHp)) * kBigHitPercent;
    std::vector<Moment> found;
    for (auto& d : damage) {
        if (static_cast<Wide>(d.total) * 100 < threshold) continue;
        Moment m;
        m.kind = MomentKind::hit;
        m.tick = d.tick;
        m.ts = d.ts;
        m.amount = d.total;
        m.hits = std::move(d.amounts);
        // Sorting through reverse iterators puts the largest hit first.
        std::sort(m.hits.rbegin(), m.hits.rend());
        found.push_back(std::move(m));
    }
    keep_worst(found, [](const Moment& a, const Moment& b) {
        return a.amount != b.amount ? a.amount > b.amount : a.tick < b.tick;
    });
    for (auto& m : found) {
        set_hp(m, hp_at_tick(f.rows, m.tick));
        // An entry is made even when no attacker is found, so an empty answer is remembered and
        // not searched for again.
        auto [entry, fresh] = memo.try_emplace({m.tick, m.ts});
        if (fresh)
            entry->second =
                npc_attacks(f.index, m.tick, m.ts, sat_sub(m.ts, kAttackerLookbackMs), sat_add(m.ts, kTickMs));
        if (entry->second) {
            m.from = entry->second->from;
            m.style = entry->second->style;
        }
        // Needs the style filled in just above, since the verdict weighs the prayers in force at
        // the hit against it.
        if (auto v = verdict(state_at(f.index, "prayers", m.tick, m.ts), m.style)) m.protection = std::string(*v);
    }
    return found;
}

// h1/m1 < h2/m2, both maxima above 0.
bool lower_share(const Hp& a, const Hp& b) {
    // Compares by cross-multiplying, so no fraction is rounded. For 12/120 against 10/99, 12 * 99
    // = 1188 is below 10 * 120 = 1200, so 12/120 is the lower share.
    return static_cast<Wide>(a.hp) * b.max_hp < static_cast<Wide>(b.hp) * a.max_hp;
}

// A close call's hit points, which it always has.
Hp low_hp(const Moment& m) { return {*m.hp, *m.max_hp}; }

// Walks the rows in tick order with at most one stretch open. The first low row opens it, lower
// ones move its low point, and the first row back at the limit ends it. Rows without usable hit
// points neither open nor end a stretch.
std::vector<Moment> close_calls(const Fight& f) {
    std::vector<Moment> found;
    std::optional<Moment> open;
    for (const auto& [tick, row] : f.rows) {
        auto hp = hp_at_tick(f.rows, tick);
        if (!hp) continue;
        // With a maximum of 99, 19 hit points are low (1900 < 1980) and 20 are not (2000).
        const bool low = static_cast<Wide>(hp->hp) * 100 < static_cast<Wide>(hp->max_hp) * kCloseCallPercent;
        const std::int64_t ts = storage::event_ts(*row);
        if (low && !open) {
            open = Moment{.kind = MomentKind::close, .tick = tick, .ts = ts, .low_tick = tick, .low_ts = ts};
            set_hp(*open, hp);
        } else if (low && lower_share(*hp, low_hp(*open))) {
            // Only a strictly lower share gets here, so among equal lows the earliest tick is
            // kept.
            set_hp(*open, hp);
            open->low_tick = tick;
            open->low_ts = ts;
        } else if (!low && open) {
            // The end is the first row that is no longer low, not the last low one.
            open->end_tick = tick;
            open->end_ts = ts;
            found.push_back(std::move(*open));
            open.reset();
        }
    }
    // A stretch still low at the fight's last row is kept without an end.
    if (open) found.push_back(std::move(*open));
    // A stretch that reached 0 is not one the player survived. It goes before the ranking so that
    // it can't take one of the places.
    std::erase_if(found, [](const Moment& m) { return *m.hp <= 0; });
    keep_worst(found, [](const Moment& a, const Moment& b) {
        // Both directions are tested because equal shares can come from different numbers, such as
        // 10/100 and 5/50. Those fall through to the earlier tick.
        if (lower_share(low_hp(a), low_hp(b))) return true;
        if (lower_share(low_hp(b), low_hp(a))) return false;
        return a.tick < b.tick;
    });
    return found;
}

// Picks from the gaps that weapons_used already measured and ranks them by ticks lost, the earlier
// first on a tie.
std::vector<Moment> attack_gaps(const Uptime& uptime) {
    std::vector<Moment> found;
    for (const auto& g : uptime.gaps) {
        // A gap must cost at least three ticks and at least one full attack of its weapon. At
        // speed 5 a loss of 4 is skipped, and at speed 2 a loss of 2 is skipped but 3 is kept.
        if (g.lost < kMinGapTicks || g.lost < g.speed) continue;
        Moment m{.kind = MomentKind::gap, .tick = g.tick, .ts = g.ts, .end_tick = g.end_tick, .end_ts = g.end_ts};
        m.ticks = sat_sub(m.end_tick.value_or(0), m.tick);
        m.lost = g.lost;
        m.speed = g.speed;
        // The name stays empty when the gap has no weapon or its id has no known name.
        if (auto name = g.weapon ? game::item_name(*g.weapon) : std::nullopt) m.weapon = std::string(*name);
        m.spells = g.spell;
        m.last = g.last;
        found.push_back(std::move(m));
    }
    keep_worst(found,
               [](const Moment& a, const Moment& b) { return a.lost != b.lost ? a.lost > b.lost : a.tick < b.tick; });
    return found;
}

// Gives big_hits one yardstick for the whole fight. A row counts here even when its current hit
// points are missing, which hp_at_tick wouldn't accept.
std::optional<std::int64_t> greatest_max_hp(const TickRows& rows) {
    std::optional<std::int64_t> best;
    for (const auto& [tick, row] : rows) {
        auto max_hp = whole_field(*row, "maxHp");
        if (max_hp && *max_hp > 0 && (!best || *max_hp > *best)) best = max_hp;
    }
    return best;
}

std::vector<const Event*> kills_within(const EventIndex& index, std::int64_t from, std::int64_t to) {
    auto kills = events_between(index, "npc_kill", from, to);
    return {kills.begin(), kills.end()};
}

}  // namespace

// Order matters here: the first tick sets the window, the window gives the rows, and the rows give
// the maximum that the big hits are measured against.
std::optional<FightMoments> fight_moments(const Event& kill, const EventIndex& index, AttackerMemo& memo) {
    auto start = fight_start(kill);
    if (!start) return std::nullopt;
    const std::int64_t ts = storage::event_ts(kill);
    const auto uptime = weapons_used(index, ts, start->start_ms, start->start_tick, start->tick);
    // Both ends count, hence the 1. A kill on tick 1000 with 50 ticks of uptime starts at 951.
    Fight f{index, ts, start->tick, sat_add<std::int64_t>(sat_sub(start->tick, uptime.ticks), 1), {}};
    // When the uptime reaches back before the known start, the start time moves back 600 ms a
    // tick: from tick 955 to 951 is 2400 ms. A later first tick moves nothing.
    const std::int64_t lead = sat_mul(std::max<std::int64_t>(sat_sub(start->start_tick, f.first_tick), 0), kTickMs);
    const std::int64_t s0 = sat_sub(start->start_ms, lead);
    const std::int64_t from = sat_sub(s0, kWindowMarginMs);
    const std::int64_t to = sat_add(ts, kWindowMarginMs);
    f.rows = tick_rows(index, from, to);
    // The margin lets in rows from before and after the fight, which would otherwise count as
    // close calls or raise the maximum.
    std::erase_if(f.rows, [&](const auto& entry) { return entry.first < f.first_tick || entry.first > f.tick; });

    FightMoments out;
    out.name = string_field(kill, "name").value_or("Monster");
    out.kill_id = string_field(kill, "killId");
    out.ts = ts;
    out.tick = f.tick;
    out.start_tick = f.first_tick;
    auto first_row = f.rows.find(f.first_tick);
    // The recorded time of the first tick is preferred, and the one worked out from tick lengths
    // serves when that row is missing.
    out.start_ts = first_row != f.rows.end() ? storage::event_ts(*first_row->second) : s0;
    out.max_hp = greatest_max_hp(f.rows);
    out.gaps_known = uptime.by_weapon;
    // Fewer than two attacks leave no pair to measure between. With two or more, the speed is
    // given as what was lacking.
    if (!uptime.by_weapon) out.gaps_missing = uptime.attacks < 2 ? "attacks" : "speed";

    out.moments = big_hits(f, damage_by_tick(f, from, to), out.max_hp, memo);
    for (auto& m : close_calls(f)) out.moments.push_back(std::move(m));
    for (auto& m : attack_gaps(uptime)) out.moments.push_back(std::move(m));
    // Being stable, this leaves moments of equal time in the order hit, close call, gap.
    std::stable_sort(out.moments.begin(), out.moments.end(),
                     [](const Moment& a, const Moment& b) { return a.ts < b.ts; });
    return out;
}

// Indexes the events once for all kills and shares one memo, so fights that overlap don't look up
// the same hit twice. Kills without a known start are left out.
std::vector<FightMoments> saved_replay_moments(std::span<const Event> events, std::optional<std::int64_t> from,
                                               std::optional<std::int64_t> to) {
    const auto index = storage::index_events_by_type(events);
    AttackerMemo memo;
    std::vector<FightMoments> fights;
    for (const Event* kill : kills_within(index, from.value_or(kMin), to.value_or(kMax)))
        if (auto fight = fight_moments(*kill, index, memo)) fights.push_back(std::move(*fight));
    return fights;
}

// Reads the journal once for the kills and the live span, takes what the cache has, and works out
// the rest in groups. The cache lookup must come before the work, because its generation guards
// the store.
BufferMoments buffer_moments(const PvmParts& parts, std::int64_t from, std::int64_t to, std::int64_t now) {
    const JournalLines lines(*parts.journal, [&](std::int64_t ts, std::string_view type) {
        return attacks::LiveTracker::wants(type) || (type == "npc_kill" && from <= ts && ts <= to);
    });
    attacks::LiveTracker tracker;
    std::vector<Event> kills;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The tracker gets each line that passed the filter, inside the asked range or not,
        // because the live span doesn't depend on that range.
        tracker.feed(lines, i);
        // The filter's first half ignores time, so the range has to be tested again.
        if (lines.type(i) == "npc_kill" && from <= lines.ts(i) && lines.ts(i) <= to) kills.push_back(lines.value(i));
    }
    std::stable_sort(kills.begin(), kills.end(),
                     [](const Event& a, const Event& b) { return storage::event_ts(a) < storage::event_ts(b); });
    std::vector<KillRef> refs;
    for (const auto& k : kills) refs.push_back(kill_ref(k));
    auto cached = parts.caches->moments.look_up(refs, lines.oldest());
    auto& results = cached.found;
    // Points into kills, which must not grow or be reordered from here on.
    std::vector<const Event*> pending;
    for (std::size_t i = 0; i < kills.size(); ++i)
        if (!results.contains(refs[i]) && fight_start(kills[i])) pending.push_back(&kills[i]);

    AttackerMemo memo;
    std::vector<std::pair<KillRef, FightMoments>> to_store;
    const std::int64_t settle_by = attacks::settled_by(lines, now);
    // Kills of one group share a single journal read and index.
    for (const auto& group : group_kills(pending)) {
        const auto events = journal_window(*parts.journal, group.from, group.to);
        const auto index = storage::index_events_by_type(events);
        for (const Event* kill : group.kills) {
            auto fight = fight_moments(*kill, index, memo);
            if (!fight) continue;
            const auto ref = kill_ref(*kill);
            // Only settled kills are stored, and newer ones are worked out afresh on each request.
            // The copy must be made before the next line moves the fight away.
            if (storage::event_ts(*kill) <= settle_by) to_store.emplace_back(ref, *fight);
            results.insert_or_assign(ref, std::move(*fight));
        }
    }
    // Passes back the generation from the lookup, so the cache can refuse fights worked out before
    // it was cleared.
    parts.caches->moments.store(std::move(to_store), cached.generation);

    BufferMoments out;
    // The results are unordered, so the sorted references put the fights back in time order.
    // Erasing each one after use keeps a repeated reference from giving an emptied fight.
    for (const auto& ref : refs) {
        auto it = results.find(ref);
        if (it == results.end()) continue;
        out.fights.push_back(std::move(it->second));
        results.erase(it);
    }
    out.live = tracker.span(now);
    return out;
}

// Changes the answer's own fights, not the cached ones, which keep their verdicts for when the
// span has moved on.
std::optional<attacks::LiveSpan> mark_live(std::vector<FightMoments>& fights,
                                           const std::optional<attacks::LiveSpan>& span) {
    if (!span) return std::nullopt;
    bool marked = false;
    for (auto& fight : fights) {
        for (auto& m : fight.moments) {
            if (m.kind != MomentKind::hit || m.ts < span->since) continue;
            m.protection.reset();
            m.live = true;
            marked = true;
        }
    }
    return marked ? span : std::nullopt;
}

// A named saved replay wins over the range, whose bounds are then optional. Without one, both
// bounds are required and the journal is read.
std::expected<MomentsAnswer, Refusal> moments_for_request(const PvmParts& parts, const MomentsQuery& query,
                                                          std::int64_t now) {
    MomentsAnswer answer;
    std::optional<attacks::LiveSpan> span;
    if (query.kept && !query.kept->empty()) {
        auto found = kept::find_kept(*parts.library, *query.kept);
        if (!found) return std::unexpected(Refusal{404, kNoSuchSavedReplay});
        auto events = parts.caches->saved_fights.read_events(found->folder);
        if (!events) return std::unexpected(Refusal{404, kEventsUnreadable});
        answer.fights = saved_replay_moments(*events, query.from, query.to);
        // The span comes from the journal even here, so a replay saved moments ago gets its latest
        // hits marked as well.
        span = attacks::buffer_live_span(*parts.journal, now);
    } else if (query.from && query.to) {
        auto buffer = buffer_moments(parts, *query.from, *query.to, now);
        answer.fights = std::move(buffer.fights);
        span = buffer.live;
    } else {
        return std::unexpected(Refusal{400, attacks::kExpectedRange});
    }
    answer.live = mark_live(answer.fights, span);
    return answer;
}

using json_text::Field;
using json_text::Written;

// The members of each kind of moment after its kind, tick, time and rank.
constexpr auto kHitFields = std::tuple{
    Field{"amount", &Moment::amount},
    Field{"hits", &Moment::hits},
    Field{"hp", &Moment::hp},
    Field{"maxHp", &Moment::max_hp},
    Written<Moment>{"from", [](json::TextWriter& w, std::string_view, const Moment& m) { write_from(w, m.from); }},
    Field{"style", &Moment::style},
    Field{"protection", &Moment::protection},
    Field{"live", &Moment::live},
};
// The end members are unset for a stretch that was still low when the fight ended.
constexpr auto kCloseFields = std::tuple{
    Field{"endTick", &Moment::end_tick}, Field{"endTs", &Moment::end_ts}, Field{"hp", &Moment::hp},
    Field{"maxHp", &Moment::max_hp},     Field{"lowTick", &Moment::low_tick}, Field{"lowTs", &Moment::low_ts},
};
// Shares its end members with the close calls. The ticks are the whole length of the gap, while
// lost is the part counted against the player.
constexpr auto kGapFields = std::tuple{
    Field{"endTick", &Moment::end_tick}, Field{"endTs", &Moment::end_ts},   Field{"ticks", &Moment::ticks},
    Field{"lost", &Moment::lost},        Field{"speed", &Moment::speed},    Field{"weapon", &Moment::weapon},
    Field{"spells", &Moment::spells},    Field{"last", &Moment::last},
};

constexpr auto record_fields(std::type_identity<Moment>) {
    return std::tuple{
        Written<Moment>{"kind",
                        [](json::TextWriter& w, std::string_view key, const Moment& m) {
                            // Indexed by the enum's value, so the order must match MomentKind: hit
                            // 0, close 1, gap 2.
                            static constexpr std::string_view kKinds[] = {"hit", "close", "gap"};
                            json_text::write_str(w, key, kKinds[static_cast<int>(m.kind)]);
                        }},
        Field{"tick", &Moment::tick},
        Field{"ts", &Moment::ts},
        Field{"rank", &Moment::rank},
        // The members of its kind, each under its own key.
        Written<Moment>{"", [](json::TextWriter& w, std::string_view, const Moment& m) {
                            // A new kind needs its own case here and its own field table.
                            switch (m.kind) {
                                case MomentKind::hit: return json_text::write_fields(w, m, kHitFields);
                                case MomentKind::close: return json_text::write_fields(w, m, kCloseFields);
                                case MomentKind::gap: return json_text::write_fields(w, m, kGapFields);
                            }
                        }},
    };
}

constexpr auto record_fields(std::type_identity<FightMoments>) {
    return std::tuple{
        Field{"name", &FightMoments::name},
        Field{"killId", &FightMoments::kill_id},
        Field{"ts", &FightMoments::ts},
        Field{"tick", &FightMoments::tick},
        Field{"startTs", &FightMoments::start_ts},
        Field{"startTick", &FightMoments::start_tick},
        Field{"maxHp", &FightMoments::max_hp},
        Field{"gapsKnown", &FightMoments::gaps_known},
        Field{"gapsMissing", &FightMoments::gaps_missing},
        Field{"moments", &FightMoments::moments},
    };
}

constexpr auto record_fields(std::type_identity<MomentRules>) {
    return std::tuple{
        Field{"perKind", &MomentRules::per_kind},
        Field{"bigHitPercent", &MomentRules::big_hit_percent},
        Field{"closeCallPercent", &MomentRules::close_call_percent},
        Field{"minGapTicks", &MomentRules::min_gap_ticks},
    };
}

// The rules come from the answer, not from the constants, so that a panel made under other rules
// shows those.
constexpr auto record_fields(std::type_identity<MomentsAnswer>) {
    return std::tuple{
        Field{"fights", &MomentsAnswer::fights},
        Field{"rules", &MomentsAnswer::rules},
        Written<MomentsAnswer>{"live", [](json::TextWriter& w, std::string_view, const MomentsAnswer& a) {
                                   attacks::write_live_span(w, a.live);
                               }},
    };
}

void write_moments(json::TextWriter& w, const MomentsAnswer& answer) { json_text::write_record(w, answer); }

// Wraps write_moments for callers that want the text itself and have no writer open.
std::string moments_json(const MomentsAnswer& answer) {
    json::TextWriter w;
    write_moments(w, answer);
    return w.take();
}

}  // namespace tickreel::pvm::moments
