/*
 * Trims the event journal to what the footage still covers, thins what falls in the ranges without
 * footage, and rewrites the file when enough has been removed. trim_to_footage runs the steps
 * inside one journal edit, and their order matters: trim_journal deletes and answers ranges,
 * thin_events works on those ranges, and rewrite_due judges the entries as both have left them.
 * Ages and ranges are in wall-clock ms, while the steady clock times how long removals have waited
 * to be written. Limits are computed with saturating helpers, so extreme times clamp instead of
 * overflowing.
 */
#include "state/storage/event_upkeep.h"

#include <algorithm>

#include "base/sat.h"
#include "state/storage/thinning.h"

namespace tickreel::storage {

namespace {

constexpr std::int64_t kMarginMs = 300'000;
// 3 hours 15 minutes, counted back from now and not from the end of the footage.
constexpr std::int64_t kLateEventWindowMs = 11'700'000;
constexpr std::int64_t kRewriteAgeMs = 600'000;

// Kept after the footage for the late-event window: what a kill, death, chest or raid split needs.
constexpr std::array<std::string_view, 8> kLateKeptTypes{"boss_kc",  "chest",  "npc_kill",   "player_death",
                                                         "instance", "region", "room_start", "npc_death"};

bool is_late_kept(std::string_view type) {
    return std::find(kLateKeptTypes.begin(), kLateKeptTypes.end(), type) != kLateKeptTypes.end();
}

// The comparison is strict, so an event exactly at `limit` stays.
std::uint64_t remove_aged(storage::JournalEntries& journal, std::int64_t limit, std::int64_t steady_now) {
    return journal.remove_if([&](std::size_t i) { return journal.ts(i) < limit; }, steady_now);
}

// After the footage: the newest event of each state type stays, and for the late-event window the
// kills, deaths, chests and split events; the rest goes.
std::uint64_t remove_late(storage::JournalEntries& journal, storage::TimeRange tail, std::int64_t now,
                          std::int64_t steady_now) {
    auto in_tail = [&](std::int64_t ts) { return tail.holds(ts); };
    // Marks go by index, so nothing may be removed between filling them here and the remove_if
    // below that reads them.
    std::vector<bool> marked(journal.size(), false);
    for (auto type : storage::kStateTypes) {
        std::optional<std::size_t> newest;
        for (std::size_t i = 0; i < journal.size(); ++i) {
            const std::int64_t ts = journal.ts(i);
            if (!in_tail(ts) || journal.type(i) != type) continue;
            // On equal times the entry further on in the journal wins.
            if (!newest || ts >= journal.ts(*newest)) newest = i;
        }
        if (newest) marked[*newest] = true;
    }
    const std::int64_t late_limit = sat_sub(now, kLateEventWindowMs);
    return journal.remove_if(
        [&](std::size_t i) {
            const std::int64_t ts = journal.ts(i);
            // Events outside the tail are kept whatever their type: remove_aged has already dealt
            // with the old ones, and the newest five minutes are left alone.
            if (!in_tail(ts) || marked[i]) return false;
            return !(ts >= late_limit && is_late_kept(journal.type(i)));
        },
        steady_now);
}

std::vector<storage::TimeRange> gaps_between(std::vector<storage::TimeRange> spans) {
    std::vector<storage::TimeRange> gaps;
    if (spans.empty()) return gaps;
    std::sort(spans.begin(), spans.end(), [](const storage::TimeRange& a, const storage::TimeRange& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    // The furthest end so far, not the previous span's end, since a short span can lie inside a
    // longer one. With spans 0 to 1,000,000, 100,000 to 200,000 and one starting at 2,000,000, the
    // gap is 1,300,000 to 1,700,000.
    std::int64_t largest_end = spans.front().end;
    for (std::size_t i = 1; i < spans.size(); ++i) {
        const std::int64_t gap_start = sat_add(largest_end, kMarginMs);
        const std::int64_t gap_end = sat_sub(spans[i].start, kMarginMs);
        // The margin comes off both sides, so a hole of 10 minutes or less gives no gap.
        if (gap_end > gap_start) gaps.push_back({gap_start, gap_end});
        largest_end = std::max(largest_end, spans[i].end);
    }
    return gaps;
}

}  // namespace

std::vector<storage::TimeRange> trim_journal(storage::JournalEntries& journal, std::optional<std::int64_t> oldest,
                                             const FootageSpans& footage, std::int64_t now, std::int64_t steady_now) {
    const std::int64_t recent = sat_sub(now, kMarginMs);
    if (footage.unreadable_since) {
        // The drive may only be unplugged: age says nothing about what the footage still covers.
        const std::int64_t from = sat_add(*footage.unreadable_since, kMarginMs);
        if (from < recent) return {{from, recent}};
        return {};
    }
    // Without an oldest time the limit is five minutes before now.
    remove_aged(journal, sat_sub(oldest.value_or(now), kMarginMs), steady_now);
    if (!footage.spans.empty()) {
        std::int64_t last_end = footage.spans.front().end;
        for (const auto& s : footage.spans) last_end = std::max(last_end, s.end);
        const std::int64_t tail_start = sat_add(last_end, kMarginMs);
        // The tail needs footage that ended more than 10 minutes ago: one margin after its end and
        // one before now.
        if (recent > tail_start) remove_late(journal, {tail_start, recent}, now, steady_now);
    }
    return gaps_between(footage.spans);
}

bool rewrite_due(const storage::JournalEntries& journal, std::int64_t steady_now) {
    // Needed before the ratio test, where an empty journal with no removals would pass as 0 >= 0.
    if (journal.removed() == 0) return false;
    // With 100 events left, 25 removals are enough (100 >= 100) and 24 are not (96).
    if (sat_mul<std::uint64_t>(journal.removed(), 4) >= journal.size()) return true;
    const auto dirty_since = journal.dirty_since();
    return dirty_since && steady_now - *dirty_since >= kRewriteAgeMs;
}

void trim_to_footage(storage::EventJournal& journal, std::optional<std::int64_t> oldest, const FootageSpans& footage,
                     const Clock& clock) {
    const std::int64_t now = clock.wall_ms();
    journal.edit([&](storage::JournalEntries& entries) {
        auto ranges = trim_journal(entries, oldest, footage, now, clock.steady_ms());
        if (!ranges.empty()) thin_events(entries, ranges, storage::kStateTypes, clock.steady_ms());
        if (rewrite_due(entries, clock.steady_ms())) entries.write_jsonl();
    });
}

}  // namespace tickreel::storage
