// The share job: from a file the start route accepted to a link kept in shares.json, through the limits
// check, the wait for the clip's replay data, its tick edges, the copy that keeps only the agreed sound,
// the thumbnail and the upload. Each job runs on a thread of its own; a cancel stops it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/refusal.h"
#include "replaydata/writer_parts.h"
#include "share/job_slot.h"
#include "share/limits.h"
#include "share/sound.h"
#include "state/app_state.h"

namespace tickreel::share {

// Everything a share job and the share routes use, made by start-up.
struct ShareParts {
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<ShareState> share;
    SoundParts sound;
    // What a clip's replay data and its tick edges are read and written with; none: shares carry none.
    std::optional<replaydata::WriterParts> replay_data;
};

// What the start route hands the job.
struct JobRequest {
    std::string site;
    std::filesystem::path path;
    std::uint64_t size = 0;
    bool all_sound = false;
    AudioSources voices = 0;  // Discord and microphone bits only
};

// Runs the job to its link or its sentence. `share` is the share state the job's slot belongs to; the job's
// `parts` need not hold it.
JobOutcome run_share_job(ShareState& share, const ShareParts& parts, const JobRequest& request,
                         const JobSlot::Started& started, const std::stop_token& stop);

// Runs the job, deletes the link again when the share was cancelled after the last byte, and records the
// outcome in the slot.
void run_share_task(ShareState& share, const ShareParts& parts, const JobRequest& request,
                    const JobSlot::Started& started, const std::stop_token& stop);

// The share status: {"available", "enabled", "job", "maxBytes", "maxSecs"}.
nlohmann::json write_share_status(ShareState& share, const state::AppState& state);

// The voice mask of the names in a start request: "discord" and "mic" count.
AudioSources voice_mask(const std::vector<std::string>& names);

// The body of POST /api/share/start.
struct StartRequest {
    std::string path;
    std::vector<std::string> voices;
    bool all_sound = false;
};

// Checks the request in order (sharing on, a site, the file, its size, no job running), puts the new job
// into the slot and starts it; its number, or the refusal.
std::expected<std::uint64_t, Refusal> start_share(const ShareParts& parts, const StartRequest& request);

}  // namespace tickreel::share
