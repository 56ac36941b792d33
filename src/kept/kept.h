// The auto-save rules, which listen to every game event once it is recorded: an event may note a highlight
// clip (a valuable drop, a pet, a personal best, a collection-log entry) or a saved replay (a boss kill, a
// chest, a death, a bookmark) that waits for its footage.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "clips/clips.h"
#include "kept/kept_jobs.h"
#include "kept/kept_library.h"
#include "state/app_state.h"
#include "state/storage/game_events.h"
#include "state/storage/marks.h"

namespace tickreel::kept {

// What the rules read and change; start-up makes them. A part left empty is skipped: without the
// settings no clip or save is noted.
struct RuleParts {
    std::shared_ptr<const state::AppState> state;
    // Where the player entered the instance they are in, which bounds a kill's footage.
    std::shared_ptr<const storage::Encounters> encounters;
    std::shared_ptr<clips::PendingClips> clips;
    std::shared_ptr<PendingSaves> pending;
    std::shared_ptr<const LibraryCell> library;
    ClockRef clock;
};

// One recorded event, taken at `now_ms` (Unix ms). Reports nothing back.
void auto_keep_rules(const RuleParts& parts, const nlohmann::json& event, std::int64_t now_ms);

// The rules as a listener of the game events' door.
storage::EventListener auto_keep_listener(RuleParts parts);

// Whether two saves name the same boss: equal icons when both have one, else equal boss keys of the titles.
bool same_boss_as(const KeepJob& job, std::optional<std::string_view> icon, std::string_view title);

}  // namespace tickreel::kept
