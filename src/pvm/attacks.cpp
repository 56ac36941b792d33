/*
 * Lists NPC attacks on the player, pairs each with at most one hit and judges the protection
 * prayer against its style. A query goes to a saved replay or to a time range, which is copied
 * from the journal in one walk; both use attack_rows for rows not already cached, then clip prayer
 * bands to windows around the attacks. attack_rows gathers the candidates of all attacks before
 * assign_hits shares them out. Caching comes before hold_live blanks the rows of a live span, so
 * cached rows stay complete.
 */
#include "pvm/attacks.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "base/sat.h"
#include "pvm/attackers.h"

namespace tickreel::pvm::attacks {

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kHitSearchMs = 5'000;
constexpr std::int64_t kAfterOverlapMs = 40'000;
constexpr std::int64_t kContextBeforeMs = 60'000;
constexpr std::int64_t kContextAfterMs = 9'200;
constexpr std::int64_t kAssignLeadMs = 7'200;
constexpr std::int64_t kWindowMs = 10'000;
constexpr std::int64_t kSettleMs = 15'000;

struct HitGroup {
    std::int64_t tick = 0;
    std::int64_t ts = 0;
    std::int64_t damage = 0;
};

// An attack on its way to a row: `candidates` is filled first, then assign_hits sets `hit`, which
// stays empty when no candidate is left for it.
struct Pending {
    const Event* attack = nullptr;
    std::optional<std::int64_t> tick;
    std::optional<std::string> style;
    std::vector<HitGroup> candidates;
    std::optional<HitGroup> hit;
};

bool counts_as_hit(const Event& e, std::int64_t first_tick, std::int64_t last_tick) {
    auto tick = whole_field(e, "tick");
    auto amount = whole_field(e, "amount");
    return tick && *tick >= first_tick && *tick <= last_tick && amount && *amount > 0 && !is_over_time_hit(e);
}

std::vector<HitGroup> candidate_hits(const EventIndex& index, std::int64_t t, std::int64_t k,
                                     const std::optional<std::string>& style) {
    const auto [first, last] = hit_ticks(style);
    const std::int64_t first_tick = sat_add(k, first);
    const std::int64_t last_tick = sat_add(k, last);
    std::map<std::int64_t, HitGroup> groups;
    // Time only narrows the fetch, with 5 s of slack around the estimated landing times;
    // counts_as_hit then decides by tick.
    for (const Event* e : events_between(index, "damage_taken", sat_sub(sat_add(t, first * kTickMs), kHitSearchMs),
                                         sat_add(sat_add(t, last * kTickMs), kHitSearchMs))) {
        if (!counts_as_hit(*e, first_tick, last_tick)) continue;
        const std::int64_t tick = *whole_field(*e, "tick");
        const std::int64_t ts = storage::event_ts(*e);
        // Damage of 4 at 5100 ms and 7 at 5050 ms, both on tick 102, becomes one group with tick
        // 102, time 5050 and damage 11.
        auto [g, fresh] = groups.try_emplace(tick, HitGroup{tick, ts, 0});
        g->second.ts = std::min(g->second.ts, ts);
        g->second.damage = sat_add(g->second.damage, *whole_field(*e, "amount"));
    }
    std::vector<HitGroup> out;
    for (auto& [tick, g] : groups) out.push_back(g);
    std::sort(out.begin(), out.end(), [](const HitGroup& a, const HitGroup& b) {
        return std::tie(a.tick, a.ts, a.damage) < std::tie(b.tick, b.ts, b.damage);
    });
    return out;
}

// Lower classes pick first in assign_hits: melee has two ticks to land in, ranged and magic five,
// an unknown style six.
int style_class(const std::optional<std::string>& style) {
    if (!style) return 2;
    return *style == "melee" ? 0 : 1;
}

// Gives each hit to at most one attack, which takes its earliest free candidate. The strict pass
// skips a hit that landed while the prayer covered the attack's style, leaving it to attacks the
// prayer didn't stop; the second pass hands out what remains regardless. Take a ranged attack on
// tick 98, a melee one on tick 100 and a single hit on tick 100: melee picks first and gets it,
// but under Protect from Melee the strict pass skips it for melee and the ranged attack takes it.
void assign_hits(const EventIndex& index, std::vector<Pending>& attacks) {
    std::set<std::pair<std::int64_t, std::int64_t>> taken;
    for (const bool strict : {true, false}) {
        for (int cls = 0; cls < 3; ++cls) {
            for (auto& a : attacks) {
                if (a.hit || a.candidates.empty() || style_class(a.style) != cls) continue;
                for (const auto& c : a.candidates) {
                    if (taken.contains({c.tick, c.ts})) continue;
                    if (strict && a.style &&
                        verdict(state_at(index, "prayers", c.tick, c.ts), a.style) == std::optional("right"))
                        continue;
                    taken.insert({c.tick, c.ts});
                    a.hit = c;
                    break;
                }
            }
        }
    }
}

// For a styled attack without a hit: returns the first state in its landing ticks that covers the
// style, so one covered tick is enough for "right", else the state at the last tick. A ranged
// attack on tick 50 with Protect from Missiles up only on tick 53 is "right".
const Event* window_prayers(const EventIndex& index, const Pending& a, std::int64_t t) {
    const auto [first, last] = hit_ticks(a.style);
    const Event* state = nullptr;
    for (std::int64_t j = sat_add(*a.tick, first); j <= sat_add(*a.tick, last); ++j) {
        state = state_at(index, "prayers", j, sat_add(t, sat_mul(sat_sub(j, *a.tick), kTickMs)));
        if (protected_style(state) == a.style) return state;
        // When the last tick saturates at the maximum, the loop condition can't turn false and ++j
        // would overflow.
        if (j == kMax) break;
    }
    return state;
}

AttackRow row_of(const EventIndex& index, const Pending& a) {
    const std::int64_t t = storage::event_ts(*a.attack);
    AttackRow row;
    row.ts = t;
    row.tick = *a.tick;
    row.name = npc_name(*a.attack);
    row.style = a.style;
    const Event* prayers = nullptr;
    if (a.hit) {
        prayers = state_at(index, "prayers", a.hit->tick, a.hit->ts);
        row.basis = "hit";
        row.hit_tick = a.hit->tick;
        row.hit_ts = a.hit->ts;
        row.damage = a.hit->damage;
    } else {
        prayers = a.style ? window_prayers(index, a, t) : state_at(index, "prayers", *a.tick, t);
        row.basis = "window";
    }
    if (prayers != nullptr) row.prayer = string_field(*prayers, "overhead");
    // verdict can answer "none" without a style, so this test is what keeps the verdict of a
    // styleless attack empty.
    if (a.style) {
        if (auto v = verdict(prayers, a.style)) row.verdict = std::string(*v);
    }
    return row;
}

std::optional<std::string> style_of_band(const Event& prayers) {
    auto style = protected_style(&prayers);
    return style ? std::optional(std::string(*style)) : std::nullopt;
}

// The copies one range answer works from, taken in one walk of the journal.
struct RangeCopy {
    JournalLines lines;
    std::vector<Event> context;  // prayers and damage near the attacks, with the prayers in force before
    std::vector<Event> attacks;  // in time order, from the assignment's lead on
    std::vector<std::int64_t> attack_times;
    LiveTracker tracker;
};

}  // namespace

