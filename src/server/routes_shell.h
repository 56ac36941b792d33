// The desktop shell's routes: starting at login, and the tray's requests left for the viewer to take.
// The shell sits above the server, so it hands its starting at login in as hooks; a server without a shell
// (headless tests) leaves them unset.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/refusal.h"
#include "server/router.h"
#include "state/app_state.h"

namespace tickreel::server {

struct ShellHooks {
    std::function<StatusAnswer()> autostart_state;
    std::function<StatusAnswer(bool enabled)> autostart_answer;
};

// GET and POST /api/autostart; POST /api/feedback/asked and /api/update/asked, which take the state's flag,
// setting it back to false.
void add_shell_routes(RouteTable& table, std::shared_ptr<state::AppState> state, ShellHooks hooks);

}  // namespace tickreel::server
