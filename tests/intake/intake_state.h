// What the intake's tests hand events to: the application state with its folders inside `dir`, the event
// journal in dir/events.jsonl and the sources heard; and the test program's log open.
#pragma once

#include <filesystem>
#include <memory>

#include "state/app_state.h"
#include "state/storage/event_journal.h"
#include "state/storage/game_events.h"
#include "state/storage/marks.h"
#include "support/test_support.h"

namespace tickreel::testing {

struct IntakeRecords {
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<storage::EventJournal> journal;
    std::shared_ptr<storage::HeardFrom> heard = std::make_shared<storage::HeardFrom>();
    // The door's bookkeeping only: the journal and the sources heard, with no listener.
    std::shared_ptr<const storage::GameEvents> door() const {
        return std::make_shared<const storage::GameEvents>(storage::EventRecords{journal, heard, nullptr},
                                                           std::vector<storage::EventListener>{},
                                                           SystemClock::instance());
    }
};

inline IntakeRecords make_intake_records(const std::filesystem::path& dir) {
    process_log();
    return {std::make_shared<state::AppState>(dir, state::Config::defaults(), dir / "recordings", dir / "clips"),
            std::make_shared<storage::EventJournal>(dir / "events.jsonl")};
}

}  // namespace tickreel::testing
