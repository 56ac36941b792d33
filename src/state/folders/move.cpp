/*
 * Plans a change of the recordings folder and carries it out so that an interrupted move can be
 * settled later. plan_move_job() checks the new folder and returns a plan; move_recordings()
 * follows it, renaming "buffer" and "kept" on one volume and otherwise copying them through a
 * moving folder inside the target. A journal is written before any part is moved, and again as
 * committed after the setting is saved and the folder cells are switched. A failure between the
 * journal and the save is undone by fail_move(); after the save the new folder counts, and old
 * copies are deleted last.
 */
#include "state/folders/move.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "base/sat.h"
#include "json/writer.h"
#include "state/folders/folders.h"
#include "state/folders/drive.h"
#include "state/core/log.h"

namespace tickreel::folders {

namespace {

constexpr std::array<std::string_view, 2> kParts{"buffer", "kept"};
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
// Recordings of 10 GiB ask for 11 GiB of free space.
constexpr double kRoomMargin = 1.1;

// lstat sees the entry itself, so a dangling symlink counts as present.
bool entry_exists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// None for a missing file as well as for anything that isn't a regular file; verify_copies() tells
// the two apart with entry_exists().
std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// A file, or a folder with anything in it.
bool holds_files(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) return true;
    std::error_code ec;
    // A folder that can't be read gives an end iterator and an error. It counts as holding files,
    // so refuse_filled() refuses it rather than taking it for empty.
    return fs::directory_iterator(path, ec) != fs::directory_iterator() || ec;
}

// A rename changes the entries of the folders around it, so those are what has to be synced. A
// failed sync doesn't stop the move.
void sync_dirs(std::initializer_list<fs::path> dirs) {
    for (const auto& dir : dirs) (void)fsutil::sync_dir(dir);
}

// ---- Planning

Status refuse_nesting(const fs::path& next, const fs::path& current) {
    // Checks four pairs in both directions. With recordings in /rec, /rec/buffer/x is refused
    // because its parts would lie in /rec/buffer, but /rec/new passes. This also catches the
    // current folder under a symlinked name, which same_path() doesn't see.
    for (auto n : kParts) {
        for (auto c : kParts) {
            if (is_within(next / n, current / c) || is_within(current / c, next / n))
                return fail(fmt::format("{} and the recordings ({}, {}) can't be inside one another", next.string(),
                                        (current / "buffer").string(), (current / "kept").string()));
        }
    }
    return {};
}

Status refuse_over_data(const fs::path& next, const fs::path& data_dir) {
    for (auto n : kParts) {
        // A data folder of /mnt/x/buffer/app rules out /mnt/x, whose "buffer" would enclose it.
        if (is_within(data_dir, next / n))
            return fail(fmt::format("{} would put the recordings on top of the app's own folder ({})", next.string(),
                                    data_dir.string()));
    }
    return {};
}

Status refuse_emptied(const fs::path& next, const fs::path& current, const fs::path& data_dir) {
    for (const auto& folder : {data_dir / "tmp", data_dir / "icons", current / kMovingFolder}) {
        if (is_within(next, folder))
            return fail(fmt::format("{} is in {}, where the app deletes files by itself; pick another folder",
                                    next.string(), folder.string()));
    }
    return {};
}

Status refuse_filled(const fs::path& next) {
    for (auto n : kParts) {
        // An empty "buffer" or "kept" is fine: the move removes it with rmdir before putting its
        // own in place.
        if (holds_files(next / n))
            return fail(
                fmt::format("{} already has files in it; pick another folder or empty that one", (next / n).string()));
    }
    return {};
}

Status refuse_unfinished_move(const fs::path& current, const fs::path& data_dir, Moves& moves) {
    // The earlier move gets a chance to finish first. If its journal is still there afterwards,
    // its files aren't settled and no new move may be planned.
    return moves.run_alone([&]() -> Status {
        finish_interrupted_move(data_dir, current);
        if (journal_left(data_dir)) return fail(std::string(kEarlierMoveLeft));
        return {};
    });
}

// ---- Moving

struct Mover {
    // Held by reference, so a Mover must not outlive the move_recordings() call that fills it.
    const MovePlan& plan;
    const fs::path& journal;
    Moves& moves;
    std::uint64_t id;
    const MoveHome& home;
    const MoveSeams& seams;

