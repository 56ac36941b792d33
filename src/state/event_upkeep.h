// The periodic upkeep that keeps the event journal in step with the footage the buffer still holds.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "state/config.h"
#include "state/event_journal.h"

namespace tickreel::state {
struct AppState;
}

namespace tickreel::storage {

// [start, end) in Unix ms.
struct TimeRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const TimeRange&) const = default;
};

// Whether `ms` lies in one of the ranges.
bool in_any(std::span<const TimeRange> ranges, std::int64_t ms);

// What the buffer index holds: each segment's span, and since when its folder has failed to list.
struct FootageSpans {
    std::vector<TimeRange> spans;
    std::optional<std::int64_t> unreadable_since;
};

// The types whose newest event is kept when a stretch of the journal is thinned.
inline constexpr std::array<std::string_view, 5> kStateTypes{"prayers", "equipment", "spec", "inventory", "instance"};

// The other subsystems the upkeep drives; an empty hook is skipped.
struct UpkeepHooks {
    // The buffer's own upkeep: trims footage, then answers the start of the oldest segment still held.
    std::function<std::optional<std::int64_t>(state::AppState&, const state::Config&,
                                              const std::optional<std::string>& run, std::int64_t now)>
        buffer_upkeep;
    // Taken under the buffer index's lock, released before the journal is locked.
    std::function<FootageSpans(state::AppState&)> footage_spans;
    // Inside each range keeps only the newest event of each listed type; runs under the journal's lock.
    std::function<void(state::JournalEntries&, std::span<const TimeRange>, std::span<const std::string_view>,
                       std::int64_t steady_now)>
        thin_events;
    // Drops drawings whose footage is gone; called on every round.
    std::function<void(state::AppState&)> prune_drawings;
};

// Removes events older than the footage (or than 5 minutes when the buffer is empty) and the
// unimportant ones after the footage, and answers the ranges to thin: the gaps between runs of footage,
// or, while the buffer folder can't be listed, from 5 minutes after that began to 5 minutes ago.
std::vector<TimeRange> trim_journal(state::JournalEntries& journal, std::optional<std::int64_t> oldest,
                                    const FootageSpans& footage, std::int64_t now, std::int64_t steady_now);

// A quarter as many removals as events left, or a first removal 600 s old, is written out.
bool rewrite_due(const state::JournalEntries& journal, std::int64_t steady_now);

// One upkeep round of the recorder thread. `run` is the recording run in progress, if any.
void trim_events(state::AppState& state, state::EventJournal& journal, const std::optional<std::string>& run,
                 const UpkeepHooks& hooks, const Clock& clock = SystemClock::instance());

}  // namespace tickreel::storage
