/*
 * Runs one upkeep round over the event journal. The buffer hook trims footage first, so that the
 * oldest start and the spans fetched after it describe what is left. Under the journal's lock,
 * events outside the footage are then removed, the returned ranges thinned, and the file rewritten
 * if enough has changed. Drawings and repeated states are handled once that lock is released.
 * Times are in milliseconds, and the limits use saturating arithmetic, so extreme values stop at
 * the ends of the range instead of wrapping.
 */
#include "state/event_upkeep.h"

#include <algorithm>
#include <mutex>

#include "base/sat.h"
#include "state/app_state.h"

namespace tickreel::storage {

namespace {

constexpr std::int64_t kMarginMs = 300'000;
constexpr std::int64_t kLateEventWindowMs = 11'700'000;
constexpr std::int64_t kRewriteAgeMs = 600'000;

// Kept after the footage for the late-event window: what a kill, death, chest or raid split needs.
constexpr std::array<std::string_view, 8> kLateKeptTypes{"boss_kc", "chest",  "npc_kill",   "player_death",
                                                         "instance", "region", "room_start", "npc_death"};

// The view points into the event's own string, so it is good only while the event stands
// unchanged; a missing or non-string type gives an empty view, which no list here contains.
std::string_view type_of(const nlohmann::json& event) {
    auto it = event.find("type");
    if (it == event.end() || !it->is_string()) return {};
    return it->get_ref<const std::string&>();
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, const nlohmann::json& event) {
    return std::find(list.begin(), list.end(), type_of(event)) != list.end();
}

// Removes, in place and in order, the events `gone` picks; answers how many went.
template <typename Pred>
std::uint64_t remove_events(state::EventJournal& journal, Pred gone) {
    std::size_t i = 0;
    auto before = journal.events.size();
    // `i` counts positions as they were before the removal, which lets `gone` look up marks made
    // beforehand.
    std::erase_if(journal.events, [&](const nlohmann::json& e) { return gone(e, i++); });
    return before - journal.events.size();
}

std::uint64_t remove_aged(state::EventJournal& journal, std::int64_t limit) {
    // An event exactly at the limit stays; one without a usable time counts as 0 and so as very
    // old.
    return remove_events(journal, [&](const nlohmann::json& e, std::size_t) { return state::event_ts(e) < limit; });
}

// After the footage: the newest event of each state type stays, and for the late-event window the
// kills, deaths, chests and split events; the rest goes.
std::uint64_t remove_late(state::EventJournal& journal, TimeRange tail, std::int64_t now) {
    auto in_tail = [&](std::int64_t ts) { return ts >= tail.start && ts < tail.end; };
    // Marks go by position, so they must all be set before anything is removed.
    std::vector<bool> marked(journal.events.size(), false);
    for (auto type : kStateTypes) {
        std::optional<std::size_t> newest;
        for (std::size_t i = 0; i < journal.events.size(); ++i) {
            const auto& e = journal.events[i];
            const std::int64_t ts = state::event_ts(e);
            if (!in_tail(ts) || type_of(e) != type) continue;
            // On equal times the event later in the list wins.
            if (!newest || ts >= state::event_ts(journal.events[*newest])) newest = i;
        }
        if (newest) marked[*newest] = true;
    }
    const std::int64_t late_limit = sat_sub(now, kLateEventWindowMs);
    return remove_events(journal, [&](const nlohmann::json& e, std::size_t i) {
        const std::int64_t ts = state::event_ts(e);
        if (!in_tail(ts) || marked[i]) return false;
        // With `now` at 20,000,000 the limit is 8,300,000: a "boss_kc" at that time stays, one a
        // millisecond earlier goes unless marked, and unmarked types off the list go at either
        // time.
        return !(ts >= late_limit && listed(kLateKeptTypes, e));
    });
}

std::vector<TimeRange> gaps_between(std::vector<TimeRange> spans) {
    std::vector<TimeRange> gaps;
    if (spans.empty()) return gaps;
    std::sort(spans.begin(), spans.end(),
              [](const TimeRange& a, const TimeRange& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
    // Spans may overlap or nest, so the furthest end so far counts, not the previous span's. With
    // spans ending at 1,000,000 and starting at 2,000,000, the margins leave a gap from 1,300,000
    // to 1,700,000; 600,000 or less between them leaves none.
    std::int64_t largest_end = spans.front().end;
    for (std::size_t i = 1; i < spans.size(); ++i) {
        const std::int64_t gap_start = sat_add(largest_end, kMarginMs);
        const std::int64_t gap_end = sat_sub(spans[i].start, kMarginMs);
        if (gap_end > gap_start) gaps.push_back({gap_start, gap_end});
        largest_end = std::max(largest_end, spans[i].end);
    }
    return gaps;
}

}  // namespace

void note_removed(state::EventJournal& journal, std::uint64_t count, std::int64_t steady_now) {
    if (count == 0) return;
    journal.removed = sat_add(journal.removed, count);
    if (!journal.dirty_since) journal.dirty_since = steady_now;
}

std::vector<TimeRange> trim_journal(state::EventJournal& journal, std::optional<std::int64_t> oldest,
                                    const FootageSpans& footage, std::int64_t now, std::int64_t steady_now) {
    const std::int64_t recent = sat_sub(now, kMarginMs);
    if (footage.unreadable_since) {
        // The drive may only be unplugged: age says nothing about what the footage still covers.
        const std::int64_t from = sat_add(*footage.unreadable_since, kMarginMs);
        // Returns before any removal, leaving only thinning to the caller. Unreadable since
        // 1,000,000 with `now` at 2,000,000 gives 1,300,000 to 1,700,000.
        if (from < recent) return {{from, recent}};
        return {};
    }
    note_removed(journal, remove_aged(journal, sat_sub(oldest.value_or(now), kMarginMs)), steady_now);
    if (!footage.spans.empty()) {
        std::int64_t last_end = footage.spans.front().end;
        for (const auto& s : footage.spans) last_end = std::max(last_end, s.end);
        const std::int64_t tail_start = sat_add(last_end, kMarginMs);
        // With a margin at each end, the tail exists only once the footage ended more than 600,000
        // ms ago.
        if (recent > tail_start) note_removed(journal, remove_late(journal, {tail_start, recent}, now), steady_now);
    }
    return gaps_between(footage.spans);
}

bool rewrite_due(const state::EventJournal& journal, std::int64_t steady_now) {
    if (journal.removed == 0) return false;
    // With 100 events left, 25 removals are enough and 24 are not; an emptied journal is due at
    // once.
    if (sat_mul<std::uint64_t>(journal.removed, 4) >= journal.events.size()) return true;
    return journal.dirty_since && steady_now - *journal.dirty_since >= kRewriteAgeMs;
}

void trim_events(state::AppState& state, const std::optional<std::string>& run, const UpkeepHooks& hooks,
                 const Clock& clock) {
    const state::Config settings = state::read_settings(state);
    const std::int64_t now = clock.wall_ms();
    std::optional<std::int64_t> oldest;
    if (hooks.buffer_upkeep) oldest = hooks.buffer_upkeep(state, settings, run, now);
    FootageSpans footage;
    if (hooks.footage_spans) footage = hooks.footage_spans(state);
    {
        std::lock_guard lock(state.event_journal_lock);
        auto& journal = state.event_journal;
        auto ranges = trim_journal(journal, oldest, footage, now, clock.steady_ms());
        if (!ranges.empty() && hooks.thin_events) hooks.thin_events(journal, ranges, kStateTypes, clock.steady_ms());
        // Comes last so that one rewrite covers both the trimming and the thinning.
        if (rewrite_due(journal, clock.steady_ms())) write_jsonl(journal);
    }
    if (hooks.prune_drawings) hooks.prune_drawings(state);
    // Reads the clock again, since the hooks and the rewrite may have taken a while.
    if (run) state::repeat_stale_states(state, clock.wall_ms());
}

}  // namespace tickreel::storage