    // Called once a step is done. A copying move reports journal, a copied step for each file,
    // complete, a placed step for each part, settings, committed, then a deleted step for each
    // part; a rename has no copied, complete or deleted steps.
    void reached(std::string_view step) const {
        if (seams.reached) seams.reached(step);
        fsutil::report_step(step, plan.to);
    }
    // Once the journal is written, errors return through here, so the placed parts are undone
    // before the caller sees the text.
    std::unexpected<Error> failed(MoveMode mode, std::span<const std::string> placed, std::string error) const {
        return fail(fail_move(mode, plan, placed, journal, std::move(error)));
    }
    fs::path moving() const { return plan.to / kMovingFolder; }
};

using Placed = std::vector<std::string>;

// rename_retrying keeps only the system's text; a move across devices is told by it.
bool is_cross_device(const Error& error) { return error.message == os_error_text(EXDEV); }

// The placed names, or none when the folders turned out to be on different devices and the move copies.
Result<std::optional<Placed>> rename_parts(const Mover& m) {
    const fs::path& from = m.plan.from;
    const fs::path& to = m.plan.to;
    // Written before the first rename, so that an interrupted move leaves a record of what was
    // under way.
    if (auto written = write_move_journal(make_journal(MoveMode::rename, m.plan, false), m.journal); !written)
        return fail(written.error());
    m.reached("journal");
    Placed placed;
    for (auto name : kParts) {
        // A part that doesn't exist is left out of `placed`; point_folders_at_new() makes an empty
        // one later.
        if (!entry_exists(from / name)) continue;
        ::rmdir((to / name).c_str());
        // The rmdir has cleared an empty folder from the target; one with anything in it stays, as
        // rmdir refuses it.
        auto renamed = rename_retrying(from / name, to / name, m.seams.renames);
        // Two mounts of one file system share a device number, yet a rename between them fails as
        // cross-device. What was already renamed goes back first, so that the copy starts from a
        // whole source; if that doesn't work, the move fails instead.
        if (!renamed && is_cross_device(renamed.error()) && undo_move(MoveMode::rename, m.plan, placed)) {
            delete_move_journal(m.journal);
            return std::nullopt;
        }
        if (!renamed)
            return m.failed(MoveMode::rename, placed,
                            fmt::format("Can't move {}: {}", (from / name).string(), error_text(renamed.error())));
        // Added after the rename succeeded, so an undo touches just the parts that really moved.
        placed.emplace_back(name);
        sync_dirs({from, to});
        m.reached(fmt::format("placed {}", name));
    }
    return placed;
}

// Copies (or links again) every listed file into the moving folder; answers the paths copied.
Result<std::vector<fs::path>> copy_files(const Mover& m, const RecordingsListing& listing) {
    // Files with the same device and inode are one file under several names. The first is copied
    // and later ones are linked to that copy, so the data isn't stored twice.
    std::map<std::pair<dev_t, ino_t>, fs::path> first_copy;
    std::vector<fs::path> copied;
    for (const auto& file : listing.files) {
        const fs::path source = m.plan.from / file.path;
        const fs::path copy = m.moving() / file.path;
        const auto key =
            file.identity ? std::optional(std::pair(file.identity->dev, file.identity->ino)) : std::nullopt;
        // A file without a known identity, or a target without hard links, gets a plain copy.
        const auto linked_to = key && m.plan.links_ok ? first_copy.find(*key) : first_copy.end();
        if (linked_to != first_copy.end() && ::link(linked_to->second.c_str(), copy.c_str()) == 0) {
            copied.push_back(file.path);
            m.reached(fmt::format("copied {}", file.path.string()));
            continue;
        }
        // The link failed, so these bytes are written after all. The total grows with them, or the
        // add_done() below could carry the progress past it.
        if (linked_to != first_copy.end()) m.moves.add_total(m.id, file.size);
        if (auto done = fsutil::copy_file_synced(source, copy); !done) {
            if (!entry_exists(source)) continue;  // the buffer let it go meanwhile
            return fail(fmt::format("Can't copy {}: {}", source.string(), error_text(done.error())));
        }
        // An entry already there is kept, so later names link to the first copy.
        if (key) first_copy.try_emplace(*key, copy);
        m.moves.add_done(m.id, file.size);
        copied.push_back(file.path);
        m.reached(fmt::format("copied {}", file.path.string()));
    }
    return copied;
}

// Compares sizes, not contents. A source deleted since it was copied is skipped; a missing copy
// gives none, which differs from any size, and so fails.
Status verify_copies(const Mover& m, const std::vector<fs::path>& copied) {
    for (const auto& path : copied) {
        const auto source = regular_file_size(m.plan.from / path);
        if (!source && !entry_exists(m.plan.from / path)) continue;
        if (!source || regular_file_size(m.moving() / path) != source)
            return fail(fmt::format("The copy of {} isn't complete", (m.plan.from / path).string()));
    }
    return {};
}

// Has to run before copy_files(), which puts files and links into these folders without making
// them.
Status make_folders(const Mover& m, const RecordingsListing& listing) {
    for (const auto& dir : listing.dirs) {
        std::error_code ec;
        fs::create_directories(m.moving() / dir, ec);
        if (ec) return fail(fmt::format("Can't create {}: {}", (m.moving() / dir).string(), os_error_text(ec.value())));
    }
    return {};
}

// The copy reaches the disk before complete.json says it is there.
void sync_copy(const Mover& m, const RecordingsListing& listing) {
    for (const auto& dir : listing.dirs) (void)fsutil::sync_dir(m.moving() / dir);
    sync_dirs({m.moving(), m.plan.to});
}

// Written after the copies are checked and before the first is placed, so finding it means that
// the copying had come to its end.
Status write_complete_marker(const Mover& m, std::uint64_t total, std::size_t files) {
    const nlohmann::json marker{
        {"bytes", total}, {"files", files}, {"from", m.plan.from.string()}, {"to", m.plan.to.string()}};
    const fs::path path = m.moving() / kCompleteMarker;
    if (auto written = fsutil::write_atomic(path, json::dump(marker)); !written)
        return fail(error_text(written.error()));
    return {};
}

// The moving folder lies inside the target, so the finished copies are put in place by renaming
// two folders and not by copying again.
Result<Placed> place_copies(const Mover& m) {
    Placed placed;
    for (auto name : kParts) {
        const fs::path copy = m.moving() / name;
        const fs::path target = m.plan.to / name;
        if (!entry_exists(copy)) continue;
        ::rmdir(target.c_str());
        if (auto renamed = rename_retrying(copy, target, m.seams.renames); !renamed)
            return m.failed(
                MoveMode::copy, placed,
                fmt::format("Can't move {} to {}: {}", copy.string(), target.string(), error_text(renamed.error())));
        placed.emplace_back(name);
        sync_dirs({m.plan.to, m.moving()});
        m.reached(fmt::format("placed {}", name));
    }
    return placed;
}

Result<Placed> copy_parts(const Mover& m) {
    if (auto written = write_move_journal(make_journal(MoveMode::copy, m.plan, false), m.journal); !written)
        return fail(written.error());
    m.reached("journal");
    std::error_code ec;
    // Leftovers of an earlier copy would get mixed with this one and be placed along with it.
    if (fs::remove_all(m.moving(), ec); ec)
        return m.failed(MoveMode::copy, {},
                        fmt::format("Can't delete {}: {}", m.moving().string(), os_error_text(ec.value())));
    // Listed anew, because files may have come or gone since the plan was made.
    auto listing = list_recordings(m.plan.from);
    if (!listing) return m.failed(MoveMode::copy, {}, error_text(listing.error()));
    const std::uint64_t total = total_size_distinct(listing->files, m.plan.links_ok);
    m.moves.set_progress(m.id, 0, total);
    // Checked here as well because plan_move() skips it on one volume, and a rename that turned
    // out to cross devices ends up here.
    if (auto room = check_room_for_move(total, free_bytes(m.plan.to), m.plan.to); !room)
        return m.failed(MoveMode::copy, {}, room.error().message);
    if (auto made = make_folders(m, *listing); !made) return m.failed(MoveMode::copy, {}, made.error().message);
    auto copied = copy_files(m, *listing);
    if (!copied) return m.failed(MoveMode::copy, {}, copied.error().message);
    if (auto whole = verify_copies(m, *copied); !whole) return m.failed(MoveMode::copy, {}, whole.error().message);
    sync_copy(m, *listing);
    if (auto marked = write_complete_marker(m, total, copied->size()); !marked)
        return m.failed(MoveMode::copy, {}, marked.error().message);
    m.reached("complete");
    return place_copies(m);
}

void point_folders_at_new(const Mover& m) {
    const fs::path& to = m.plan.to;
    // A part missing from the old folder was not moved, so it is made here, before the cells name
    // it.
    for (auto name : kParts) {
        std::error_code ec;
        fs::create_directories(to / name, ec);
    }
    // A reader that took the old path keeps a valid reference, as a FolderCell holds on to earlier
    // paths, but goes on naming the old folder.
    folders::replace_folder(m.home.recordings, to);
    folders::replace_folder(m.home.buffer, to / "buffer");
    folders::replace_folder(m.home.kept, to / "kept");
    if (m.seams.switch_over) m.seams.switch_over(to);
}

void delete_old_copies(const Mover& m, const Placed& placed) {
    const fs::path& from = m.plan.from;
    const fs::path& to = m.plan.to;
    // Deleting the old parts would take the new recordings with them. refuse_nesting() rules this
    // out in plan_move_job(); plan_move() by itself doesn't check it.
    if (inside_old_recordings(from, to)) {
        state::write_log_line(
            fmt::format("Not deleting the recordings in {}: {} is inside them", from.string(), to.string()));
        delete_move_journal(m.journal);
        return;
    }
    bool all_gone = true;
    for (const auto& name : placed) {
        // The call stands first so that it runs even after an earlier part failed; with the
        // operands swapped, && would skip it.
        all_gone = remove_tree_logged(from / name) && all_gone;
        m.reached(fmt::format("deleted {}", name));
    }
    // What stays is deleted by the next start: the journal says the move was committed.
    if (!all_gone) return;
    // The journal goes last, so that a stop before that point still leaves the record for the next
    // start.
    remove_tree_logged(m.moving());
    delete_move_journal(m.journal);
}

Status commit(const Mover& m, MoveMode mode, const Placed& placed) {
    m.moves.complete_progress(m.id);
    // The last step whose failure undoes the move. After it the setting names the new folder, so a
    // later failure is logged and nothing is moved back.
    if (auto saved = m.home.save_setting(m.plan.to); !saved) return m.failed(mode, placed, error_text(saved.error()));
    m.reached("settings");
    point_folders_at_new(m);
    auto committed = write_move_journal(make_journal(mode, m.plan, true), m.journal);
    if (!committed) state::write_log_line(committed.error().message);
    if (committed) m.reached("committed");
    // A rename leaves no old copies to delete, so the journal has nothing more to tell, even when
    // marking it committed failed.
    if (mode == MoveMode::rename) {
        delete_move_journal(m.journal);
        return {};
    }
    // Without the committed journal on disk the old copies stay; the next start, finding the settings at
    // the new folder, deletes them.
    if (committed) delete_old_copies(m, placed);
    return {};
}

}  // namespace

