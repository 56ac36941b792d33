// Installing a release: Update now, at start, and when the app quits. The package replaces the program's
// file (written beside it, fsynced, renamed over it), and a restart is left to a waiter that starts the
// new file once this process and its single-instance lock are gone.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "update/updates.h"

namespace tickreel::update {

inline constexpr std::string_view kReopenMarker = "reopen-after-update";
inline constexpr std::string_view kInstallTempPrefix = ".tickreel.update-";

// Why an install can't start now, in the order the checks are made; none when nothing is in the way.
std::optional<std::string> busy_reason(const Updates& updates);
// The same, except that a running save gives none: the install waits for it instead.
std::optional<std::string> blocking_reason(const Updates& updates);

// Update now: the status, or the refusal sentence.
Result<UpdateStatus> install_now(Updates& updates);

// Installs the downloaded package once nothing is in the way, or postpones or fails with the reason.
void restart_after_install(Updates& updates, const Release& release, std::string package);

void set_failed(Updates& updates, const std::string& message);
void postpone_install(Updates& updates, std::string package, const std::string& reason);

// The last step of the quit: installs a ready package without starting the app again.
void install_on_quit(Updates& updates);

// The arguments the restarted program gets: the program's path, then "--minimized" and "--headless"
// when the start had them. A link is never passed on: the restart would import it again.
std::vector<std::string> restart_arguments(const Program& program);

// Removes temporary files a cut-short install left beside the program.
void remove_leftover_installs(const Program& program);

}  // namespace tickreel::update
