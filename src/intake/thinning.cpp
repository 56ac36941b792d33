/*
 * Removes the events that fall in the given time ranges, sparing the newest event of each listed
 * type in each range. A first pass over the journal finds the indexes to spare, and a second moves
 * the staying events, in their old order, into a new list that replaces the journal's. Events of
 * unlisted types inside a range are all removed.
 */
#include "intake/thinning.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace tickreel::events {
namespace {

std::optional<std::size_t> range_of(std::span<const TimeRange> ranges, std::int64_t ts) {
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        // The end is exclusive, so ranges that touch don't share an event. Where ranges overlap,
        // the first in the list takes it.
        if (ranges[i].start <= ts && ts < ranges[i].end) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> listed_type(const nlohmann::json& event, std::span<const std::string_view> types) {
    if (!event.is_object()) {
        return std::nullopt;
    }
    const auto it = event.find("type");
    if (it == event.end() || !it->is_string()) {
        return std::nullopt;
    }
    const std::string_view type = it->get_ref<const std::string&>();
    if (std::find(types.begin(), types.end(), type) == types.end()) {
        return std::nullopt;
    }
    return type;
}

// The index of the newest event of each (range, listed type).
std::set<std::size_t> newest_per_range_and_type(const std::vector<nlohmann::json>& events,
                                                std::span<const TimeRange> ranges,
                                                std::span<const std::string_view> types) {
    // The keys view the type strings inside the events, so the events must not change while this
    // map lives; only indexes leave the function.
    std::map<std::pair<std::size_t, std::string_view>, std::size_t> newest;
    for (std::size_t k = 0; k < events.size(); ++k) {
        const auto type = listed_type(events[k], types);
        const std::int64_t ts = state::event_ts(events[k]);
        const auto range = type ? range_of(ranges, ts) : std::nullopt;
        if (!range) {
            continue;
        }
        const auto [it, inserted] = newest.try_emplace({*range, *type}, k);
        // On equal times the later event in the list wins.
        if (!inserted && ts >= state::event_ts(events[it->second])) {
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

std::size_t thin_events(state::EventJournal& journal, std::span<const TimeRange> ranges,
                        std::span<const std::string_view> types, std::int64_t now_steady_ms) {
    // With no ranges the journal is left untouched and note_removed isn't called.
    if (ranges.empty()) {
        return 0;
    }
    const std::set<std::size_t> kept = newest_per_range_and_type(journal.events, ranges, types);
    std::vector<nlohmann::json> staying;
    staying.reserve(journal.events.size());
    std::size_t removed = 0;
    for (std::size_t k = 0; k < journal.events.size(); ++k) {
        // An event without a usable time counts as time 0, so a range that covers 0 removes it
        // too.
        if (!kept.contains(k) && range_of(ranges, state::event_ts(journal.events[k]))) {
            ++removed;
        } else {
            // Moving empties the journal's element, so its time is read before this and the
            // indexes to spare are found before the loop.
            staying.push_back(std::move(journal.events[k]));
        }
    }
    journal.events = std::move(staying);
    storage::note_removed(journal, removed, now_steady_ms);
    return removed;
}

}  // namespace tickreel::events
