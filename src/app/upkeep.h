// The recorder's periodic storage round as the program wires it: the drive's status, and the event
// journal trimmed to the footage the buffer still holds.
#pragma once

#include <memory>

#include "buffer/buffer.h"
#include "state/storage.h"

namespace tickreel::state {
struct AppState;
class Encounters;
class EventJournal;
}

namespace tickreel::main {

void storage_round(const std::shared_ptr<state::AppState>& app, buffer::IndexCell& index, storage::DriveStatus& drive,
                   state::EventJournal& journal, state::Encounters& encounters);

}  // namespace tickreel::main
