// The background download of a release on offer, and the waiting version remembered in config.json
// ("pendingUpdate", "pendingUpdateTried").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update/updates.h"

namespace tickreel::update {

// Starts the background download when the rules allow it; after every check and on every beat.
void offer(Updates& updates);

// With the slot locked: replaces any running download by one of `release`.
void start_download(Updates& updates, Slot& slot, const Release& release, bool install_after);

// With the slot locked: stops the running download and drops the downloaded package.
void drop_download(Slot& slot);

// The download task: the package into the slot, or, with `install_after`, installed at once.
void download_in_background(Updates& updates, const Release& release, std::uint64_t generation, bool install_after,
                            const std::atomic<bool>& cancel);

// Remembers a ready version as waiting to be installed.
void mark_pending(Updates& updates);

void remember_pending(Updates& updates, std::optional<std::string> pending, std::optional<std::string> tried);

// Why a waiting version stops waiting when "installUpdates" is "ask".
inline constexpr std::string_view kAskMeReason = "Install updates is set to Ask me";

// Forgets the waiting version when it is exactly `version`, logging `reason`.
void forget_pending(Updates& updates, const std::optional<std::string>& version, std::string_view reason);

}  // namespace tickreel::update
