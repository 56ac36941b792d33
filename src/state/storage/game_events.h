// The one door every game event comes in by, whatever made it (Dink's webhook, the combat log, screenshots,
// the loot log, a bookmark, the recorder's own "instance" events). The door keeps the records every event
// touches (the sources heard, the latest player states, the journal line, the encounter marks), then tells
// the listeners start-up registered (the auto-save rules, the kill history) in the order they were given.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/refusal.h"
#include "state/storage/event_journal.h"
#include "state/storage/marks.h"

namespace tickreel::storage {

// The event journal and the marks start-up rebuilds from it, each behind its own lock; start-up hands
// them to their users.
struct EventRecords {
    std::shared_ptr<EventJournal> journal;
    std::shared_ptr<HeardFrom> heard_from;
    std::shared_ptr<Encounters> encounters;
};

// Told of each event once the door's records hold it: the event as its source made it (a missing "ts" not
// yet filled in) and the Unix ms the door took it at.
using EventListener = std::function<void(const nlohmann::json& event, std::int64_t now_ms)>;

class GameEvents {
public:
    // A record left empty is skipped.
    GameEvents(EventRecords records, std::vector<EventListener> listeners, const Clock& clock);

    // Takes the event over. An event that isn't a JSON object is dropped unseen. Answers what the journal
    // did with it (written when there is no journal).
    Appended record_event(nlohmann::json event) const;

    const EventRecords& records() const { return records_; }
    const Clock& clock() const { return *clock_; }

private:
    EventRecords records_;
    std::vector<EventListener> listeners_;
    const Clock* clock_;
};

// What the sender of an event is answered when the event only waits in memory for events.jsonl: 507 for
// a full drive, else 500, with the journal's sentence. None when it was written (now or meanwhile).
std::optional<StatusAnswer> unwritten_refusal(const GameEvents& events, Appended appended);

}  // namespace tickreel::storage
