// The replay data of a clip as a share reads and completes it: the stored document read back while it
// still lacks tick edges, the clip's picture times listed by FFmpeg, the tick edges stored (or the note
// that there are none), and the stored gzip handed to the upload. Each is one blocking job; the share's
// thread runs them on the job pool, or calls them itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "replaydata/ffmpeg_runs.h"
#include "replaydata/filters.h"

namespace tickreel::replaydata {

// A clip's stored data that still lacks tick edges, as the add job needs it back.
struct StoredClipData {
    std::string run;
    Value document;
    std::int64_t origin = 0;       // application-clock ms of the clip's time 0
    std::int64_t duration_ms = 0;  // the header's duration
    std::int64_t picture = 0;      // the clip's first picture on its own timeline, ms
    Value bytes;                   // the side file's "bytes", which the add job finds again before it writes
};

// None when the data isn't current or already has tick edges (or the note); an error's message is the text.
Result<std::optional<StoredClipData>> read_clip_data_job(const std::filesystem::path& data_folder,
                                                         const std::filesystem::path& clip);

// The presentation times (ms on the clip's own timeline) of the clip's pictures, ascending, no two equal.
// A stop ends FFmpeg's run.
Result<std::vector<double>> list_picture_times_job(const std::filesystem::path& ffmpeg,
                                                   const std::filesystem::path& work_folder,
                                                   const std::filesystem::path& clip,
                                                   const Clock& clock,
                                                   std::chrono::milliseconds limit = kFfmpegRunLimit,
                                                   const std::stop_token& stop = {});

// Stores `stored.document` (its "tickEdges" set) when it still fits the caps and the side file still says
// what the read found, then marks the side file `"tickEdges":true`.
Status add_tick_edges_job(const std::filesystem::path& data_folder, const std::filesystem::path& clip,
                          const StoredClipData& stored);

// Marks the side file `"tickEdges":false`, so that no later share looks again; nothing when the data isn't
// current or was marked already.
Status note_no_tick_edges_job(const std::filesystem::path& data_folder, const std::filesystem::path& clip);

// The stored gzip document when it was written for the clip file at its present size; none otherwise.
std::optional<std::string> read_stored_gzip_job(const std::filesystem::path& data_folder,
                                                const std::filesystem::path& clip);

// "couldn't write its data: {}", or none.
std::optional<std::string> describe_write_failure(const std::optional<Error>& error);

}  // namespace tickreel::replaydata
