// What follows the footage besides its index, brought back in step once footage went, whether a deletion
// took it or the storage round trimmed it: the timeline's events, the saves and clips waiting on it, the
// drawings on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/clock.h"
#include "buffer/buffer.h"
#include "buffer/footage_listeners.h"
#include "state/storage/event_journal.h"
#include "state/storage/event_upkeep.h"

namespace tickreel::buffer {

// Each indexed segment's span, and since when the buffer folder has failed to list.
storage::FootageSpans footage_spans(const BufferIndex& index);

// What is told when footage goes; a null one is left out. The buffer names none of them: each lives above it.
struct FootageGoneListeners {
    storage::EventJournal* journal = nullptr;
    WaitingOnFootage* saves = nullptr;
    WaitingOnFootage* clips = nullptr;
    OnFootage* drawings = nullptr;  // pruned after the journal's lock is released
};

// How footage went: the stretches a deletion took (program clock), and for the storage round's trim, which
// spares whatever waits on footage, the oldest start the index holds after it.
struct GoneFootage {
    std::span<const storage::TimeRange> deleted;
    struct Trim {
        std::optional<std::int64_t> oldest;
    };
    std::optional<Trim> trimmed;
};

// The journal trimmed to the footage the index holds after a trim, or its state events thinned over what a
// deletion took; the saves and clips waiting on deleted footage dropped, each logged; then the drawings
// pruned. The index's lock is released before the journal's is taken. Gives the events thinned away.
std::size_t footage_gone(const FootageGoneListeners& listeners, IndexCell& index, const GoneFootage& gone,
                         const Clock& clock);

}  // namespace tickreel::buffer
