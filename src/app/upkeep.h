// The recorder's periodic storage round as the program wires it: the drive's status, and the event
// journal trimmed to the footage the buffer still holds.
#pragma once

#include <memory>

namespace tickreel::state {
struct AppState;
}

namespace tickreel::main {

void storage_round(const std::shared_ptr<state::AppState>& app);

}  // namespace tickreel::main
