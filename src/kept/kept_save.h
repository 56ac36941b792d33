// Saving a saved replay from buffer footage, the keep, star and delete jobs the routes run, and the
// finishing of waiting saves that the recorder thread calls on every pass.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "base/clock.h"
#include "base/refusal.h"
#include "buffer/buffer.h"
#include "buffer/export_in_use.h"
#include "buffer/footage_listeners.h"
#include "kept/kept_jobs.h"
#include "kept/kept_library.h"
#include "kept/kept_meta.h"
#include "state/app_state.h"
#include "state/footage_gate.h"
#include "state/storage/event_journal.h"

namespace tickreel::kept {

// The objects saves read and change; start-up makes them, none is null.
struct KeptParts {
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<const state::FootageGate> gate;
    std::shared_ptr<LibraryCell> library;
    std::shared_ptr<buffer::IndexCell> buffer_index;
    std::shared_ptr<const storage::EventJournal> journal;
    std::shared_ptr<PendingSaves> pending;
    // The buffer's drawings, copied over the saved footage into the new saved replay's folder; null: none.
    std::shared_ptr<buffer::OnFootage> drawings;
    // What a running export reads, which the size limit spares; null: no export.
    std::shared_ptr<const buffer::ExportInUse> exporting;
    ClockRef clock;  // stamps a save's folder
};

// A failed save, logged already; `sentence` is the space check's refusal when the drive lacks room.
struct SaveFailure {
    std::optional<std::string> sentence;
    int os_code = 0;  // the system's errno behind the failure, when known
};

// Makes the entry folder, hard-links the footage into it (copies where a link is refused), keeps the game
// events around it, writes meta.json, adds the entry to the library and keeps the library within its limit.
std::expected<KeptSummary, SaveFailure> save_replay(const KeptParts& parts, const KeepJob& job,
                                                    std::span<const buffer::SnapshotSegment> segments);

inline constexpr const char* kUpdateInstalling = "An update is being installed; save once it's done";
inline constexpr const char* kFootageGone = "Part of this footage was deleted; reload the replay and try again";
inline constexpr const char* kCouldNotSave = "Couldn't save that footage (it may have been deleted already)";

// The save of a range the viewer chose: refused while footage is deleted, an update installs or a segment
// is gone; otherwise the save's outcome (507 with the space sentence, 410 for any other failure).
std::expected<KeptSummary, Refusal> keep_job(const KeptParts& parts, const KeepJob& job,
                                             std::span<const buffer::SnapshotSegment> segments);

// Sets an entry's star in meta.json, then in the library: none when no entry has the id; the error when
// meta.json couldn't be read, parsed or rewritten (the library then keeps the old star).
Result<std::optional<KeptSummary>> star_job(const KeptParts& parts, const std::string& id, bool starred);

// Removes the entry (or the unreadable one) from the library, then its folder; false when none has the id.
bool delete_job(const KeptParts& parts, const std::string& id);

// Saves the waiting jobs that are due: all of them when `only_ready` is false, else those whose footage
// has been recorded or that waited 90 s. Each leaves the list whether or not it was saved.
void finish_due_saves(const KeptParts& parts, bool only_ready, const Clock& clock);

// The fight's length a report gives: the game's own, else from the fight's start to the boss's death (or
// the kill) when the start is known and the kill isn't a raid's.
std::optional<double> fight_secs_of(const std::optional<Report>& report);

// The earliest start of the saved replays' footage, for the recorder's status.
std::optional<std::int64_t> oldest_kept_start_ms(const LibraryCell& library);

// The recording runs whose footage the player's own saved replays hold: their files are named
// "{run}_{segment file}". Lists the folders without holding the library's lock.
std::set<std::string> saved_runs(const LibraryCell& library);

}  // namespace tickreel::kept
