// Boss progress: one row per boss the player killed or died to (kill counts, personal bests, averages),
// and one boss's kills with where their footage can still be watched. Computed afresh from the kill
// history on every request.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "buffer/segment.h"
#include "history/kill_history.h"
#include "kept/kept_meta.h"

namespace tickreel::progress {

struct BossProgress {
    std::string boss_key;
    std::string name;
    std::optional<std::string> icon;
    bool raid = false;
    std::optional<std::int64_t> kc;
    std::uint64_t kills = 0;
    std::uint64_t timed = 0;
    std::uint64_t deaths = 0;
    std::optional<double> pb_secs;
    std::optional<std::int64_t> pb_ts;
    std::optional<std::string> pb_id;
    std::optional<double> avg_secs;
    std::optional<double> recent_avg_secs;
    std::optional<double> game_pb_secs;
    std::int64_t first_ts = 0;
    std::int64_t last_ts = 0;
};

struct BossRows {
    std::vector<BossProgress> rows;                      // newest last activity first
    std::vector<std::optional<std::string>> death_keys;  // the progress key of every death, in list order
};

BossRows boss_rows(std::span<const history::Kill> kills, std::span<const history::Death> deaths);

// What GET /api/progress answers, copied out of the history while its lock is held.
struct ProgressSummary {
    std::vector<BossProgress> rows;
    std::uint64_t kills = 0;
    std::uint64_t deaths = 0;
    std::optional<std::int64_t> since;
};
ProgressSummary progress_summary(const history::HistoryRecords& h);

// GET /api/progress's answer, written once the lock is let go, with the stamp read before.
std::string progress_json(const ProgressSummary& summary, std::uint64_t stamp);

// What one boss's answer is made of, copied out under the history's lock.
struct BossFacts {
    BossProgress row;
    std::vector<history::Kill> kills;
    std::vector<std::int64_t> deaths;
};
// None when no row has exactly that boss key.
std::optional<BossFacts> boss_facts(const history::HistoryRecords& h, std::string_view key);

// Stretches of buffered footage, in ms: segments whose gap is at most 1 s make one.
struct Span {
    std::int64_t from = 0;
    std::int64_t to = 0;
};
std::vector<Span> buffer_spans(std::span<const buffer::Segment> segments);

// GET /api/progress/boss's answer: `saved` are the own saved replays newest first (boss kind ones count).
std::string boss_json(const BossFacts& facts, std::span<const kept::KeptSummary> saved, std::span<const Span> spans);

}  // namespace tickreel::progress
