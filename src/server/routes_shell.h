// The desktop shell's routes: starting at login, and the tray's requests left for the viewer to take.
// The shell sits above the server, so it hands its work in as hooks; a server without a shell (headless
// tests) leaves them unset.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/refusal.h"
#include "server/router.h"

namespace tickreel::server {

struct ShellHooks {
    std::function<StatusAnswer()> autostart_state;
    std::function<StatusAnswer(bool enabled)> autostart_answer;
    std::function<bool()> take_feedback_asked;  // swaps the flag to false, giving what it held
    std::function<bool()> take_update_asked;
};

// GET and POST /api/autostart, POST /api/feedback/asked and /api/update/asked.
void add_shell_routes(RouteTable& table, ShellHooks hooks);

}  // namespace tickreel::server
