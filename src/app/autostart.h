// Starting at login: the entry's handle once the tray has made it, the question the viewer asks once,
// and the switch from the tray and from the viewer.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/desktop_entries.h"
#include "runelite/wizard.h"
#include "server/routes_shell.h"
#include "state/app_state.h"

namespace tickreel::autostart {

// The handle and the tray's check item, set once while the tray is built; empty without a tray.
class Cells {
public:
    // Keeps the handle and the check item's setter; cells already set keep what they hold.
    void set(std::shared_ptr<const platform::StartAtLogin> handle, std::function<void(bool)> set_check);
    std::shared_ptr<const platform::StartAtLogin> handle() const;
    // Sets the check item's mark from the entry (an error counts as off).
    void update_tray_check() const;

private:
    mutable std::mutex lock_;
    std::shared_ptr<const platform::StartAtLogin> handle_;
    std::function<void(bool)> set_check_;
};

// Writes the entry again for this program when it is on, unless the copy is portable or elevated.
void point_at_this_exe(const platform::StartAtLogin& handle, bool portable, bool elevated);

// Marks the question settled ("askedAutostart"), saving that one key.
void mark_asked(state::AppState& state);

// GET /api/autostart.
StatusAnswer get_state(state::AppState& state, const Cells& cells);
// POST /api/autostart with the user's answer.
StatusAnswer answer(state::AppState& state, const Cells& cells, bool enabled);
// Start at login switched from the setup guide's finish; a missing handle (no tray) or a failed switch
// becomes the guide's warning.
wizard::AutostartOutcome switch_from_guide(state::AppState& state, const Cells& cells, bool enabled);
// The tray's check item chosen.
void switch_from_tray(state::AppState& state, const Cells& cells);

}  // namespace tickreel::autostart
