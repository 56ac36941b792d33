// The journal of a recordings move, recordings-move.json in the data folder, and the recovery that
// reads it at start (and before each move) to finish or undo a move that a crash, a kill or a power
// cut stopped half-way.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tickreel::folders {

namespace fs = std::filesystem;

// What a move is about to do, as planned before it starts.
struct MovePlan {
    fs::path from;                  // the recordings folder in use
    fs::path to;                    // the new recordings folder
    std::uint64_t total_bytes = 0;  // hard-linked copies counted once when `links_ok`
    bool same_volume = false;       // true: the sub-folders are renamed
    bool links_ok = false;          // the new folder takes hard links
};

enum class MoveMode { rename, copy };

struct Journal {
    MoveMode mode = MoveMode::rename;
    fs::path from;
    fs::path to;
    bool committed = false;  // the settings point at `to`
};

inline constexpr std::string_view kJournalName = "recordings-move.json";
inline constexpr std::string_view kMovingFolder = "tickreel-moving";
inline constexpr std::string_view kCompleteMarker = "complete.json";

fs::path journal_path(const fs::path& data_dir);

Journal make_journal(MoveMode mode, const MovePlan& plan, bool committed);

// The journal's pretty text: one key a line in the order mode, from, to, committed; no final line break.
std::string journal_text(const Journal& journal);
// Unknown keys pass; a repeated key, a missing "mode", "from" or "to", or another mode fail.
Result<Journal> read_journal(std::string_view text);

// Written atomically (temporary sibling, fsync, rename, folder fsync); fails with "Can't write {path}: {error}".
Status write_move_journal(const Journal& journal, const fs::path& path);
// Deletes the journal and makes its going last through a power cut; errors are ignored.
void delete_move_journal(const fs::path& path);

// Sub-folder `name` ("buffer" or "kept") of a copy counts as in place: the copy was complete and verified
// (`complete`), `to`/name is a folder and it is no longer in `to`/tickreel-moving.
bool copy_part_in_place(bool complete, const fs::path& to, std::string_view name);

// Brings the recordings back to one folder after a move that didn't finish: completes it when the
// settings point at the new folder, else undoes it. Every outcome is logged; when a step fails the
// journal stays for the next call. An unreadable journal is kept as recordings-move.json.bad and the
// folders are left as they are. The caller holds the move lock (nothing else runs at start).
void finish_interrupted_move(const fs::path& data_dir, const fs::path& recordings);

// The journal file is there (a move is unfinished).
bool journal_left(const fs::path& data_dir);

}  // namespace tickreel::folders