// An unlisted style string becomes none, so hit_ticks gives it the wide range of 0 to 5 ticks.
std::optional<std::string> attack_style(const Event& attack) {
    auto style = string_field(attack, "style");
    if (style == "melee" || style == "ranged" || style == "magic") return style;
    return std::nullopt;
}

std::pair<std::int64_t, std::int64_t> hit_ticks(const std::optional<std::string>& style) {
    if (!style) return {0, 5};
    if (*style == "melee") return {0, 1};
    return {1, 5};
}

// All attacks go in together because they compete for hits: leaving out an earlier one could hand
// its hit to a later one. An attack without a whole tick gets no candidates and so can't take a
// hit, but it keeps its place so that the result lines up with `attacks`.
std::vector<std::optional<AttackRow>> attack_rows(const EventIndex& index, std::span<const Event* const> attacks) {
    std::vector<Pending> pending;
    pending.reserve(attacks.size());
    for (const Event* e : attacks) {
        Pending p{e, whole_field(*e, "tick"), attack_style(*e), {}, std::nullopt};
        if (p.tick) p.candidates = candidate_hits(index, storage::event_ts(*e), *p.tick, p.style);
        pending.push_back(std::move(p));
    }
    assign_hits(index, pending);
    std::vector<std::optional<AttackRow>> rows;
    rows.reserve(pending.size());
    for (const auto& p : pending) rows.push_back(p.tick ? std::optional(row_of(index, p)) : std::nullopt);
    return rows;
}

