// Thinning the event journal: inside given time ranges, only the newest event of each listed type stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "state/storage/event_journal.h"
#include "state/storage/time_range.h"

namespace tickreel::storage {

// Within each range (an event counts for the first range that holds its time) keeps only the newest
// event of each listed type (the last of equal times) and removes every other event in the ranges.
// Events outside all ranges stay; the order of what stays is kept. Runs under the journal's lock.
// When events go, the journal's removed count grows and its unsaved-since time is set (to `now_steady_ms`)
// if it wasn't; the file isn't touched. Gives the number removed.
std::size_t thin_events(storage::JournalEntries& events, std::span<const storage::TimeRange> ranges,
                        std::span<const std::string_view> types, std::int64_t now_steady_ms);

// After footage was deleted: thins the state types (`storage::kStateTypes`) over the deleted ranges under the
// journal's lock and rewrites its file when events went. Gives the number removed.
std::size_t thin_deleted_footage(storage::EventJournal& journal, std::span<const storage::TimeRange> ranges,
                                 std::int64_t now_steady_ms);

}  // namespace tickreel::storage
