/*
 * Works in two passes over the journal's entries: the first notes the positions to keep, the
 * second removes the other events whose time lies in a range. The positions hold only while the
 * entries stay unchanged, so both passes, and the rewrite of the file for deleted footage, run
 * inside one edit.
 */
#include "state/storage/thinning.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace tickreel::storage {
namespace {

std::optional<std::size_t> range_of(std::span<const storage::TimeRange> ranges, std::int64_t ts) {
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (ranges[i].holds(ts)) return i;
    }
    return std::nullopt;
}

bool listed(std::string_view type, std::span<const std::string_view> types) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// The position of the newest event of each (range, listed type).
std::set<std::size_t> newest_per_range_and_type(const storage::JournalEntries& events,
                                                std::span<const storage::TimeRange> ranges,
                                                std::span<const std::string_view> types) {
    std::map<std::pair<std::size_t, std::string_view>, std::size_t> newest;
    for (std::size_t k = 0; k < events.size(); ++k) {
        const std::string_view type = events.type(k);
        const std::int64_t ts = events.ts(k);
        // The type is looked at first: an unlisted one never gets a place among the newest, so
        // such an event goes whenever a range holds its time.
        const auto range = listed(type, types) ? range_of(ranges, ts) : std::nullopt;
        if (!range) {
            continue;
        }
        const auto [it, inserted] = newest.try_emplace({*range, type}, k);
        // Entries needn't be in time order for this. With times 5, 9, 9 at positions 0, 1, 2 the
        // last one stays, as an equal time also takes over.
        if (!inserted && ts >= events.ts(it->second)) {
            it->second = k;
        }
    }
    std::set<std::size_t> kept;
    for (const auto& entry : newest) {
        kept.insert(entry.second);
    }
    return kept;
}

}  // namespace

std::size_t thin_events(storage::JournalEntries& events, std::span<const storage::TimeRange> ranges,
                        std::span<const std::string_view> types, std::int64_t now_steady_ms) {
    if (ranges.empty()) {
        return 0;
    }
    const std::set<std::size_t> kept = newest_per_range_and_type(events, ranges, types);
    // The kept positions were counted before anything was removed, so k must be counted the same
    // way throughout.
    return events.remove_if(
        [&](std::size_t k) { return !kept.contains(k) && range_of(ranges, events.ts(k)).has_value(); }, now_steady_ms);
}

std::size_t thin_deleted_footage(storage::EventJournal& journal, std::span<const storage::TimeRange> ranges,
                                 std::int64_t now_steady_ms) {
    std::size_t removed = 0;
    journal.edit([&](storage::JournalEntries& entries) {
        removed = thin_events(entries, ranges, storage::kStateTypes, now_steady_ms);
        if (removed > 0) entries.write_jsonl();
    });
    return removed;
}

}  // namespace tickreel::storage
