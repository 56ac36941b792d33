// The tray status task: every 2 s the tray's update entry, its Quit text and the tooltip's status line
// follow the updater's status. A pass touches the menu and the tooltip only when what they show changes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "app/closing.h"
#include "app/tray_model.h"
#include "update/status.h"

namespace tickreel::main {

class TrayStatusTask {
public:
    struct Hooks {
        std::function<update::UpdateStatus()> status;
        // Puts the update entry in or out of the menu and sets the Quit text.
        std::function<void(const tray::StatusPass&)> apply_menu;
    };

    TrayStatusTask(Hooks hooks, std::shared_ptr<closing::Closing> closing);

    // One pass: nothing while a check runs or when the tray already shows what the status calls for.
    void pass();

private:
    Hooks hooks_;
    std::shared_ptr<closing::Closing> closing_;
    std::optional<tray::StatusPass> applied_;
};

// Runs a pass after each wait of `every` until a stop is asked for.
void tray_status_task(std::stop_token stop, TrayStatusTask& task,
                      std::chrono::milliseconds every = std::chrono::seconds(2));

}  // namespace tickreel::main
