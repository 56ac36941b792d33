// The one record the whole back end shares: the settings, the folders and the few flags by which jobs
// refuse or wait for each other. Built once at start and never replaced; what changes are the values
// behind its locks and flags.
//
// Each subsystem keeps the rest of its state in an object of its own (the buffer index, the recorder's
// status, FFmpeg's set-up, the drive status, the event journal...), made by the start-up code and handed to its users;
// a new subsystem adds its own object there, not a field here.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/permits.h"
#include "state/settings/config.h"
#include "state/folders/folder_cell.h"
#include "state/folders/move.h"
#include "state/folders/move_status.h"

namespace tickreel::state {

struct AppState {
    // `settled` becomes both the live and the start settings; buffer and kept live in `recordings`.
    AppState(std::filesystem::path data_folder, Config settled, const std::filesystem::path& recordings,
             std::filesystem::path clips);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Settings. Read through read_settings(); changed only under a unique lock of settings_lock.
    mutable std::shared_mutex settings_lock;
    Config settings;
    // What is fixed for the run: the server's port, the registered hotkeys, readRuneliteFiles at start.
    const Config startup_settings;

    // Folders.
    const std::filesystem::path data_dir;
    const std::filesystem::path tmp_dir;  // data folder/tmp
    folders::FolderCell recordings_dir;
    folders::FolderCell buffer_dir;  // recordings folder/buffer
    folders::FolderCell kept_dir;    // recordings folder/kept
    folders::FolderCell clips_dir;

    // Flags, all false at start, none saved.
    std::atomic<bool> paused{false};
    std::atomic<bool> quitting{false};              // never cleared once set
    std::atomic<bool> recorder_stopped{false};      // the recorder has stopped FFmpeg for good
    std::atomic<bool> hotkey_ok{false};             // the open-the-replay hotkey is registered
    std::atomic<bool> instant_replay_asked{false};  // hotkey pressed with no viewer window
    std::atomic<bool> feedback_asked{false};        // Send feedback… chosen with no viewer window
    std::atomic<bool> update_asked{false};          // Update… chosen with no viewer window
    std::atomic<bool> sources_active{false};        // RuneLite's folders are being watched
    std::atomic<bool> bookmark_hotkey_ok{false};
    std::atomic<bool> clip_hotkey_ok{false};
    std::atomic<bool> standing_still{false};  // recorder held still for a recordings move or an update

    // Saves and footage deletions (the footage gate's) keep apart: each side raises its own count before it
    // tests the other's.
    std::atomic<std::uint32_t> saving{0};  // saves of saved replays and clips in progress
    // Readers of footage making thumbnails hold one each; a footage deletion takes both.
    FifoPermits thumbnail_permits{2};
    std::atomic<std::uint32_t> importing{0};  // imports of a friend's replay in progress
    // The recordings move: whether one runs (everything that touches footage asks), its progress and end.
    folders::Moves moves;
};

// A full copy of the settings taken under the read lock, which is released before returning.
Config read_settings(const AppState& state);

// Changes the live settings under the write lock; `change` must not take another lock.
void change_settings(AppState& state, const std::function<void(Config&)>& change);

// What a failed write of config.json leaves live: the settings as they were, or the changed ones (for this
// run only).
enum class OnFailure { KeepOld, KeepNew };
// Whether config.json is written when the change left the settings as they were.
enum class WriteWhen { Changed, Always };

// The one way settings are changed and written: under the write lock, applies `change` to a copy and saves
// `keys` of it to config.json (the lock is held while the file is written, so two changes are written in the
// order they were made). On success the copy replaces the live settings. True when config.json was written;
// false when nothing changed and nothing was written. `change` must not take another lock.
Result<bool> store_settings(AppState& state, const std::function<void(Config&)>& change,
                            std::span<const std::string_view> keys, OnFailure on_failure,
                            WriteWhen when = WriteWhen::Changed);
// The same for a change that may be refused: when `change` answers false the settings stay as they were and
// nothing is written.
Result<bool> store_settings_if(AppState& state, const std::function<bool(Config&)>& change,
                               std::span<const std::string_view> keys, OnFailure on_failure, WriteWhen when);

// What a recordings move changes of `state` besides the recordings: the "recordingsDir" setting and the
// recordings, buffer and kept folder cells.
folders::MoveHome move_home(AppState& state);

}  // namespace tickreel::state
