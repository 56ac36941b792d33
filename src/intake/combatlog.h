// The thread "combat-log": finds the combat-log plugin's folder, follows its newest numbered file
// ("combat_log-N.txt", N being when the file was begun), switches when a newer one begins, and ends
// the fight state after ten minutes of silence.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "intake/combatlog_reader.h"
#include "state/app_state.h"
#include "state/storage/game_events.h"

namespace tickreel::combatlog {

// Where the combat-log files are, and a counter that moves when RuneLite's folders change.
struct FolderSource {
    std::function<std::pair<std::filesystem::path, std::uint64_t>()> current;
    std::function<Result<std::unique_ptr<platform::DirWatcher>>()> make_watcher = [] {
        return platform::DirWatcher::create();
    };
};

// Runs until the state's quitting flag is set. Every game event is recorded through `events`; how the
// reading goes is shown in `status`; an open visit to an instance (in the door's encounter marks) keeps
// region changes from ending it.
void run_combat_log_thread(state::AppState& app, ReaderStatus& status, const storage::GameEvents& events,
                           const Clock& clock, FolderSource folders);
// The folder source of the running program: RuneLite's folders as discovered.
FolderSource runelite_folder_source(state::AppState& app);

void rescan(Reader& reader, bool startup);
void scan_for_newer(Reader& reader);
bool may_switch_to(const Reader& reader, const std::filesystem::path& path, std::int64_t number);
std::optional<std::int64_t> log_file_number(const std::filesystem::path& path);
// The newest numbered file one folder below `folder`, passing `filter` when one is given.
std::optional<std::pair<std::int64_t, std::filesystem::path>> newest_log_file(
    const std::filesystem::path& folder,
    const std::function<bool(const std::filesystem::path&, std::int64_t)>& filter = nullptr);

}  // namespace tickreel::combatlog
