/*
 * Builds the JSON answer of GET /api/status anew for each request, from the shared state and the
 * parts the route's handler holds. The helpers each turn one part into a JSON value, and
 * status_json puts these together, adding the buffer, import and share figures at the end. The
 * parts are read one after another, so the answer is not a picture of a single instant. What
 * several fields depend on, such as the settings or the recorder's status, is therefore read once
 * and passed along, which keeps those fields in step with each other.
 */
#include "server/status.h"

#include <tuple>

#include "capture/encoders.h"
#include "capture/probes.h"
#include "history/kill_history.h"
#include "runelite/folders.h"
#include "server/answer.h"
#include "share/job.h"
#include "state/app_state.h"
#include "state/folders/folders.h"
#include "state/folders/move_status.h"
#include "state/folders/drive.h"
#include "state/storage/marks.h"
#include "state/recording.h"
#include "update/install.h"
#include "update/status.h"

namespace tickreel::server {

namespace {

// The test asks whether there is a value, not what it is: an optional holding 0 or an empty string
// comes out as that, and only an empty one as null.
nlohmann::json optional_value(const auto& value) { return value ? nlohmann::json(*value) : nlohmann::json(nullptr); }

// The device details are given only for a source that is on; off and error return before them.
// Details that don't apply are left out instead of being null, and "silent" is present only when
// true, so a reader has to test for the key.
nlohmann::json sound_source_value(const recorder::SoundSourceStatus& source) {
    using State = recorder::SoundSourceStatus::State;
    if (source.state == State::off) return {{"state", "off"}};
    if (source.state == State::error) return {{"state", "error"}, {"error", source.error}};
    // The double braces matter: a list of pairs becomes an object, while {"state", "on"} alone
    // would become an array of two strings.
    nlohmann::json out = {{"state", "on"}};
    if (source.note) out["note"] = *source.note;
    if (source.device) out["device"] = *source.device;
    if (source.missing) out["missing"] = *source.missing;
    if (source.silent) out["silent"] = true;
    return out;
}

// {} until the recorder's first pass.
nlohmann::json sound_value(const std::optional<recorder::SoundStatus>& sound) {
    if (!sound) return nlohmann::json::object();
    return {{"discord", sound_source_value(sound->discord)},
            {"game", sound_source_value(sound->game)},
            {"mic", sound_source_value(sound->mic)}};
}

// Writes its four keys straight into `out`, which must already be an object or null.
void add_buffer(buffer::IndexCell& cell, nlohmann::json& out) {
    // All three figures are taken in one visit to the index, so the bitrate below divides bytes
    // and seconds that belong together.
    const auto [secs, bytes, newest] = cell.with([](const buffer::BufferIndex& index) {
        return std::tuple{index.total_secs(), index.total_bytes(), index.newest_end_ms()};
    });
    out["bufferSecs"] = secs;
    out["bufferBytes"] = bytes;
    out["newestEndMs"] = optional_value(newest);
    // Megabits of 1,000,000 bits: 75,000,000 bytes over 60 seconds are 600,000,000 bits, or 10. An
    // empty buffer gives null, which also avoids dividing by zero.
    out["bitrateMbps"] = secs > 0 ? nlohmann::json(static_cast<double>(bytes) * 8.0 / secs / 1'000'000.0) : nullptr;
}

nlohmann::json sources_json(const storage::HeardFrom& heard_from, const combatlog::ReaderStatus& combat_log,
                            const ticks::TickState& ticks) {
    // Gives null for a key under which no time is held.
    const auto heard = [&](std::string_view key) { return optional_value(heard_from.heard_at(key)); };
    // Read once, so the file, the last line's time and both counters come from the same status.
    const combatlog::LogStatus log = combat_log.read();
    // The reader's own time wins; while it has none, the time held under "combatlogger" stands in,
    // and the field is null only when both are missing.
    const auto last_line = log.lastLineMs ? nlohmann::json(*log.lastLineMs) : heard("combatlogger");
    return {
        {"combatLog",
         {{"file", optional_value(log.file)},
          {"lastLineMs", last_line},
          {"linesParsed", log.linesParsed},
          {"parseErrors", log.parseErrors}}},
        {"dink",
         {{"deathMs", heard("dink:player_death")}, {"killCountMs", heard("dink:boss_kc")}, {"lastMs", heard("dink")}}},
        {"lootLogger", {{"lastMs", heard("lootlogger")}}},
        {"runeliteDir", runelite::folder_status_json()},
        {"screenshots", {{"deathMs", heard("screenshot:player_death")}, {"lastMs", heard("screenshot")}}},
        {"tickButton", {{"calibratedRuns", ticks.cache.calibrated_runs()}}},
    };
}

// "format" follows the current settings, while "fixed" goes by the start-up ones, so a change of
// encoder in the settings does not show in "fixed".
nlohmann::json video_json(const state::Config& settings, const state::Config& start,
                          const recorder::RecorderStatus& recorder) {
    const auto choice = encoders::chosen_encoders();
    // Null means the encoders have not been tested. After a test this is an object, even if its
    // encoder is null because none was chosen.
    const nlohmann::json av1 =
        choice.tested ? nlohmann::json{{"encoder", optional_value(choice.encoder)}, {"why", optional_value(choice.why)}}
                      : nlohmann::json(nullptr);
    // Derived from the encoder the recorder reports, not from the settings, so it can differ from
    // "format".
    const nlohmann::json family =
        recorder.encoder ? nlohmann::json(encoders::family_label(encoders::codec_family(*recorder.encoder))) : nullptr;
    return {{"av1", av1},
            {"av1Candidates", encoders::av1_encoder_names()},
            {"fixed", start.encoder != "auto"},
            {"format", state::to_value(settings.video_format)},
            {"recording", family}};
}

// From when an encounter still going on keeps the buffer's footage, or null.
nlohmann::json protecting_since(const StatusParts& parts, const state::Config& settings) {
    // Worked out against the clock at this request, so the answer can change between two requests
    // with no new event. `from` counts only when `keep` is set.
    const auto protection = parts.encounters->protected_from(settings.encounter_max_minutes,
                                                             settings.protect_encounters, parts.clock->wall_ms());
    return protection.keep ? nlohmann::json(protection.from) : nlohmann::json(nullptr);
}

// The import job as GET /api/import gives it, or null.
nlohmann::json import_json(const StatusParts& parts) {
    // The job writes itself as text; parsing it back nests it as an object, where the bare string
    // would arrive quoted and escaped.
    auto job = parts.imports->snapshot_job();
    return job ? nlohmann::json::parse(job->write_json()) : nlohmann::json(nullptr);
}

// The update status, with what keeps an offered release from installing on an installed copy.
nlohmann::json update_json(const StatusParts& parts) {
    // A copy for this answer: setting `blocked` below changes nothing in the updater's own state.
    auto status = update::status(*parts.updates);
    using update::UpdateState;
    // Failed counts as offered too, so the reason is still given after an attempt that failed.
    const bool offered = status.state == UpdateState::Available || status.state == UpdateState::Preparing ||
                         status.state == UpdateState::Ready || status.state == UpdateState::Failed;
    // The reason is looked up only when a version is named and the copy is not portable; otherwise
    // `blocked` stays as the status had it.
    if (offered && status.version && !status.portable) status.blocked = update::blocking_reason(*parts.updates);
    return status.to_value();
}

}  // namespace

// Hotkeys and fps come from the start-up settings, while values such as clipSeconds come from the
// settings read now and show a change at the next request.
nlohmann::json status_json(state::AppState& state, const StatusParts& parts) {
    const auto settings = state::read_settings(state);
    const auto& start = state.startup_settings;
    // Read once for both "paused" and "stopped", so the two can never be true together.
    const auto rec = state::recording_state(state);
    // Fills the "disk" object. "diskFreeBytes" is asked separately for the recordings folder
    // during the request, so it may differ from "freeBytes" here.
    const folders::DiskStatus disk = parts.drive->read();
    const recorder::RecorderStatus recorder = parts.recorder->read();
    nlohmann::json out = {
        {"audio", sound_value(recorder.sound)},
        {"bookmarkHotkey", start.bookmark_hotkey},
        {"bookmarkHotkeyOk", state.bookmark_hotkey_ok.load()},
        {"bufferTargetSecs", settings.buffer_minutes * 60},
        {"cantRecord", optional_value(recorder.cant_record)},
        {"captureNote", optional_value(recorder.capture_note)},
        {"clipHotkey", start.clip_hotkey},
        {"clipHotkeyOk", state.clip_hotkey_ok.load()},
        {"clipSeconds", settings.clip_seconds},
        {"clipsDir", folders::read_folder(state.clips_dir).string()},
        {"disk",
         {{"floorBytes", disk.floor},
          {"freeBytes", optional_value(disk.free)},
          {"lowBytes", disk.low},
          {"resumeBytes", disk.resume},
          {"state", std::string(folders::disk_state_text(disk.state))},
          {"totalBytes", optional_value(disk.total)},
          {"trimmedSecs", disk.trimmed}}},
        {"diskFreeBytes", optional_value(folders::free_bytes(folders::read_folder(state.recordings_dir)))},
        {"encoder", optional_value(recorder.encoder)},
        {"ffmpeg", parts.ffmpeg->setup().to_value()},
        {"ffmpegVersion", recorder.ffmpeg_version ? nlohmann::json(recorder::short_version(*recorder.ffmpeg_version))
                                                  : nlohmann::json(nullptr)},
        {"fps", start.fps},
        {"height", recorder.height},
        {"hotkey", start.hotkey},
        {"hotkeyOk", state.hotkey_ok.load()},
        {"hotkeysOff", parts.hotkeys_off.empty() ? nlohmann::json(nullptr) : nlohmann::json(parts.hotkeys_off)},
        {"itemPictures", settings.item_pictures},
        {"keptBytes", parts.kept_library->total_size_bytes()},
        {"keptCount", parts.kept_library->entry_count()},
        {"lastError", optional_value(recorder.last_error)},
        {"lateOpenFailures", parts.late_opens->failures_value()},
        {"paused", rec == state::RecordingState::Paused},
        {"historyStamp", history::stamp(*parts.kill_history)},
        {"export", parts.exports->status_value()},
        {"move", folders::move_status_value(state.moves.status())},
        {"protectingSince", protecting_since(parts, settings)},
        {"recording", recorder.recording},
        {"recordingsDir", folders::read_folder(state.recordings_dir).string()},
        {"sources", sources_json(*parts.heard_from, *parts.combat_log, *parts.ticks)},
        {"sourcesActive", state.sources_active.load()},
        {"stopped", rec == state::RecordingState::Stopped},
        {"version", TICKREEL_VERSION},
        {"video", video_json(settings, start, recorder)},
        {"update", update_json(parts)},
        {"width", recorder.width},
        {"windowTitle", optional_value(recorder.window_title)},
    };
    add_buffer(*parts.buffer_index, out);
    out["import"] = import_json(parts);
    out["share"] = share::write_share_status(*parts.share, state);
    return out;
}

// The handler keeps the parts for as long as the route exists. Requests are answered on several
// worker threads, so calls can overlap and everything read through the parts must allow that.
void add_status_route(RouteTable& table, StatusParts parts) {
    table.get("/api/status", [parts = std::move(parts)](const Call&, httplib::Response& response) {
        answer_json(response, status_json(*parts.state, parts));
    });
}

}  // namespace tickreel::server
