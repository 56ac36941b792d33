/*
 * Groups events by type as pointers into the caller's list and searches a group by time.
 * index_events_by_type sorts each group by event_ts, and the two position functions rely on that
 * order for their binary search. Used together they bound a window: with times 10, 20, 20, 30,
 * first_at_or_after(20) is 1 and end_at_or_before(20) is 3, which leaves the two events at 20.
 */
#include "json/event_index.h"

#include <algorithm>
#include <limits>

namespace tickreel::state {

std::int64_t event_ts(const nlohmann::json& event) {
    if (!event.is_object()) return 0;
    auto it = event.find("ts");
    if (it == event.end()) return 0;
    // Unsigned comes first because is_number_integer is true for unsigned numbers as well, and a
    // value above the signed maximum must not be cast to a negative time.
    if (it->is_number_unsigned()) {
        auto u = it->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0
                                                                                        : static_cast<std::int64_t>(u);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return 0;
}

}  // namespace tickreel::state

namespace tickreel::pvm {

EventIndex index_events_by_type(std::span<const nlohmann::json> events) {
    EventIndex index;
    for (const auto& event : events) {
        if (!event.is_object()) continue;
        auto type = event.find("type");
        if (type == event.end() || !type->is_string()) continue;
        const auto& name = type->get_ref<const std::string&>();
        // Searching by view means a key string is built only for a type not seen before.
        auto it = index.find(std::string_view(name));
        if (it == index.end()) it = index.emplace(name, std::vector<const nlohmann::json*>{}).first;
        it->second.push_back(&event);
    }
    for (auto& [type, list] : index) {
        std::stable_sort(list.begin(), list.end(), [](const nlohmann::json* a, const nlohmann::json* b) {
            return state::event_ts(*a) < state::event_ts(*b);
        });
    }
    return index;
}

std::span<const nlohmann::json* const> events_of(const EventIndex& index, std::string_view type) {
    auto it = index.find(type);
    if (it == index.end()) return {};
    // The span views the index's own list, so it is valid only while the index lives unchanged.
    return it->second;
}

std::size_t first_at_or_after(std::span<const nlohmann::json* const> events, std::int64_t ts) {
    auto it = std::partition_point(events.begin(), events.end(),
                                   [ts](const nlohmann::json* e) { return state::event_ts(*e) < ts; });
    return static_cast<std::size_t>(it - events.begin());
}

std::size_t end_at_or_before(std::span<const nlohmann::json* const> events, std::int64_t ts) {
    auto it = std::partition_point(events.begin(), events.end(),
                                   [ts](const nlohmann::json* e) { return state::event_ts(*e) <= ts; });
    return static_cast<std::size_t>(it - events.begin());
}

}  // namespace tickreel::pvm
