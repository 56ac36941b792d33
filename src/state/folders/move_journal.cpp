/*
 * Recovers a recordings move that stopped half-way, using a small JSON journal and what is found
 * on disk. finish_interrupted_move parses the journal, then settle chooses a direction: forward
 * when the move was committed or the settings already point at the new folder, back otherwise. How
 * far a copy got is read from the folders themselves, through the marker in the moving folder and
 * the place of each sub-folder. The journal goes only after the chosen cleanup reports success, so
 * the cleanup steps have to bear being run again.
 */
#include "state/folders/move_journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "json/reader.h"
#include "json/writer.h"
#include "state/folders/folders.h"
#include "state/core/log.h"
#include "state/folders/tree_ops.h"

namespace tickreel::folders {

namespace {

constexpr std::array<std::string_view, 2> kParts{"buffer", "kept"};
constexpr std::size_t kJournalMaxBytes = 1 << 20;

// Follows symbolic links, so a link to a folder counts as one. A failing stat, whatever its cause,
// reads as "not a folder".
bool is_folder(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// lstat doesn't follow links, so a link whose target is gone still counts as an entry.
bool entry_exists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

Result<fs::path> read_path(const json::Value& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return fail(fmt::format("\"{}\" is missing", key));
    if (!it->is_string()) return fail(fmt::format("\"{}\" isn't text", key));
    return fs::path(it->get<std::string>());
}

// A value that isn't text equals neither word and ends in the last error too.
Result<MoveMode> read_mode(const json::Value& object) {
    auto it = object.find("mode");
    if (it == object.end()) return fail("\"mode\" is missing");
    if (*it == "rename") return MoveMode::rename;
    if (*it == "copy") return MoveMode::copy;
    return fail("\"mode\" is neither \"rename\" nor \"copy\"");
}

// A journal that can't be read is kept beside, for a person to look at: the half-moved folders it
// speaks of are left as they are rather than guessed at.
void keep_unreadable_journal(const fs::path& path, const Error& error) {
    fs::path bad = path;
    bad += ".bad";
    // The rename replaces an earlier .bad file. When it fails, nothing is logged and the journal
    // stays under its own name, so the next call meets it again.
    if (::rename(path.c_str(), bad.c_str()) != 0) return;
    (void)fsutil::sync_dir(path.parent_path());
    state::write_log_line(
        fmt::format("Kept an unreadable recordings-move.json as recordings-move.json.bad: {}", error_text(error)));
}

// Only parts found in the new folder are moved, so one that was never renamed, or is already back,
// is skipped and a repeat picks up what remains. A failure with "buffer" doesn't keep "kept" from
// being tried.
bool move_back(const Journal& journal) {
    bool ok = true;
    for (auto name : kParts) {
        const fs::path moved = journal.to / name;
        if (!is_folder(moved)) continue;
        state::write_log_line(fmt::format("Moving {} back to {} (a move that didn't finish)", moved.string(),
                                          (journal.from / name).string()));
        if (auto back = move_folder_merging(moved, journal.from / name); !back) {
            state::write_log_line(fmt::format("Couldn't move {} back: {}", moved.string(), error_text(back.error())));
            ok = false;
        }
    }
    (void)fsutil::sync_dir(journal.from);
    (void)fsutil::sync_dir(journal.to);
    return ok;
}

// The copy goes; the recordings stay where the settings point, in `from`.
bool delete_copy(const Journal& journal, bool complete) {
    state::write_log_line(
        fmt::format("Deleting the copy of the recordings in {} (a move that didn't finish)", journal.to.string()));
    bool ok = true;
    for (auto name : kParts) {
        // Without the complete marker a folder of this name in `to` isn't counted as the copy and
        // stays. Even a placed copy is deleted only while `from` still has its own folder, since
        // otherwise it could be the last one.
        if (copy_part_in_place(complete, journal.to, name) && is_folder(journal.from / name))
            ok = remove_tree_logged(journal.to / name) && ok;
    }
    // The moving folder goes last and only after success: it holds the complete marker, and
    // without that a later call would no longer recognise the placed copies.
    return ok && remove_tree_logged(journal.to / kMovingFolder);
}

// The settings point at the copy; what is left in `from` goes.
bool delete_old_copies(const Journal& journal, bool complete) {
    // Deleting the old folders here would take the new recordings with them. Answering true lets
    // the journal go with everything left in place.
    if (inside_old_recordings(journal.from, journal.to)) {
        state::write_log_line(fmt::format("Not deleting the recordings in {}: {} is inside them", journal.from.string(),
                                          journal.to.string()));
        return true;
    }
    bool ok = true;
    for (auto name : kParts) {
        const fs::path old = journal.from / name;
        // An old part goes only once its copy is in place. With "buffer" placed and "kept" still
        // in the moving folder, the loop deletes the old "buffer" and passes over the old "kept".
        if (!copy_part_in_place(complete, journal.to, name) || !entry_exists(old)) continue;
        state::write_log_line(fmt::format("Deleting the recordings' old copy in {}", old.string()));
        // The removal stands left of `&&` so that it runs even when an earlier part failed.
        ok = remove_tree_logged(old) && ok;
    }
    return ok && remove_tree_logged(journal.to / kMovingFolder);
}

// True when the journal's work is done and it can go.
bool settle(const Journal& journal, const fs::path& recordings) {
    // Read before any deletion, because the marker lies inside a folder that the cleanup removes.
    const bool complete = is_file(journal.to / kMovingFolder / kCompleteMarker);
    // Covers a stop after the settings were saved but before the committed journal was written:
    // `committed` is still false, yet the new folder is the one in use.
    const bool settings_at_new = same_path(recordings, journal.to);
    // A rename leaves no second copy to delete, so going forward needs no work. move_back runs
    // only when both flags are false, and its result then decides whether the journal goes.
    if (journal.mode == MoveMode::rename) return journal.committed || settings_at_new || move_back(journal);
    if (journal.committed || settings_at_new) return delete_old_copies(journal, complete);
    return delete_copy(journal, complete);
}

}  // namespace

fs::path journal_path(const fs::path& data_dir) { return data_dir / kJournalName; }

Journal make_journal(MoveMode mode, const MovePlan& plan, bool committed) {
    return {mode, plan.from, plan.to, committed};
}

std::string journal_text(const Journal& journal) {
    json::TextWriter w(json::Layout::pretty);
    w.begin_object();
    json_text::write_str(w, "mode", journal.mode == MoveMode::rename ? "rename" : "copy");
    json_text::write_str(w, "from", journal.from.string());
    json_text::write_str(w, "to", journal.to.string());
    json_text::write_bool(w, "committed", journal.committed);
    w.end_object();
    return w.take();
}

Result<Journal> read_journal(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return fail(value.error());
    if (!value->is_object()) return fail("it isn't a JSON object");
    Journal journal;
    auto mode = read_mode(*value);
    if (!mode) return fail(mode.error());
    journal.mode = *mode;
    auto from = read_path(*value, "from");
    if (!from) return fail(from.error());
    auto to = read_path(*value, "to");
    if (!to) return fail(to.error());
    journal.from = std::move(*from);
    journal.to = std::move(*to);
    // The one optional key: when it is absent `committed` stays false, and settle goes by the
    // settings alone.
    if (auto committed = value->find("committed"); committed != value->end()) {
        if (!committed->is_boolean()) return fail("\"committed\" is neither true nor false");
        journal.committed = committed->get<bool>();
    }
    return journal;
}

Status write_move_journal(const Journal& journal, const fs::path& path) {
    // write_atomic's own failure already reads "Can't write {path}: {error}".
    if (auto written = fsutil::write_atomic(path, journal_text(journal), fsutil::kPrivateFile); !written)
        return fail(error_text(written.error()));
    return {};
}

void delete_move_journal(const fs::path& path) {
    if (::unlink(path.c_str()) == 0) (void)fsutil::sync_dir(path.parent_path());
}

bool copy_part_in_place(bool complete, const fs::path& to, std::string_view name) {
    // A folder in `to` whose namesake still waits in the moving folder isn't the copy, so it must
    // not be deleted or relied on as such.
    return complete && is_folder(to / name) && !entry_exists(to / kMovingFolder / name);
}

bool journal_left(const fs::path& data_dir) { return entry_exists(journal_path(data_dir)); }

void finish_interrupted_move(const fs::path& data_dir, const fs::path& recordings) {
    const fs::path path = journal_path(data_dir);
    if (!entry_exists(path)) {
        // With no journal there is nothing to finish or undo, so a moving folder in the current
        // recordings folder is only a leftover.
        remove_tree_logged(recordings / kMovingFolder);
        return;
    }
    auto text = fsutil::read_file(path, kJournalMaxBytes);
    // Wraps a read failure in the same type as a parse failure, so both end with the journal set
    // aside as .bad.
    auto journal = text ? read_journal(*text) : Result<Journal>(std::unexpected(text.error()));
    if (!journal) return keep_unreadable_journal(path, journal.error());
    if (settle(*journal, recordings)) delete_move_journal(path);
}

}  // namespace tickreel::folders
