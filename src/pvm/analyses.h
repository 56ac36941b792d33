// What the fight analyses read and keep: the event journal, the saved-replay library, and the caches
// that the start-up code makes once and hands to the routes and the replay data writer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/refusal.h"
#include "pvm/attacks_cache.h"
#include "pvm/compare.h"
#include "pvm/moments_cache.h"
#include "kept/kept_library.h"
#include "state/storage/event_journal.h"

namespace tickreel::pvm {

struct Caches {
    SavedFightCache saved_fights;
    attacks::AttacksCache attacks;
    moments::MomentsCache moments;

    // Footage deletion's call: empties what was worked out from the buffer and raises the generations, so
    // an analysis that read them before the deletion stores nothing.
    void forget_buffer();
};

struct PvmParts {
    std::shared_ptr<const storage::EventJournal> journal;
    std::shared_ptr<const kept::LibraryCell> library;
    std::shared_ptr<Caches> caches;
};

inline constexpr const char* kNoSuchSavedReplay = "No such saved replay";
inline constexpr const char* kEventsUnreadable = "This saved replay's events can't be read";

}  // namespace tickreel::pvm