// Closes a band whenever the protected style changes; the style at `from` is that of the last
// event before it. With Protect from Magic up since before 1000 and dropped at 1400, the range
// 1000 to 2000 gives one magic band, 1000 to 1400. The binary search needs the prayers events in
// time order.
std::vector<PrayerBand> prayer_bands(const EventIndex& index, std::int64_t from, std::int64_t to) {
    std::vector<PrayerBand> bands;
    const auto all = events_of_type(index, "prayers");
    auto first =
        std::partition_point(all.begin(), all.end(), [&](const Event* e) { return storage::event_ts(*e) < from; });
    std::optional<std::string> current = first == all.begin() ? std::nullopt : style_of_band(**(first - 1));
    std::int64_t band_start = from;
    for (auto it = first; it != all.end() && storage::event_ts(**it) <= to; ++it) {
        auto style = style_of_band(**it);
        if (style == current) continue;
        const std::int64_t ts = storage::event_ts(**it);
        // A change exactly at the band's start would otherwise leave an empty band.
        if (current && band_start < ts) bands.push_back({band_start, ts, *current});
        current = std::move(style);
        band_start = ts;
    }
    // A prayer still up runs to `to`. For a saved replay that is the maximum time, and clip_bands
    // cuts it back.
    if (current && band_start < to) bands.push_back({band_start, to, *current});
    return bands;
}

std::vector<std::pair<std::int64_t, std::int64_t>> attack_windows(std::span<const std::int64_t> times) {
    std::vector<std::pair<std::int64_t, std::int64_t>> windows;
    for (std::int64_t t : times) {
        const std::int64_t reach = sat_add(t, kWindowMs);
        // Both ends lie 10 s past an attack, so their difference is the time between the attacks.
        // Attacks at 100 s and 130 s give 90 to 110 and 120 to 140, joined as 90 to 140; an attack
        // at 131 s would open its own window.
        if (!windows.empty() && sat_sub(reach, windows.back().second) <= 3 * kWindowMs) {
            windows.back().second = std::max(windows.back().second, reach);
        } else {
            windows.emplace_back(sat_sub(t, kWindowMs), reach);
        }
    }
    return windows;
}

// The binary search needs windows in order and apart, as attack_windows returns them. A band from
// 100 s to 135 s over the windows 90 to 110 and 130 to 150 yields 100 to 110 and 130 to 135.
std::vector<PrayerBand> clip_bands(std::span<const std::pair<std::int64_t, std::int64_t>> windows,
                                   std::span<const PrayerBand> bands) {
    std::vector<PrayerBand> out;
    for (const auto& band : bands) {
        auto w = std::partition_point(windows.begin(), windows.end(),
                                      [&](const auto& window) { return window.second <= band.from; });
        for (; w != windows.end() && w->first < band.to; ++w) {
            const std::int64_t from = std::max(band.from, w->first);
            const std::int64_t to = std::min(band.to, w->second);
            if (from < to) out.push_back({from, to, band.style});
        }
    }
    return out;
}

void hold_live(std::vector<AttackRow>& rows, std::vector<PrayerBand>& bands, std::int64_t since) {
    for (auto& row : rows) {
        if (row.ts < since) continue;
        row.prayer.reset();
        row.verdict.reset();
        row.basis.reset();
        row.hit_tick.reset();
        row.hit_ts.reset();
        row.damage.reset();
        row.live = true;
    }
    const std::int64_t cut = sat_sub(since, kWindowMs);
    // Bands starting at or past the cut go first, so that clamping the rest can't leave one empty
    // or reversed. With `since` at 100 s the cut is 90 s: a band of 80 to 95 ends at 90, and one
    // of 92 to 97 goes.
    std::erase_if(bands, [&](const PrayerBand& b) { return b.from >= cut; });
    for (auto& b : bands) b.to = std::min(b.to, cut);
}

namespace {}  // namespace

std::int64_t settled_by(const JournalLines& lines, std::int64_t now) {
    // The minimum time stands for no newest event. Taking the smaller value then would put the
    // settled time in the far past, so the clock alone counts.
    const bool any = lines.newest() != kMin;
    return sat_sub(any ? std::min(now, lines.newest()) : now, kSettleMs);
}

