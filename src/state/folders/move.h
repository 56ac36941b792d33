// Moving the recordings ("buffer" and "kept") to another folder: the checks and plan made when the
// setting is posted, and the move itself. On one drive the two sub-folders are renamed; across drives
// they are copied into tickreel-moving, fsynced and checked, put in place, and only once the settings
// and the committed journal are on disk are the old copies deleted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "state/folders/folder_cell.h"
#include "state/folders/move_journal.h"
#include "state/folders/move_status.h"
#include "state/folders/tree_ops.h"

namespace tickreel::folders {

inline constexpr std::string_view kEarlierMoveLeft =
    "An earlier move of the recordings isn't finished: what's left of it couldn't be moved back or deleted (a file "
    "in use?). Close what has those files open, or restart the app, and try again";

// The checks of a requested folder, in order, then the plan. Runs the recovery of an earlier move
// first, under the move lock. Folders the probe made stay for the move.
Result<MovePlan> plan_move_job(const fs::path& current, const fs::path& requested, const fs::path& data_dir,
                               Moves& moves);

Result<MovePlan> plan_move(const fs::path& from, const fs::path& to, bool links_ok);

// The sentence that warns of a move to a drive where the buffer can't reach `limit_bytes` (what it holds now,
// `buffer_bytes`, plus the room the drive keeps above its low mark once the recordings are there, for the
// trim makes room before the drive runs low). None when it can, or when the drive's space can't be read.
std::optional<std::string> buffer_room_warning(const MovePlan& plan, std::uint64_t buffer_bytes,
                                               std::uint64_t limit_bytes);

// Refuses when `needed` × 1.1 is more than the free bytes, when they are known.
Status check_room_for_move(std::uint64_t needed, std::optional<std::uint64_t> free, const fs::path& target);

// What a move changes besides the recordings, once they are in place: the recordings setting, saved to
// config.json first, then the folder cells the program finds the recordings through.
struct MoveHome {
    // Makes `to` the recordings folder in the live settings and config.json; the live settings stay as
    // they were when config.json couldn't be written.
    std::function<Status(const fs::path& to)> save_setting;
    folders::FolderCell& recordings;
    folders::FolderCell& buffer;
    folders::FolderCell& kept;
};

// What a move does besides its own folders.
struct MoveSeams {
    // Points the subsystems that hold the recordings (buffer index, saved library, snapshots, tick
    // edges) at the new folder once the settings and folder cells do.
    std::function<void(const fs::path& recordings)> switch_over;
    // The renames of the move; tests make them fail.
    RenameHooks renames;
    // Told after each step that changes the disk ("journal", "copied buffer/x/y.ts", "complete",
    // "placed buffer", "settings", "committed", "deleted kept"...); tests stop the process there.
    std::function<void(std::string_view step)> reached;
};

// Runs the planned move with the move lock held, no journal left and nothing reading or writing the
// recordings. Progress goes to `moves` under `id`. The error is the user's sentence.
Status move_recordings(const MovePlan& plan, const fs::path& journal, Moves& moves, std::uint64_t id,
                       const MoveHome& home, const MoveSeams& seams = {});

// Takes back the sub-folders already placed in the new folder; false when something stayed.
bool undo_move(MoveMode mode, const MovePlan& plan, std::span<const std::string> placed);

// Undoes and answers `error`, with a note on what is left when the undo didn't finish (the journal then
// stays for the next start).
std::string fail_move(MoveMode mode, const MovePlan& plan, std::span<const std::string> placed, const fs::path& journal,
                      std::string error);

}  // namespace tickreel::folders
