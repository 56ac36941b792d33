/*
 * Gathers the events a clip's document is made from and splits them into the parts the document
 * needs. clip_window checks the length, fixes start and end, finds the saved replay if one is
 * named, and loads events from that replay or from the journal. window_list then cuts the sorted
 * events to a range around the clip and adds the last earlier state of each seed type, so the clip
 * opens with the state already in force.
 */
#include "replaydata/clip_window.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/rounding.h"
#include "base/sat.h"
#include "pvm/journal_window.h"
#include "kept/kept_meta_events.h"
#include "state/storage/event_journal.h"

namespace tickreel::replaydata {

namespace {

// The journal is read from 15 minutes before the clip to 10 after; the list keeps 5 minutes before
// to 3 after, and seeds are dated at most 3 hours before the start.
constexpr std::int64_t kTakenBefore = 900'000;
constexpr std::int64_t kTakenAfter = 600'000;
constexpr std::int64_t kSeedOnlyBefore = 300'000;
constexpr std::int64_t kDroppedAfter = 180'000;
constexpr std::int64_t kOldestSeed = 10'800'000;
constexpr double kLongestClipSecs = 3601;
constexpr auto kSeedTypes = storage::kStateTypes;

std::string type_of(const Value& event) {
    const Value& type = member(event, "type");
    return type.is_string() ? type.get<std::string>() : std::string();
}

void sort_by_event_time(std::vector<Value>& events) {
    std::stable_sort(events.begin(), events.end(),
                     [](const Value& a, const Value& b) { return storage::event_ts(a) < storage::event_ts(b); });
}

Result<std::vector<Value>> source_events(const WriterParts& parts, const ClipWindow& window) {
    if (window.kept) {
        auto events = kept::MetaEvents::deserialize(window.kept->folder);
        if (!events) return fail("its saved replay's events can't be read");
        return std::move(*events);
    }
    // No journal means no events, not a failure.
    if (!parts.journal) return std::vector<Value>{};
    return pvm::journal_window(*parts.journal, sat_sub(window.start, kTakenBefore), sat_add(window.end, kTakenAfter));
}

}  // namespace

// `source` must be sorted by time, since a later seed simply replaces the earlier one of its type.
std::vector<Value> window_list(const std::vector<Value>& source, std::int64_t start, std::int64_t end) {
    std::array<const Value*, kSeedTypes.size()> seeds{};
    std::vector<Value> list;
    const std::int64_t seed_before = sat_sub(start, kSeedOnlyBefore);
    const std::int64_t dropped_after = sat_add(end, kDroppedAfter);
    for (const auto& event : source) {
        const std::int64_t t = storage::event_ts(event);
        if (t < seed_before) {
            auto seed = std::find(kSeedTypes.begin(), kSeedTypes.end(), type_of(event));
            if (seed != kSeedTypes.end()) seeds[seed - kSeedTypes.begin()] = &event;
        } else if (t <= dropped_after) {
            list.push_back(event);
        }
    }
    const std::int64_t oldest = sat_sub(start, kOldestSeed);
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        if (!seeds[i]) continue;
        const std::int64_t t = storage::event_ts(*seeds[i]);
        // An "instance" older than three hours is dropped. Other types are kept but moved up to
        // the limit: with a start of 20,000,000 the limit is 9,200,000, so a state from 9,000,000
        // is dated 9,200,000.
        if (kSeedTypes[i] == "instance") {
            if (t >= oldest) list.push_back(*seeds[i]);
            continue;
        }
        Value carried = *seeds[i];
        carried["ts"] = std::max(t, oldest);
        list.push_back(std::move(carried));
    }
    // Seeds were appended after newer events, so the order must be restored.
    sort_by_event_time(list);
    return list;
}

Result<ClipWindow> clip_window(const WriterParts& parts, const ClipDataRequest& request) {
    const double d = request.duration_secs;
    // The negated test refuses NaN as well as zero and negative lengths. The limit is a second
    // above the stated 3600, so 3600.4 s still passes.
    if (!(d > 0 && d <= kLongestClipSecs))
        return fail(fmt::format("it's {} s long; a share link takes at most 3600 s", d));
    ClipWindow window;
    window.start = request.start_ms;
    window.length = round_away(d * 1000);
    window.end = sat_add(window.start, window.length);
    if (request.kept_id) {
        if (parts.library) window.kept = kept::find_kept(*parts.library, *request.kept_id);
        // Covers both a missing library and an unknown id.
        if (!window.kept) return fail("its saved replay isn't in the library any more");
    }
    auto source = source_events(parts, window);
    if (!source) return fail(std::move(source.error()));
    window.source = std::move(*source);
    sort_by_event_time(window.source);
    window.split = split_replay_events(window_list(window.source, window.start, window.end));
    return window;
}

}  // namespace tickreel::replaydata