namespace {

struct RangeBounds {
    std::int64_t from, to, start, lo, hi, context_from;
};

// With `from` 0 s, `to` 300 s and `after` 200 s, start is 160 s, lo 100 s, hi 309.2 s and
// context_from 152.8 s. Rows are listed from `start`, prayers and damage are copied from `lo` to
// `hi`, and attacks from `context_from` on take part in the hit assignment.
RangeBounds bounds_of(std::int64_t from, std::int64_t to, std::optional<std::int64_t> after) {
    RangeBounds b{};
    b.from = from;
    b.to = to;
    b.start = after ? std::max(from, sat_sub(*after, kAfterOverlapMs)) : from;
    b.lo = sat_sub(b.start, kContextBeforeMs);
    b.hi = sat_add(to, kContextAfterMs);
    b.context_from = std::max(from, sat_sub(b.start, kAssignLeadMs));
    return b;
}

void copy_range(const storage::EventJournal& journal, const RangeBounds& b, RangeCopy& copy) {
    // npc_attack lines get in only through LiveTracker::wants, so the attack list depends on the
    // tracker accepting that type. Prayers have no lower bound because the state in force at `lo`
    // may have been set long before.
    copy.lines = JournalLines(journal, [&](std::int64_t ts, std::string_view type) {
        if (LiveTracker::wants(type)) return true;
        return (type == "prayers" && ts <= b.hi) || (type == "damage_taken" && b.lo <= ts && ts <= b.hi);
    });
    std::optional<std::int64_t> seed_ts;
    std::optional<Event> seed_value;
    std::vector<std::pair<std::int64_t, Event>> attacks;
    for (std::size_t i = 0; i < copy.lines.size(); ++i) {
        const std::int64_t ts = copy.lines.ts(i);
        const auto type = copy.lines.type(i);
        // Fed before the branches, whose `continue` would otherwise keep some lines from the
        // tracker.
        copy.tracker.feed(copy.lines, i);
        if (type == "prayers" && ts < b.lo) {
            // On equal times the later line wins, so the seed is the last prayers event before
            // `lo`.
            if (seed_ts && *seed_ts > ts) continue;
            seed_ts = ts;
            seed_value = copy.lines.value(i);
        } else if ((type == "prayers" || type == "damage_taken") && b.lo <= ts && ts <= b.hi) {
            copy.context.push_back(copy.lines.value(i));
        } else if (type == "npc_attack" && b.from <= ts && ts <= b.to) {
            // Every attack since `from` makes windows: attacks up to 30 s apart join one, so one long before
            // `start` can still hold the bands from `start` on.
            auto attack = copy.lines.value(i);
            if (!whole_field(attack, "tick")) continue;
            copy.attack_times.push_back(ts);
            if (ts >= b.context_from) attacks.emplace_back(ts, std::move(attack));
        }
    }
    if (seed_value) copy.context.push_back(std::move(*seed_value));
    std::sort(copy.attack_times.begin(), copy.attack_times.end());
    // Stable, so attacks at the same time keep the journal's order when they compete for hits.
    std::stable_sort(attacks.begin(), attacks.end(), [](const auto& a, const auto& c) { return a.first < c.first; });
    for (auto& [ts, attack] : attacks) copy.attacks.push_back(std::move(attack));
}

}  // namespace

AttackList attacks_for_range(const PvmParts& parts, std::int64_t from, std::int64_t to,
                             std::optional<std::int64_t> after, std::int64_t now) {
    const auto b = bounds_of(from, to, after);
    RangeCopy copy;
    copy_range(*parts.journal, b, copy);
    const auto index = storage::index_events_by_type(copy.context);
    std::vector<const Event*> all;
    std::vector<std::size_t> output;  // positions in `all` from `start` on
    std::vector<AttackKey> keys;
    for (const auto& a : copy.attacks) {
        // Attacks before `start` still go into `all`, so that they claim their own hits, but they
        // aren't listed.
        if (storage::event_ts(a) >= b.start) {
            output.push_back(all.size());
            keys.push_back(AttackKey::of(a));
        }
        all.push_back(&a);
    }
    auto& cache = parts.caches->attacks;
    auto [settled, generation] = cache.settled_rows(keys, copy.lines.oldest());
    std::vector<std::optional<AttackRow>> computed;
    // One missing row means computing them all, since the hit assignment depends on the
    // neighbours. `computed` follows `all`, while `settled` and `keys` follow `output`, hence
    // computed[output[i]] below; when every row is settled, `computed` stays empty and isn't read.
    if (std::any_of(settled.begin(), settled.end(), [](const auto& r) { return !r; }))
        computed = attack_rows(index, all);
    const std::int64_t settle_by = settled_by(copy.lines, now);
    AttackList list;
    list.from = b.start;
    std::vector<std::pair<AttackKey, AttackRow>> to_settle;
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (settled[i]) {
            list.attacks.push_back(std::move(*settled[i]));
            continue;
        }
        auto& row = computed[output[i]];
        if (!row) continue;
        if (row->ts <= settle_by) to_settle.emplace_back(keys[i], *row);
        list.attacks.push_back(std::move(*row));
    }
    cache.settle(std::move(to_settle), generation);
    list.prayers = clip_bands(attack_windows(copy.attack_times), prayer_bands(index, b.start, to));
    list.settled = std::min(to, settle_by);
    list.live = copy.tracker.span(now);
    if (list.live) hold_live(list.attacks, list.prayers, list.live->since);
    return list;
}

