// The periodic pass that keeps the rolling buffer within its time, size and disk-space limits: it
// deletes whole segments (oldest, or least interesting first with the smart buffer), run folders no
// segment refers to any more, and keeps the recordings drive's ok / low / full status.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "buffer/buffer.h"
#include "buffer/export_in_use.h"
#include "buffer/footage_gone.h"
#include "state/app_state.h"
#include "state/settings/config.h"
#include "state/storage/event_journal.h"
#include "state/storage/event_upkeep.h"
#include "state/storage/marks.h"
#include "state/folders/drive.h"

namespace tickreel::buffer {

// Once per program run, the "Can't trim" line is written at most every 10 minutes.
struct TrimLogGate {
    std::atomic<std::int64_t> last_written{std::numeric_limits<std::int64_t>::min()};
};

// What keeps footage from being trimmed, asked of the subsystems above this one (each under its own
// lock). An empty function protects nothing.
struct UpkeepSources {
    std::function<std::vector<std::int64_t>()> pending_save_starts;  // "startMs" of each pending save
    const ExportInUse* exporting = nullptr;                          // none: no export
    std::function<std::vector<std::int64_t>()> pending_clip_starts;  // "startMs" of each pending clip
    TrimLogGate* log_gate = nullptr;                                 // none: the program-wide gate
    const storage::EventJournal* journal = nullptr;                  // the smart buffer's game events; none: no events
    storage::Encounters* encounters = nullptr;                       // an encounter going on; none: no encounter
};

// [start, end] of the footage around a game event that the smart buffer deletes last, Unix ms.
struct ActivitySpan {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const ActivitySpan&) const = default;
};

// The span around a journal event that the smart buffer deletes last, by the event's type; none for a type
// without one or a kill whose fight can't be told.
std::optional<ActivitySpan> activity_span(const storage::JournalEvent& event);

// One pass over the buffer; answers the corrected start of the oldest segment still indexed, or none
// when the index is empty. `run` is the run being recorded now, `now` the time in Unix ms.
// The drive's status is recorded in `drive`.
std::optional<std::int64_t> upkeep(state::AppState& app, IndexCell& cell, folders::DriveStatus& drive,
                                   const state::Config& settings, const std::optional<std::string>& run,
                                   std::int64_t now, const UpkeepSources& sources = {});

// The bytes the buffer grows to under the settings' limits: its size limit, and its length limit at the
// bytes per second of the footage indexed so far, whichever is less; 0 when neither can be told.
std::uint64_t expected_buffer_bytes(const BufferIndex& index, const state::Config& settings);

// What the recorder's storage round works on besides the buffer: what follows the footage, whose waiting
// saves and clips the trim spares too; an encounter going on and an export still reading footage, which it
// spares as well. A null part holds nothing back.
struct StorageParts {
    FootageGoneListeners listeners;
    storage::Encounters* encounters = nullptr;
    const ExportInUse* exporting = nullptr;
};

// One storage round of the recorder thread: the buffer's upkeep, what follows the footage brought in step
// with the trim (`footage_gone`), and the latest states repeated while a run records.
void storage_round(state::AppState& app, IndexCell& index, folders::DriveStatus& drive, const StorageParts& parts,
                   const Clock& clock);

}  // namespace tickreel::buffer
