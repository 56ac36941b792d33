// The event journal's part of the storage round: keeping it in step with the footage the buffer still holds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "state/storage/event_journal.h"
#include "state/storage/time_range.h"

namespace tickreel::storage {

// What the buffer index holds: each segment's span, and since when its folder has failed to list.
struct FootageSpans {
    std::vector<storage::TimeRange> spans;
    std::optional<std::int64_t> unreadable_since;
};

// Removes events older than the footage (or than 5 minutes when the buffer is empty) and the
// unimportant ones after the footage, and answers the ranges to thin: the gaps between runs of footage,
// or, while the buffer folder can't be listed, from 5 minutes after that began to 5 minutes ago.
std::vector<storage::TimeRange> trim_journal(storage::JournalEntries& journal, std::optional<std::int64_t> oldest,
                                             const FootageSpans& footage, std::int64_t now, std::int64_t steady_now);

// A quarter as many removals as events left, or a first removal 600 s old, is written out.
bool rewrite_due(const storage::JournalEntries& journal, std::int64_t steady_now);

// The journal's part of the storage round, under its lock: `trim_journal`, the state types thinned in the
// ranges it answers, and the file rewritten when `rewrite_due`.
void trim_to_footage(storage::EventJournal& journal, std::optional<std::int64_t> oldest, const FootageSpans& footage,
                     const Clock& clock);

}  // namespace tickreel::storage
