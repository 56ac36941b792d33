// The one record the whole back end shares: settings, folders, the FFmpeg location, and the flags and
// counters by which jobs refuse or wait for each other. Built once at start and never replaced; what
// changes are the values behind its locks, flags and counters.
//
// Each lock guards exactly the field declared right after it. Subsystems above this folder keep their
// slots here as forward-declared types behind std::shared_ptr (never by including their headers).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/config.h"
#include "state/folder_cell.h"

namespace tickreel::buffer {
struct IndexCell;
struct Snapshot;
}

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
    FolderCell recordings_dir;
    FolderCell buffer_dir;  // recordings folder/buffer
    FolderCell kept_dir;    // recordings folder/kept
    FolderCell clips_dir;

    // FFmpeg in use; read through state::ffmpeg_path().
    mutable std::shared_mutex ffmpeg_path_lock;
    std::optional<std::filesystem::path> ffmpeg_program;

    // Flags, all false at start, none saved.
    std::atomic<bool> paused{false};
    std::atomic<bool> quitting{false};              // never cleared once set
    std::atomic<bool> recorder_stopped{false};      // the recorder has stopped FFmpeg for good
    std::atomic<bool> hotkey_ok{false};             // the open-the-replay hotkey is registered
    std::atomic<bool> instant_replay_asked{false};  // hotkey pressed with no viewer window
    std::atomic<bool> sources_active{false};        // RuneLite's folders are being watched
    std::atomic<bool> bookmark_hotkey_ok{false};
    std::atomic<bool> standing_still{false};  // recorder held still for a recordings move or an update

    // Counters.
    std::atomic<std::uint64_t> saving{0};    // clip and saved-replay saves running
    std::atomic<std::uint64_t> deleting{0};  // footage deletions running
    std::atomic<std::uint64_t> importing{0};
    std::atomic<std::uint64_t> next_snapshot_id{1};

    // The buffer index behind its own lock (buffer/buffer.h); set by the start-up load, replaced
    // inside the cell by a recordings move.
    std::shared_ptr<buffer::IndexCell> buffer_index;

    // Snapshots handed out or used most recently, least recently used at the front; at most 8
    // (server/snapshot_registry.h).
    std::mutex recent_snapshots_lock;
    std::deque<std::shared_ptr<const buffer::Snapshot>> recent_snapshots;

    // Run folder name -> the sound sources recorded in that run ("game", "discord", "mic").
    std::mutex audio_streams_lock;
    std::map<std::string, std::vector<std::string>> audio_streams;

    // The logged game events in append order.
    std::mutex event_log_lock;
    std::vector<nlohmann::json> event_log;

    // The recorder status's last error text; the server stores its bind failure here too.
    std::mutex last_error_lock;
    std::optional<std::string> last_error;
};

// A full copy of the settings taken under the read lock, which is released before returning.
Config read_settings(const AppState& state);

// A copy of FFmpeg's path, or none while it is unknown.
std::optional<std::filesystem::path> ffmpeg_path(const AppState& state);
void set_ffmpeg_path(AppState& state, std::optional<std::filesystem::path> path);

}  // namespace tickreel::state
