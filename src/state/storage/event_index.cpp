/*
 * Groups pointers to events by type and sorts each group by time, so that a time range is found
 * with two binary searches instead of a scan. The spans handed out view the index's own lists, so
 * the index must stay alive and unchanged while they are used. Events without a usable time count
 * as time 0 and sort accordingly.
 */
#include "state/storage/event_index.h"

#include <algorithm>

#include "state/storage/event_journal.h"

namespace tickreel::storage {

EventIndex index_events_by_type(std::span<const nlohmann::json> events) {
    EventIndex index;
    for (const auto& event : events) {
        if (!event.is_object()) continue;
        auto type = event.find("type");
        if (type == event.end() || !type->is_string()) continue;
        const auto& name = type->get_ref<const std::string&>();
        // Searching by view first means a key string is built just for a type not met before.
        auto it = index.find(std::string_view(name));
        if (it == index.end()) it = index.emplace(name, std::vector<const nlohmann::json*>{}).first;
        it->second.push_back(&event);
    }
    for (auto& [type, list] : index) {
        std::stable_sort(list.begin(), list.end(),
                         [](const nlohmann::json* a, const nlohmann::json* b) { return event_ts(*a) < event_ts(*b); });
    }
    return index;
}

std::span<const nlohmann::json* const> events_of_type(const EventIndex& index, std::string_view type) {
    auto it = index.find(type);
    if (it == index.end()) return {};
    return it->second;
}

std::span<const nlohmann::json* const> events_between(const EventIndex& index, std::string_view type, std::int64_t from,
                                                      std::int64_t to) {
    auto events = events_of_type(index, type);
    auto first = std::partition_point(events.begin(), events.end(),
                                      [from](const nlohmann::json* e) { return event_ts(*e) < from; });
    // Starting at `first` keeps the range valid when `to` is before `from`: it is then empty. With
    // times 10, 20, 20, 30 and both bounds 20, the result is positions 1 and 2.
    auto last = std::partition_point(first, events.end(), [to](const nlohmann::json* e) { return event_ts(*e) <= to; });
    return {first, last};
}

std::optional<std::string> string_field(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(key);
    // An empty string counts as absent, so callers need no second check.
    if (it == value.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace tickreel::storage
