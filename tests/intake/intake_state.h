// The application state that the intake's tests hand events to: folders inside `dir`, the event journal
// in dir/events.jsonl, and the test program's log open.
#pragma once

#include <filesystem>
#include <memory>

#include "state/app_state.h"
#include "state/event_journal.h"
#include "support/test_support.h"

namespace tickreel::testing {

inline std::shared_ptr<state::AppState> make_intake_state(const std::filesystem::path& dir) {
    process_log();
    auto state = std::make_shared<state::AppState>(dir, state::Config::defaults(), dir / "recordings", dir / "clips");
    state->event_journal = state::load_event_journal(dir / "events.jsonl");
    return state;
}

}  // namespace tickreel::testing
