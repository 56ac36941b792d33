// The thread "sources": watches RuneLite's screenshots folder and Loot Logger's folder and turns the new
// files in them into game events. Only what is new counts: what the folders hold when a pass starts, and
// anything older than 10 minutes, gives nothing.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/error.h"
#include "intake/sources_loot.h"
#include "intake/sources_seen.h"
#include "platform/dirwatch.h"
#include "runelite/folders.h"
#include "state/app_state.h"
#include "state/storage/game_events.h"

namespace tickreel::sources {

using Event = nlohmann::json;

enum class Kind { Screenshots, LootLogs };
enum class FolderState { Absent, Watched, Polled };

// What the thread asks of the rest of the program; tests replace it.
struct Seams {
    std::function<runelite::PluginFolders()> folders;  // RuneLite's folders with the change counter
    std::function<void()> refresh;                     // finds RuneLite's folders again
    std::function<std::uint64_t()> changes;            // the change counter now
    std::function<Result<std::unique_ptr<platform::DirWatcher>>()> make_watcher = [] {
        return platform::DirWatcher::create();
    };
};

// The running program's: RuneLite's folders as discovered.
Seams runelite_seams(state::AppState& app);

// The thread's state for one pass over the RuneLite folders, made afresh when they change.
struct WatchPass {
    WatchPass(const runelite::PluginFolders& folders, const Clock& clock, std::function<void(Event)> intake);

    std::filesystem::path runelite;
    std::filesystem::path screenshots;
    std::filesystem::path lootLogger;
    std::uint64_t changes = 0;
    std::unique_ptr<platform::DirWatcher> watcher;                                // none when it couldn't be made
    std::array<FolderState, 2> states{FolderState::Absent, FolderState::Absent};  // by Kind
    SeenFiles seen;                                                               // screenshots handled or remembered
    std::map<std::filesystem::path, LootLogPlace> offsets;                        // loot logs
    const Clock& clock;
    std::function<void(Event)> intake;  // where each event goes
};

// Runs passes until the state's quitting flag is set; each event is recorded through `events`.
void watch_runelite_files(state::AppState& app, const Clock& clock, const Seams& seams,
                          const storage::GameEvents& events);

// Starts watching (or polling) a folder that has appeared, reading it with events; forgets one that is gone.
void check_folders(WatchPass& pass);
// Remembers the kind's files as they are now, or hands each to its handler.
void scan_folder(WatchPass& pass, Kind kind, bool with_events);
void on_screenshot(WatchPass& pass, const std::filesystem::path& file);
void on_loot_log(WatchPass& pass, const std::filesystem::path& file);

// A folder's entries in listing order; none when it can't be read.
std::vector<std::filesystem::path> read_dir_flat(const std::filesystem::path& folder);
// Hands each of a folder's entries to `visit` in listing order, without a list of them all: a screenshot
// folder may hold 100,000.
void for_each_entry(const std::filesystem::path& folder,
                    const std::function<void(const std::filesystem::path&)>& visit);

}  // namespace tickreel::sources
