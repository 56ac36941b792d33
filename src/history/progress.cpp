/*
 * Turns the kill and death lists into one row per boss and writes them out as JSON. boss_rows
 * groups the kills by boss key, makes a row of each group, then finds the key each death belongs
 * under and counts it there; progress_summary and boss_facts both start from that result. These
 * two copy what they need out of the history records, so that progress_json and boss_json can work
 * without them. First and last times are taken from the ends of the lists, which must be in
 * ascending time order.
 */
#include "history/progress.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/sat.h"
#include "game/bosses.h"
#include "history/times.h"
#include "json/writer.h"

namespace tickreel::progress {

namespace {

using history::Death;
using history::Kill;
using history::whole_ms;

constexpr std::size_t kRecentKills = 10;
// The game's best is shown only when it beats the stored one by more than this many seconds:
// against 61.20, a game best of 60.60 is shown and 61.17 is not.
constexpr double kGamePbMargin = 0.05;
constexpr std::int64_t kSavedNearMs = 20'000;
constexpr std::int64_t kSpanGapMs = 1'000;

// Needs at least one kill and a time on each: the seconds are read without a check, and an empty
// list would divide by zero.
double mean(std::span<const Kill* const> kills) {
    double sum = 0;
    for (const Kill* k : kills) sum += *k->secs;
    return sum / static_cast<double>(kills.size());
}

// The game's own best, newest kill first: a pb kill timed by the game, or the best a kill reported.
std::optional<double> game_best(std::span<const Kill* const> group) {
    // The newest kill with something to say decides, even when an older one reports a lower time.
    // A pb kill without a game time is passed over.
    for (auto it = group.rbegin(); it != group.rend(); ++it) {
        const Kill& k = **it;
        if (k.pb) {
            if (k.secs && k.source == "game") return k.secs;
        } else if (k.game_pb) {
            return k.game_pb;
        }
    }
    return std::nullopt;
}

// The group must not be empty and has to be in time order: the name and last time come from its
// final kill, and for kc and icon the last kill that has one wins.
BossProgress row_of_group(std::span<const Kill* const> group) {
    BossProgress row;
    row.boss_key = group.front()->boss_key;
    row.kills = group.size();
    std::vector<const Kill*> timed;
    for (const Kill* k : group) {
        if (k->secs) timed.push_back(k);
        if (k->kc) row.kc = k->kc;
        if (k->icon) row.icon = k->icon;
        row.raid = row.raid || k->raid;
    }
    row.timed = timed.size();
    const Kill* best = nullptr;
    for (const Kill* k : timed) {
        if (!best || *k->secs < *best->secs || (*k->secs == *best->secs && k->ts < best->ts)) best = k;
    }
    if (best) {
        row.pb_secs = best->secs;
        row.pb_ts = best->ts;
        row.pb_id = best->id;
        row.avg_secs = mean(timed);
    }
    // Up to ten timed kills this would equal the plain average, so it stays unset; with 12 it
    // covers the last 10.
    if (timed.size() > kRecentKills) row.recent_avg_secs = mean(std::span(timed).last(kRecentKills));
    if (auto game = game_best(group); game && (!row.pb_secs || *game < *row.pb_secs - kGamePbMargin)) {
        row.game_pb_secs = game;
    }
    row.name = group.back()->boss;
    row.first_ts = group.front()->ts;
    row.last_ts = group.back()->ts;
    return row;
}

// The kill row with the most kills among those `fits` accepts; the later row on a tie.
template <typename Fits>
const BossProgress* most_killed(std::span<const BossProgress> rows, Fits&& fits) {
    const BossProgress* best = nullptr;
    for (const auto& row : rows) {
        if (fits(row) && (!best || row.kills >= best->kills)) best = &row;
    }
    return best;
}

// Tries four matches in turn: a kill row with the same icon, one with the same key, one whose key
// contains the death's or is contained in it, and last the death's own key. The icon goes first,
// so it can outweigh an exact key.
std::optional<std::string> progress_key(const Death& d, std::span<const BossProgress> kill_rows) {
    if (!d.boss_key) return std::nullopt;
    const std::string& key = *d.boss_key;
    if (d.icon) {
        if (auto* row = most_killed(kill_rows, [&](const BossProgress& r) { return r.icon == d.icon; })) {
            return row->boss_key;
        }
    }
    for (const auto& row : kill_rows)
        if (row.boss_key == key) return key;
    auto overlaps = [&](const BossProgress& r) {
        return r.boss_key.find(key) != std::string::npos || key.find(r.boss_key) != std::string::npos;
    };
    if (auto* row = most_killed(kill_rows, overlaps)) return row->boss_key;
    return key;
}

// Widens the row's times, as a death may lie before the first kill or after the last. A death
// without a row gets a new one with no kills, which later deaths under the same key then find.
void count_death(std::vector<BossProgress>& rows, const Death& d, const std::string& key) {
    for (auto& row : rows) {
        if (row.boss_key != key) continue;
        ++row.deaths;
        row.first_ts = std::min(row.first_ts, d.ts);
        row.last_ts = std::max(row.last_ts, d.ts);
        return;
    }
    BossProgress row;
    row.boss_key = key;
    row.name = d.boss.value_or(key);
    row.icon = d.icon;
    row.raid = d.icon && game::is_run_slug(*d.icon);
    row.deaths = 1;
    row.first_ts = row.last_ts = d.ts;
    rows.push_back(std::move(row));
}

void write_row(json::TextWriter& w, const BossProgress& r) {
    using namespace json_text;
    w.begin_object();
    write_str(w, "bossKey", r.boss_key);
    write_str(w, "name", r.name);
    write_opt_string(w, "icon", r.icon);
    write_bool(w, "raid", r.raid);
    write_opt_i64(w, "kc", r.kc);
    write_u64(w, "kills", r.kills);
    write_u64(w, "timed", r.timed);
    write_u64(w, "deaths", r.deaths);
    write_opt_f64(w, "pbSecs", r.pb_secs);
    write_opt_i64(w, "pbTs", r.pb_ts);
    write_opt_string(w, "pbId", r.pb_id);
    write_opt_f64(w, "avgSecs", r.avg_secs);
    write_opt_f64(w, "recentAvgSecs", r.recent_avg_secs);
    write_opt_f64(w, "gamePbSecs", r.game_pb_secs);
    write_i64(w, "firstTs", r.first_ts);
    write_i64(w, "lastTs", r.last_ts);
    w.end_object();
}

struct Footage {
    std::optional<std::string> kept_id;
    std::optional<std::string> where;  // "saved" or "buffer"
};

bool is_boss(const kept::KeptSummary& m) { return m.kind == kept::KeptKind::boss; }

// Looks first for the replay the kill itself names, then for the nearest saved one of the same
// boss within 20 s, then for buffered footage. A named replay that isn't among `saved` doesn't end
// the search.
Footage footage_of(const Kill& k, std::span<const kept::KeptSummary> saved, std::span<const Span> spans) {
    if (k.kept_id) {
        for (const auto& m : saved)
            if (is_boss(m) && m.id == *k.kept_id) return {m.id, "saved"};
    }
    const kept::KeptSummary* nearest = nullptr;
    for (const auto& m : saved) {
        if (!is_boss(m) || history::gap_ms(m.focus_ms, k.ts) > kSavedNearMs) continue;
        const bool same_boss = (m.boss_key && *m.boss_key == k.boss_key) || (m.icon && k.icon && *m.icon == *k.icon);
        if (same_boss && (!nearest || history::gap_ms(m.focus_ms, k.ts) < history::gap_ms(nearest->focus_ms, k.ts)))
            nearest = &m;
    }
    if (nearest) return {nearest->id, "saved"};
    // The binary search needs the spans in ascending order. It finds the first one ending at or
    // after the kill, which may still begin too late: with 1000-5000 and 9000-12000, a kill at
    // 7000 finds the second and has no footage.
    auto span = std::partition_point(spans.begin(), spans.end(), [&](const Span& s) { return s.to < k.ts; });
    if (span != spans.end() && span->from <= k.ts) return {std::nullopt, "buffer"};
    return {};
}

void write_kill_item(json::TextWriter& w, const Kill& k, const Footage& footage) {
    using namespace json_text;
    w.begin_object();
    write_str(w, "id", k.id);
    write_i64(w, "ts", k.ts);
    write_opt_f64(w, "secs", k.secs);
    write_opt_string(w, "source", k.source);
    write_opt_i64(w, "start", k.start);
    write_opt_i64(w, "kc", k.kc);
    write_bool(w, "pb", k.pb);
    write_u32(w, "deaths", k.deaths);
    write_opt_value(w, "splits", k.splits);
    // The id found by footage_of, not the kill's own, which may name a replay that isn't in the
    // saved list.
    write_opt_string(w, "keptId", footage.kept_id);
    write_opt_string(w, "footage", footage.where);
    w.end_object();
}

}  // namespace

BossRows boss_rows(std::span<const Kill> kills, std::span<const Death> deaths) {
    std::vector<std::vector<const Kill*>> groups;
    for (const auto& k : kills) {
        auto group =
            std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g[0]->boss_key == k.boss_key; });
        if (group == groups.end()) {
            groups.push_back({&k});
        } else {
            group->push_back(&k);
        }
    }
    BossRows out;
    for (const auto& g : groups) out.rows.push_back(row_of_group(g));
    const std::size_t kill_rows = out.rows.size();
    // All keys are settled before the first death is counted, so a row made for a death never
    // attracts other deaths by icon or partial key.
    for (const auto& d : deaths) out.death_keys.push_back(progress_key(d, std::span(out.rows).first(kill_rows)));
    for (std::size_t i = 0; i < deaths.size(); ++i) {
        if (out.death_keys[i]) count_death(out.rows, deaths[i], *out.death_keys[i]);
    }
    // Sorted only now because deaths can move last_ts. death_keys holds keys and not positions, so
    // the new order leaves it valid.
    std::stable_sort(out.rows.begin(), out.rows.end(),
                     [](const BossProgress& a, const BossProgress& b) { return a.last_ts > b.last_ts; });
    return out;
}