// The room is what the buffer holds plus the free space above the low mark once the recordings
// have arrived. With 50 GiB free, 20 arriving, a low mark of 5 and 10 in the buffer, it is 10 + 25
// = 35 GiB, so a limit of 40 gives the warning and one of 30 doesn't. Unknown space or a limit of
// 0 gives none.
std::optional<std::string> buffer_room_warning(const MovePlan& plan, std::uint64_t buffer_bytes,
                                               std::uint64_t limit_bytes) {
    const auto space = folders::free_space(plan.to);
    if (!space || limit_bytes == 0) return std::nullopt;
    // A rename on the same volume takes up no further space.
    const std::uint64_t arriving = plan.same_volume ? 0 : plan.total_bytes;
    const std::uint64_t above_low = sat_sub(sat_sub(space->free, arriving), folders::low_threshold(space->total));
    const std::uint64_t room = sat_add(buffer_bytes, above_low);
    if (room >= limit_bytes) return std::nullopt;
    return fmt::format("The drive of {} has room for about {} of footage, less than the buffer's limit of about {}: "
                       "once the recordings are there, the oldest footage is trimmed to fit",
                       plan.to.string(), format_size(room), format_size(limit_bytes));
}

Status check_room_for_move(std::uint64_t needed, std::optional<std::uint64_t> free, const fs::path& target) {
    const double wanted = static_cast<double>(needed) * kRoomMargin;
    // Unknown free space lets the move go on.
    if (!free || wanted <= static_cast<double>(*free)) return {};
    return fail(
        fmt::format("Not enough space for the recordings in {}: they need {:.1f} GB and that drive has {:.1f} "
                    "GB free",
                    target.string(), wanted / kGiB, static_cast<double>(*free) / kGiB));
}

