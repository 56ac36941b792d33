// The tray indicator and its menu. Whether a tray host shows it is the desktop's business; without one
// the menu simply isn't seen.
#pragma once

#include <string>

#include "app/tray_model.h"

namespace tickreel::main {

// Made by the desktop (see desktop.h).
class Tray {
public:
    virtual ~Tray() = default;

    // The tooltip, shown as the indicator's title.
    virtual void set_tooltip(const std::string& text) = 0;
    // The text an entry shows now; empty for an unknown id.
    virtual std::string entry_text(const std::string& id) const = 0;
    virtual void set_recording(const tray::RecordingEntries& entries) = 0;
    virtual void set_check(bool starts_at_login) = 0;
    // Puts the update entry in or out of the menu and sets the Quit text.
    virtual void apply_status(const tray::StatusPass& pass) = 0;
    // Shows or hides the indicator (hidden while an update installs).
    virtual void set_visible(bool visible) = 0;
};

}  // namespace tickreel::main
