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
#include <functional>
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
#include "state/storage.h"

namespace tickreel::buffer {
struct IndexCell;
struct Snapshot;
}
namespace tickreel::ffmpeg_setup {
struct SetupCell;
}

namespace tickreel::state {

// What the combat-log reader shows the viewer: the followed file and how its lines went.
struct CombatLogStatus {
    std::optional<std::string> file;  // display name of the followed file
    std::optional<std::int64_t> lastLineMs;
    std::uint64_t linesParsed = 0;
    std::uint64_t parseErrors = 0;
};

// What the status answer shows about recording; the recorder thread writes it every pass.
// Its last error is AppState::last_error.
struct RecorderStatus {
    bool recording = false;                   // an FFmpeg run is going
    std::optional<std::string> window_title;  // the game window found this pass
    std::optional<std::string> encoder;       // the encoder in use
    std::optional<std::uint64_t> window;      // the running run's X window id
    std::int32_t width = 0;                   // the running run's picture size, 0 without a run
    std::int32_t height = 0;
    nlohmann::json sound = nlohmann::json::object();  // "game", "discord", "mic" -> {"state", ...}
    std::optional<std::string> ffmpeg_version;
};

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
    // FFmpeg's set-up state (ready, downloading, failed) behind its own lock; made on first use by
    // ffmpeg_setup::cell() (capture/ffmpeg_setup.h), the only way to reach it.
    std::shared_ptr<ffmpeg_setup::SetupCell> ffmpeg_setup;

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

    // The recordings drive's free space and ok / low / full status (state/storage.h).
    mutable std::mutex storage_lock;
    storage::DiskStatus storage;

    // Queues the tray menu's refresh on the main loop; set once the tray exists (state/recording.h).
    mutable std::mutex tray_refresh_lock;
    std::function<void()> tray_refresh;

    std::mutex combat_log_status_lock;
    CombatLogStatus combat_log_status;

    // The recorder status's last error text; the server stores its bind failure here too.
    std::mutex last_error_lock;
    std::optional<std::string> last_error;

    // The recorder's published status (capture/recorder.h).
    std::mutex recorder_status_lock;
    RecorderStatus recorder_status;
    std::atomic<bool> recorder_finished{false};  // the recorder thread's last act; quitting waits for it
    std::atomic<bool> update_installing{false};  // an update is being installed: FFmpeg stands still
};

// A full copy of the settings taken under the read lock, which is released before returning.
Config read_settings(const AppState& state);

// A copy of FFmpeg's path, or none while it is unknown.
std::optional<std::filesystem::path> ffmpeg_path(const AppState& state);
void set_ffmpeg_path(AppState& state, std::optional<std::filesystem::path> path);

}  // namespace tickreel::state