Result<MovePlan> plan_move(const fs::path& from, const fs::path& to, bool links_ok) {
    auto listing = list_recordings(from);
    if (!listing) return fail(error_text(listing.error()));
    MovePlan plan{from, to, total_size_distinct(listing->files, links_ok), same_volume(from, to), links_ok};
    if (!plan.same_volume) {
        if (auto room = check_room_for_move(plan.total_bytes, free_bytes(to), to); !room) return fail(room.error());
    }
    return plan;
}

Result<MovePlan> plan_move_job(const fs::path& current, const fs::path& requested, const fs::path& data_dir,
                               Moves& moves) {
    const fs::path next = normalize_lexically(requested);
    if (auto ok = check_recordings_folder(next); !ok) return fail(ok.error());
    // Comes before the comparison with the current folder, so an interrupted move is taken up even
    // when this request is then refused.
    if (auto ok = refuse_unfinished_move(current, data_dir, moves); !ok) return fail(ok.error());
    if (same_path(current, next)) return fail(fmt::format("The recordings are in {} already", next.string()));
    // The list is built in full before the loop starts, so the four checks all run; the first
    // refusal in this order is the one reported.
    for (const auto& check : {refuse_nesting(next, current), refuse_over_data(next, data_dir),
                              refuse_emptied(next, current, data_dir), refuse_filled(next)}) {
        if (!check) return fail(check.error());
    }
    auto probe = probe_folder(next);
    if (!probe) return fail(probe.error());
    auto plan = plan_move(current, next, probe->links_ok);
    // On success the new folders stay for the move. On failure the ones the probe made are removed
    // again, as long as they are empty.
    if (!plan) remove_created_folders(next, probe->created_top);
    return plan;
}