std::expected<SharedList, Refusal> attacks_for_kept(const PvmParts& parts, const std::string& id, std::int64_t now) {
    // Looked up before the cache, so a replay no longer in the library is refused even while its
    // list is cached.
    auto found = kept::find_kept(*parts.library, id);
    if (!found) return std::unexpected(Refusal{404, kNoSuchSavedReplay});
    auto& cache = parts.caches->attacks;
    SharedList list = cache.recent(id);
    if (!list) {
        auto events = parts.caches->saved_fights.read_events(found->folder);
        if (!events) return std::unexpected(Refusal{404, kEventsUnreadable});
        const auto index = storage::index_events_by_type(*events);
        auto fresh = std::make_shared<AttackList>();
        std::vector<std::int64_t> times;
        for (auto& row : attack_rows(index, events_between(index, "npc_attack", kMin, kMax))) {
            if (!row) continue;
            times.push_back(row->ts);
            fresh->attacks.push_back(std::move(*row));
        }
        fresh->prayers = clip_bands(attack_windows(times), prayer_bands(index, kMin, kMax));
        list = fresh;
        cache.remember(id, list);
    }
    const auto live = buffer_live_span(*parts.journal, now);
    // Relies on rows being in time order: if the last one precedes the live span, they all do, and
    // the cached list goes out without a copy.
    if (!live || list->attacks.empty() || list->attacks.back().ts < live->since) return list;
    // The cached list is shared, so the verdicts are withheld on a copy; once the live span is
    // over, the cached list is returned in full.
    auto held = std::make_shared<AttackList>(*list);
    hold_live(held->attacks, held->prayers, live->since);
    held->live = live;
    return held;
}

std::expected<SharedList, Refusal> attacks_for_query(const PvmParts& parts, const AttacksQuery& query,
                                                     std::int64_t now) {
    if (query.kept && !query.kept->empty()) return attacks_for_kept(parts, *query.kept, now);
    if (!query.from || !query.to) return std::unexpected(Refusal{400, kExpectedRange});
    return std::make_shared<const AttackList>(attacks_for_range(parts, *query.from, *query.to, query.after, now));
}

void write_live_span(json::TextWriter& w, const std::optional<LiveSpan>& span) {
    w.key("live");
    if (!span) return w.null();
    w.begin_object();
    json_text::write_i64(w, "since", span->since);
    json_text::write_i64(w, "until", span->until);
    w.end_object();
}

std::string attack_list_json(const AttackList& list) {
    using namespace json_text;
    json::TextWriter w;
    w.begin_object();
    write_opt_i64(w, "from", list.from);
    w.key("attacks");
    w.begin_array();
    for (const auto& r : list.attacks) {
        w.begin_object();
        write_i64(w, "ts", r.ts);
        write_i64(w, "tick", r.tick);
        write_str(w, "name", r.name);
        write_opt_string(w, "style", r.style);
        write_opt_string(w, "prayer", r.prayer);
        write_opt_string(w, "verdict", r.verdict);
        write_opt_string(w, "basis", r.basis);
        write_opt_i64(w, "hitTick", r.hit_tick);
        write_opt_i64(w, "hitTs", r.hit_ts);
        write_opt_i64(w, "damage", r.damage);
        // Tells a reader that empty prayer, verdict and hit members are withheld rather than not
        // found.
        write_bool(w, "live", r.live);
        w.end_object();
    }
    w.end_array();
    w.key("prayers");
    w.begin_array();
    for (const auto& band : list.prayers) {
        w.begin_object();
        write_i64(w, "from", band.from);
        write_i64(w, "to", band.to);
        write_str(w, "style", band.style);
        w.end_object();
    }
    w.end_array();
    write_opt_i64(w, "settled", list.settled);
    write_live_span(w, list.live);
    w.end_object();
    return w.take();
}

}  // namespace tickreel::pvm::attacks
