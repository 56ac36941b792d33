#include "server/status.h"

#include "buffer/buffer.h"
#include "server/answer.h"
#include "state/app_state.h"
#include "state/marks.h"
#include "state/recording.h"
#include "state/storage.h"

namespace tickreel::server {

namespace {

nlohmann::json optional_value(const auto& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

void add_buffer(state::AppState& state, nlohmann::json& out) {
    out["bufferSecs"] = -0.0;
    out["bufferBytes"] = 0;
    out["newestEndMs"] = nullptr;
    out["bitrateMbps"] = nullptr;
    if (!state.buffer_index) return;
    std::lock_guard lock(state.buffer_index->mutex);
    const auto& index = state.buffer_index->index;
    const double secs = index.total_secs();
    const auto bytes = index.total_bytes();
    out["bufferSecs"] = secs;
    out["bufferBytes"] = bytes;
    out["newestEndMs"] = optional_value(index.newest_end_ms());
    if (secs > 0) out["bitrateMbps"] = static_cast<double>(bytes) * 8.0 / secs / 1'000'000.0;
}

nlohmann::json sources_json(state::AppState& state, const state::HeardFrom& heard_from) {
    const auto heard = [&](std::string_view key) { return optional_value(heard_from.heard_at(key)); };
    state::CombatLogStatus log;
    {
        std::lock_guard lock(state.combat_log_status_lock);
        log = state.combat_log_status;
    }
    const auto last_line = log.lastLineMs ? nlohmann::json(*log.lastLineMs) : heard("combatlogger");
    return {
        {"combatLog", {{"file", optional_value(log.file)}, {"lastLineMs", last_line},
                       {"linesParsed", log.linesParsed}, {"parseErrors", log.parseErrors}}},
        {"dink", {{"deathMs", heard("dink:player_death")}, {"killCountMs", heard("dink:boss_kc")}, {"lastMs", heard("dink")}}},
        {"lootLogger", {{"lastMs", heard("lootlogger")}}},
        {"runeliteDir", nullptr},
        {"screenshots", {{"deathMs", heard("screenshot:player_death")}, {"lastMs", heard("screenshot")}}},
        {"tickButton", {{"calibratedRuns", 0}}},
    };
}

}  // namespace

nlohmann::json status_json(state::AppState& state, const state::HeardFrom& heard) {
    const auto settings = state::read_settings(state);
    const auto& start = state.startup_settings;
    const auto rec = state::recording_state(state);
    storage::DiskStatus disk;
    {
        std::lock_guard lock(state.storage_lock);
        disk = state.storage;
    }
    std::optional<std::string> last_error;
    {
        std::lock_guard lock(state.last_error_lock);
        last_error = state.last_error;
    }
    state::RecorderStatus recorder;
    {
        std::lock_guard lock(state.recorder_status_lock);
        recorder = state.recorder_status;
    }
    nlohmann::json out = {
        {"bookmarkHotkey", start.bookmark_hotkey},
        {"bookmarkHotkeyOk", state.bookmark_hotkey_ok.load()},
        {"bufferTargetSecs", settings.buffer_minutes * 60},
        {"clipHotkey", start.clip_hotkey},
        {"clipHotkeyOk", false},
        {"clipSeconds", settings.clip_seconds},
        {"clipsDir", state::read_folder(state.clips_dir).string()},
        {"disk", {{"floorBytes", disk.floor}, {"freeBytes", optional_value(disk.free)}, {"lowBytes", disk.low},
                  {"resumeBytes", disk.resume}, {"state", std::string(storage::disk_state_text(disk.state))},
                  {"totalBytes", optional_value(disk.total)}, {"trimmedSecs", disk.trimmed}}},
        {"diskFreeBytes", optional_value(disk.free)},
        {"encoder", optional_value(recorder.encoder)},
        {"fps", start.fps},
        {"height", recorder.height},
        {"hotkey", start.hotkey},
        {"hotkeyOk", state.hotkey_ok.load()},
        {"itemPictures", settings.item_pictures},
        {"keptBytes", 0},
        {"keptCount", 0},
        {"lastError", optional_value(last_error)},
        {"paused", rec == state::RecordingState::Paused},
        {"protectingSince", nullptr},
        {"recording", recorder.recording},
        {"recordingsDir", state::read_folder(state.recordings_dir).string()},
        {"sources", sources_json(state, heard)},
        {"sourcesActive", state.sources_active.load()},
        {"stopped", rec == state::RecordingState::Stopped},
        {"version", TICKREEL_VERSION},
        {"width", recorder.width},
        {"windowTitle", optional_value(recorder.window_title)},
    };
    add_buffer(state, out);
    return out;
}

void add_status_route(RouteTable& table, std::shared_ptr<const state::HeardFrom> heard) {
    table.get("/api/status", [heard](const Call& call, httplib::Response& response) {
        if (!call.state) {
            answer_empty(response, 503);
            return;
        }
        answer_json(response, status_json(*call.state, *heard));
    });
}

}  // namespace tickreel::server
