// The tray indicator and its menu. Whether a tray host shows it is the desktop's business; without one
// the menu simply isn't seen.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/tray_model.h"

namespace tickreel::main {

class Tray {
public:
    // Builds the indicator with the menu's entries; `chosen` gets the id of each entry chosen.
    static std::unique_ptr<Tray> build(const std::vector<tray::MenuEntry>& entries,
                                       std::function<void(const std::string&)> chosen);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // The tooltip, shown as the indicator's title.
    void set_tooltip(const std::string& text);
    std::string tooltip() const;
    // The text an entry shows now; empty for an unknown id.
    std::string entry_text(const std::string& id) const;
    void set_recording(const tray::RecordingEntries& entries);
    void set_check(bool starts_at_login);
    // Puts the update entry in or out of the menu and sets the Quit text.
    void apply_status(const tray::StatusPass& pass);
    // Shows or hides the indicator (hidden while an update installs).
    void set_visible(bool visible);

    struct Parts;

private:
    explicit Tray(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

}  // namespace tickreel::main
