// The recorder's periodic storage round as the program wires it: the drive's status, and the event
// journal trimmed to the footage the buffer still holds.
#pragma once

#include <memory>

namespace tickreel::state {
struct AppState;
class Encounters;
class EventJournal;
}

namespace tickreel::main {

void storage_round(state::AppState& app, state::EventJournal& journal, state::Encounters& encounters);

}  // namespace tickreel::main
