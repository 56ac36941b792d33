/*
 * Wires the storage round: collects the hooks and sources that upkeep needs and hands them to
 * storage::trim_events together with the current run. The buffer index is the shared state, read
 * through index.with.
 */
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

storage::FootageSpans footage_spans(const buffer::BufferIndex& index) {
    storage::FootageSpans footage;
    footage.spans.reserve(index.segments.size());
    for (const auto& segment : index.segments) {
        std::int64_t start = index.segment_start_ms(segment);
        // Each span runs from the segment's start to its start plus duration: one that starts at
        // 10000 ms and lasts 2000 ms gives 10000 to 12000.
        footage.spans.push_back({start, sat_add(start, buffer::duration_ms(segment.dur))});
    }
    footage.unreadable_since = index.listing_failed_ms;
    return footage;
}

}  // namespace

void prune_buffer_drawings(drawings::Drawings& drawings, buffer::IndexCell& index) {
    drawings::prune_to_footage(drawings, [&] { return index.with(footage_spans); });
}

void storage_round(const std::shared_ptr<state::AppState>& app, buffer::IndexCell& index, storage::DriveStatus& drive,
                   state::EventJournal& journal, state::Encounters& encounters, Waiting waiting,
                   drawings::Drawings* drawings) {
    storage::UpkeepHooks hooks;
    buffer::UpkeepSources sources{.journal = &journal, .encounters = &encounters};
    // A null list leaves its source unset. The lambdas copy just the pointer, so the lists must
    // outlive the round.
    if (waiting.exports) sources.export_source = [exports = waiting.exports] { return exports->get_export_source(); };
    if (waiting.saves) sources.pending_save_starts = [saves = waiting.saves] { return saves->starts(); };
    if (waiting.clips) sources.pending_clip_starts = [clips = waiting.clips] { return clips->starts(); };
    // This hook and those for footage and drawings capture the call's locals and parameters by
    // reference, so they must not be kept past its return.
    hooks.buffer_upkeep = [&](state::AppState& a, const state::Config& settings, const std::optional<std::string>& run,
                              std::int64_t now) {
        return buffer::upkeep(a, index, drive, settings, run, now, sources);
    };
    hooks.footage_spans = [&](state::AppState&) { return index.with(footage_spans); };
    hooks.thin_events = [](state::JournalEntries& entries, std::span<const storage::TimeRange> ranges,
                           std::span<const std::string_view> types,
                           std::int64_t steady_now) { events::thin_events(entries, ranges, types, steady_now); };
    if (drawings) hooks.prune_drawings = [&](state::AppState&) { prune_buffer_drawings(*drawings, index); };
    // Copied out first, because the footage hook goes through index.with again during the trim.
    const auto run = index.with([](const buffer::BufferIndex& i) { return i.current_run; });
    storage::trim_events(*app, journal, run, hooks);
}

}  // namespace tickreel::main
