/*
 * Sorts game events by their type into tick rows, state-track rows and a list of all others. The
 * splitter collects rows in one list per track, at the same index as the track in kTracks, and
 * finish sorts those lists and moves them out under their keys. Tick rows and other events keep
 * the input order.
 */
#include "replaydata/event_split.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string_view>

namespace tickreel::replaydata {

namespace {

// A missing member becomes null instead of shortening the row, so the positions after it stay
// right.
nlohmann::json member_or_null(const nlohmann::json& event, std::string_view name) {
    auto it = event.find(name);
    return it == event.end() ? nlohmann::json(nullptr) : *it;
}

// The row's first element as the whole number the sort compares.
std::int64_t whole_or_zero(const nlohmann::json& value) {
    // Asked first because the library counts unsigned numbers as integers too. One above INT64_MAX
    // has no signed form and sorts as 0.
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        return u <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(u) : 0;
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    return 0;
}

}  // namespace

nlohmann::json spec_percent(const nlohmann::json& energy) {
    // Divides as integers only when nothing is lost: 250 gives the whole number 25, while 255
    // falls through to the next line and gives 25.5.
    if (energy.is_number_integer() && energy.get<std::int64_t>() % 10 == 0) return energy.get<std::int64_t>() / 10;
    if (energy.is_number()) return energy.get<double>() / 10;
    return energy;
}

EventSplitter::EventSplitter() : tracks_(kTracks.size()) {}

void EventSplitter::add(const nlohmann::json& event) {
    const nlohmann::json* type = nullptr;
    if (event.is_object()) {
        auto it = event.find("type");
        if (it != event.end() && it->is_string()) {
            type = &*it;
        }
    }
    if (type) {
        const auto& name = type->get_ref<const std::string&>();
        if (name == "tick") {
            nlohmann::json row = nlohmann::json::array();
            for (auto member : kTickMembers) {
                row.push_back(member_or_null(event, member));
            }
            out_.ticks.push_back(std::move(row));
            return;
        }
        for (std::size_t i = 0; i < kTracks.size(); ++i) {
            if (name == kTracks[i].type) {
                nlohmann::json row = nlohmann::json::array();
                row.push_back(member_or_null(event, "ts"));
                for (auto member : kTracks[i].row_members()) {
                    row.push_back(member_or_null(event, member));
                }
                // Position 0 is the ts, so spec's energy sits at 1 and a percent_at of 0 can mean
                // that there is nothing to convert.
                if (const auto at = kTracks[i].percent_at; at > 0) row[at] = spec_percent(row[at]);
                tracks_[i].push_back(std::move(row));
                return;
            }
        }
    }
    // Reached by events of any other type, and also by values that are no object or have no string
    // as type; they are kept unchanged.
    out_.events.push_back(event);
}

// Moves the collected rows out, so the splitter is used up afterwards. The && makes the caller say
// so with std::move.
ReplayTracks EventSplitter::finish() && {
    out_.states = nlohmann::json::object();
    for (std::size_t i = 0; i < kTracks.size(); ++i) {
        auto& rows = tracks_[i];
        // The sort is stable, so rows with the same ts stay in input order and the later change
        // still comes last.
        std::stable_sort(rows.begin(), rows.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
            return whole_or_zero(a[0]) < whole_or_zero(b[0]);
        });
        // A track without rows still gets its key, with an empty array.
        out_.states[std::string(kTracks[i].key)] = nlohmann::json(std::move(rows));
    }
    return std::move(out_);
}

ReplayTracks split_replay_events(std::span<const nlohmann::json> events) {
    EventSplitter splitter;
    for (const auto& event : events) {
        splitter.add(event);
    }
    return std::move(splitter).finish();
}

}  // namespace tickreel::replaydata
