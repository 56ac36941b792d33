// Where every game event that the intake makes goes: the auto-save rules. Each event updates the
// sources heard, the latest player states, the event journal and the encounter marks, and may note a
// highlight clip (a valuable drop, a pet, a personal best, a collection-log entry) or a saved replay (a
// boss kill, a chest, a death, a bookmark) that waits for its footage.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "buffer/clips.h"
#include "buffer/kept_jobs.h"
#include "buffer/kept_library.h"
#include "state/app_state.h"
#include "state/event_journal.h"
#include "state/marks.h"

namespace tickreel::kept {

// What the rules read and change; start-up makes them. A part left empty is skipped: without the
// settings no clip or save is noted.
struct RuleParts {
    std::shared_ptr<const state::AppState> state;
    std::shared_ptr<state::EventJournal> journal;
    std::shared_ptr<state::HeardFrom> heard;
    std::shared_ptr<state::Encounters> encounters;
    std::shared_ptr<clips::PendingClips> clips;
    std::shared_ptr<PendingSaves> pending;
    std::shared_ptr<const LibraryCell> library;
    // Kills, chests and deaths for the kill history, heard at the given Unix ms; the history waits for
    // whatever else tells of the same kill before it writes.
    std::function<void(const nlohmann::json& event, std::int64_t now_ms)> kill_history;
    const Clock* clock = &SystemClock::instance();
};

// Takes the event over. An event that isn't a JSON object is dropped unseen. Reports nothing back.
void auto_keep_rules(const RuleParts& parts, nlohmann::json event);

// Whether two saves name the same boss: equal icons when both have one, else equal boss keys of the titles.
bool same_boss_as(const KeepJob& job, std::optional<std::string_view> icon, std::string_view title);

}  // namespace tickreel::kept
