// What above the buffer lives by its footage, named by what it is to the footage: work waiting for it, and
// what lies on it. The buffer and the saves call them without knowing the subsystems that implement them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "buffer/segment.h"
#include "state/storage/event_upkeep.h"

namespace tickreel::buffer {

// Work that waits for its footage (the waiting saves, the waiting clips): the trim spares what it waits on,
// and a deletion of that footage drops it.
class WaitingOnFootage {
public:
    virtual ~WaitingOnFootage() = default;
    // The start of each waiting piece of work (Unix ms).
    virtual std::vector<std::int64_t> starts() const = 0;
    // Drops the work whose moment lies in deleted footage, each logged.
    virtual void drop_deleted_footage(std::span<const storage::TimeRange> deleted) = 0;
};

// What lies on the footage (the drawings): kept to the spans the index holds, and carried into a saved replay
// made from it.
class OnFootage {
public:
    virtual ~OnFootage() = default;
    // `footage` is asked for the spans without the implementer's lock held.
    virtual void prune_to_footage(const std::function<storage::FootageSpans()>& footage) = 0;
    // The saved-replay save's step: what lies over the saved segments' span, copied into the new saved replay's
    // folder; logged, never failing the save.
    virtual void copy_into_saved_replay(const std::filesystem::path& folder, std::span<const Segment> saved) = 0;
};

}  // namespace tickreel::buffer
