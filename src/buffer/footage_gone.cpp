/*
 * Brings what depends on footage back in step with the index: first the journal, then the waiting
 * saves and clips, then the drawings. A trim and a deletion take separate branches, and one call
 * may carry both.
 */
#include "buffer/footage_gone.h"

#include "base/sat.h"
#include "state/storage/thinning.h"

namespace tickreel::buffer {

storage::FootageSpans footage_spans(const BufferIndex& index) {
    storage::FootageSpans footage;
    footage.spans.reserve(index.segments.size());
    for (const auto& segment : index.segments) {
        const std::int64_t start = index.segment_start_ms(segment);
        footage.spans.push_back({start, sat_add(start, duration_ms(segment.dur))});
    }
    footage.unreadable_since = index.listing_failed_ms;
    return footage;
}

std::size_t footage_gone(const FootageGoneListeners& listeners, IndexCell& index, const GoneFootage& gone,
                         const Clock& clock) {
    std::size_t thinned = 0;
    if (listeners.journal && gone.trimmed) {
        // The spans are copied out so that the index's lock is free again before the journal is
        // touched.
        const auto footage = index.with([](const BufferIndex& i) { return footage_spans(i); });
        storage::trim_to_footage(*listeners.journal, gone.trimmed->oldest, footage, clock);
    }
    if (!gone.deleted.empty()) {
        if (listeners.journal)
            thinned = storage::thin_deleted_footage(*listeners.journal, gone.deleted, clock.steady_ms());
        if (listeners.saves) listeners.saves->drop_deleted_footage(gone.deleted);
        if (listeners.clips) listeners.clips->drop_deleted_footage(gone.deleted);
    }
    if (listeners.drawings) {
        // Passes a function instead of ready spans, so the index is locked only while they are
        // fetched and they are as fresh as that moment.
        listeners.drawings->prune_to_footage(
            [&] { return index.with([](const BufferIndex& i) { return footage_spans(i); }); });
    }
    return thinned;
}

}  // namespace tickreel::buffer