Status move_recordings(const MovePlan& plan, const fs::path& journal, Moves& moves, std::uint64_t id,
                       const MoveHome& home, const MoveSeams& seams) {
    std::error_code ec;
    // The folder may have been deleted since the move was planned.
    fs::create_directories(plan.to, ec);
    if (ec) return fail(fmt::format("Can't create {}: {}", plan.to.string(), os_error_text(ec.value())));
    const Mover mover{plan, journal, moves, id, home, seams};
    if (plan.same_volume) {
        auto renamed = rename_parts(mover);
        if (!renamed) return fail(renamed.error());
        // No answer here means that the devices differ after all and the renamed parts are back,
        // so the move goes on to copy.
        if (*renamed) return commit(mover, MoveMode::rename, **renamed);
    }
    auto copied = copy_parts(mover);
    if (!copied) return fail(copied.error());
    return commit(mover, MoveMode::copy, *copied);
}

// Goes on after a part that failed, so that as much as possible is put back, and answers true when
// each step worked.
bool undo_move(MoveMode mode, const MovePlan& plan, std::span<const std::string> placed) {
    bool ok = true;
    for (const auto& name : placed) {
        const fs::path old = plan.from / name;
        const fs::path moved = plan.to / name;
        std::optional<std::string> failure;
        // After a rename the moved folder is the sole original and must go back; after a copy the
        // originals are still in the old folder, so the placed copy is deleted.
        if (mode == MoveMode::rename) {
            if (auto back = move_folder_merging(moved, old); !back) failure = error_text(back.error());
        } else {
            std::error_code ec;
            fs::remove_all(moved, ec);
            if (ec && ec != std::errc::no_such_file_or_directory) failure = os_error_text(ec.value());
        }
        if (!failure) continue;
        state::write_log_line(fmt::format("Couldn't undo moving {} to {}: {}", old.string(), moved.string(), *failure));
        ok = false;
    }
    sync_dirs({plan.from, plan.to});
    if (mode == MoveMode::rename) return ok;
    // The moving folder is removed only once the placed copies are gone; otherwise it stays as
    // well.
    return ok && remove_tree_logged(plan.to / kMovingFolder);
}

std::string fail_move(MoveMode mode, const MovePlan& plan, std::span<const std::string> placed, const fs::path& journal,
                      std::string error) {
    // The journal is deleted when the undo is complete. Otherwise it stays for the next start to
    // work from, and the sentence for the user gets a note on what is left.
    if (undo_move(mode, plan, placed)) {
        delete_move_journal(journal);
        return error;
    }
    const char* note = mode == MoveMode::copy
                           ? "Part of the copy is left there; it's deleted when the app starts again"
                           : "Some of the recordings are left there; they're moved back when the app starts again";
    return fmt::format("{}. {} ({})", error, note, plan.to.string());
}

}  // namespace tickreel::folders
