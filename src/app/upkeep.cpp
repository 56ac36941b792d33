#include "app/upkeep.h"

#include "base/sat.h"
#include "buffer/buffer.h"
#include "buffer/upkeep.h"
#include "intake/thinning.h"
#include "state/app_state.h"
#include "state/event_upkeep.h"
#include "state/storage.h"

namespace tickreel::main {

namespace {

storage::FootageSpans footage_spans(state::AppState& app) {
    storage::FootageSpans footage;
    if (!app.buffer_index) return footage;
    std::lock_guard lock(app.buffer_index->mutex);
    const auto& index = app.buffer_index->index;
    footage.spans.reserve(index.segments.size());
    for (const auto& segment : index.segments) {
        std::int64_t start = index.segment_start_ms(segment);
        footage.spans.push_back({start, sat_add(start, buffer::duration_ms(segment.dur))});
    }
    footage.unreadable_since = index.listing_failed_ms;
    return footage;
}

std::optional<std::string> current_run(state::AppState& app) {
    if (!app.buffer_index) return std::nullopt;
    std::lock_guard lock(app.buffer_index->mutex);
    return app.buffer_index->index.current_run;
}

}  // namespace

void storage_round(state::AppState& app, state::EventJournal& journal, state::Encounters& encounters) {
    storage::UpkeepHooks hooks;
    // Pending saves, pending clips and exports don't exist yet, so nothing but encounters holds footage back.
    hooks.buffer_upkeep = [&](state::AppState& a, const state::Config& settings, const std::optional<std::string>& run,
                              std::int64_t now) {
        return buffer::upkeep(a, settings, run, now, {.journal = &journal, .encounters = &encounters});
    };
    hooks.footage_spans = footage_spans;
    hooks.thin_events = [](state::JournalEntries& entries, std::span<const storage::TimeRange> ranges,
                           std::span<const std::string_view> types, std::int64_t steady_now) {
        events::thin_events(entries, ranges, types, steady_now);
    };
    storage::trim_events(app, journal, current_run(app), hooks);
}

}  // namespace tickreel::main