ProgressSummary progress_summary(const history::HistoryRecords& h) {
    ProgressSummary summary{boss_rows(h.kills, h.deaths).rows, h.kills.size(), h.deaths.size(), std::nullopt};
    if (!h.kills.empty()) summary.since = h.kills.front().ts;
    if (!h.deaths.empty())
        summary.since = std::min(summary.since.value_or(h.deaths.front().ts), h.deaths.front().ts);
    return summary;
}

std::string progress_json(const ProgressSummary& summary, std::uint64_t stamp) {
    json::TextWriter w;
    w.begin_object();
    w.key("bosses");
    w.begin_array();
    for (const auto& row : summary.rows) write_row(w, row);
    w.end_array();
    json_text::write_u64(w, "kills", summary.kills);
    json_text::write_u64(w, "deaths", summary.deaths);
    json_text::write_opt_i64(w, "since", summary.since);
    json_text::write_u64(w, "stamp", stamp);
    w.end_object();
    return w.take();
}

std::optional<BossFacts> boss_facts(const history::HistoryRecords& h, std::string_view key) {
    auto rows = boss_rows(h.kills, h.deaths);
    auto row =
        std::find_if(rows.rows.begin(), rows.rows.end(), [&](const BossProgress& r) { return r.boss_key == key; });
    if (row == rows.rows.end()) return std::nullopt;
    BossFacts facts{std::move(*row), {}, {}};
    for (const auto& k : h.kills)
        if (k.boss_key == key) facts.kills.push_back(k);
    for (std::size_t i = 0; i < h.deaths.size(); ++i) {
        // Compares the key the death was counted under, not its own boss key, so that the list
        // agrees with the row's death count.
        if (rows.death_keys[i] == key) facts.deaths.push_back(h.deaths[i].ts);
    }
    return facts;
}

std::vector<Span> buffer_spans(std::span<const buffer::Segment> segments) {
    std::vector<Span> spans;
    for (const auto& s : segments) {
        const Span span{s.pdt, sat_add(s.pdt, whole_ms(s.dur))};
        // A segment at 2900 joins a span ending at 2000, one at 3100 starts a new span. The later
        // end is kept, as a segment may end inside the span it joins.
        if (!spans.empty() && span.from <= sat_add(spans.back().to, kSpanGapMs)) {
            spans.back().to = std::max(spans.back().to, span.to);
        } else {
            spans.push_back(span);
        }
    }
    return spans;
}

std::string boss_json(const BossFacts& facts, std::span<const kept::KeptSummary> saved, std::span<const Span> spans) {
    json::TextWriter w;
    w.begin_object();
    w.key("boss");
    write_row(w, facts.row);
    w.key("kills");
    w.begin_array();
    for (const auto& k : facts.kills) write_kill_item(w, k, footage_of(k, saved, spans));
    w.end_array();
    json_text::write_i64_list(w, "deaths", facts.deaths);
    w.end_object();
    return w.take();
}

}  // namespace tickreel::progress
