/*
 * Turns stretches of buffered footage into saved replays, and stars, deletes and surveys the ones
 * there are. A save makes the entry folder, links or copies the footage into it, writes meta.json,
 * and only then lists the entry and trims the library to its size limit; a failure before the
 * listing removes the folder again. One path saves at once and turns a failure into a refusal with
 * a status code, the other works through the waiting jobs when their footage is there. Footage is
 * placed and folders are removed outside the library's lock.
 */
#include "kept/kept_save.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include <unistd.h>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "base/sat.h"
#include "base/system_text.h"
#include "buffer/saving_mark.h"
#include "buffer/segment_names.h"
#include "kept/kept_folders.h"
#include "kept/kept_titles.h"
#include "state/core/log.h"
#include "state/folders/folders.h"
#include "state/folders/move_status.h"

namespace tickreel::kept {

namespace fs = std::filesystem;

namespace {

// The span of game events stored around the footage, in ms: a replay from 600,000 to 660,000 keeps
// the events from 300,000 to 665,000.
constexpr std::int64_t kEventsBeforeMs = 300'000;
constexpr std::int64_t kEventsAfterMs = 5'000;
// How long a waiting job lets the recording catch up with its end before it is saved with the
// footage there is.
constexpr std::int64_t kLongestWaitMs = 90'000;

// Brings the footage into the entry folder: a hard link, or after the one space check of the save a copy.
class FootagePlacer {
public:
    // `total_bytes` is the size of the whole save, not of one file. The state is held by reference
    // and must outlive the placer.
    FootagePlacer(const state::AppState& state, fs::path folder, std::uint64_t total_bytes)
        : state_(state), folder_(std::move(folder)), total_bytes_(total_bytes) {}

    // False when the file is neither linked nor copied; the space refusal, once, in `refusal`.
    bool place(const fs::path& from, const std::string& name) {
        const fs::path to = folder_ / name;
        // A link takes no further space for the footage and keeps it when the buffer drops its own
        // name for the file. Any failure, such as folders on different file systems, leads to the
        // copy below.
        if (::link(from.c_str(), to.c_str()) == 0) {
            fsutil::report_step("linked", to);
            return true;
        }
        // The check covers the whole save, so the first file that needs a copy asks for all. It
        // counts as done even when it refuses: the caller must stop once `refusal` is set, since a
        // further call would go straight to copying.
        if (!space_checked_) {
            space_checked_ = true;
            if (auto room = folders::check_space(state_.recordings_dir, "saved replay", total_bytes_, folder_); !room) {
                refusal = room.error().message;
                return false;
            }
        }
        // Synced, so that the meta.json written after it never names footage a power cut lost.
        auto copied = fsutil::copy_file_synced(from, to);
        // A later success doesn't clear the code; save_replay uses it only when no segment was
        // saved.
        if (!copied) os_code = os_code_of(copied.error());
        return copied.has_value();
    }

    std::optional<std::string> refusal;
    int os_code = 0;  // why the last copy failed

private:
    const state::AppState& state_;
    fs::path folder_;
    std::uint64_t total_bytes_;
    bool space_checked_ = false;
};

std::uint64_t total_bytes(std::span<const buffer::SnapshotSegment> segments) {
    std::uint64_t total = 0;
    for (const auto& segment : segments) total = sat_add(total, segment.bytes);
    return total;
}

// The saved segments, as meta.json stores them: `file` is the name inside the entry folder.
std::vector<buffer::Segment> place_footage(FootagePlacer& placer, std::span<const buffer::SnapshotSegment> segments) {
    std::vector<buffer::Segment> saved;
    std::map<std::string, bool> init_placed;
    for (const auto& segment : segments) {
        // The segments of a run share one init file, placed with the first of them. A failure is
        // remembered as well: the run's other segments are then skipped without another attempt,
        // since they can't be decoded without it.
        if (auto init = buffer::init_path_for_segment(segment.path())) {
            auto [it, fresh] = init_placed.try_emplace(segment.run, false);
            if (fresh) it->second = placer.place(*init, segment.run + "_init.mp4");
            if (placer.refusal) return {};
            if (!it->second) continue;
        }
        // The run in front keeps equal file names of different runs apart in the one folder:
        // seg_000012.ts of run 17 becomes 17_seg_000012.ts. saved_runs reads the run back from
        // this prefix.
        const std::string name = segment.run + "_" + segment.file;
        if (!placer.place(segment.path(), name)) {
            if (placer.refusal) return {};
            continue;
        }
        buffer::Segment stored = segment;
        stored.file = name;
        stored.seen.reset();
        saved.push_back(std::move(stored));
    }
    return saved;
}

// `pdt` is in ms and `dur` in seconds: 17,000 with 2.0 ends at 19,000.
std::int64_t end_of(const buffer::Segment& segment) { return sat_add(segment.pdt, buffer::duration_ms(segment.dur)); }

// `saved` must hold at least one segment and be in time order, since its first and last give the
// bounds.
KeptSummary summary_of(const KeepJob& job, const std::string& id, std::int64_t now,
                       std::span<const buffer::Segment> saved) {
    KeptSummary s;
    s.id = id;
    s.kind = job.kind;
    s.title = job.title;
    s.detail = job.detail;
    s.icon = job.icon;
    s.created_ms = now;
    // The asked range is cut to the footage: 10,000 to 70,000 with footage from 12,000 to 68,000
    // is stored as 12,000 to 68,000. With footage from 8,000 to 72,000 the asked range stays,
    // while the duration still adds up whole segments and comes to 64 s.
    s.start_ms = std::max(job.start_ms, saved.front().pdt);
    s.end_ms = std::min(job.end_ms, end_of(saved.back()));
    s.focus_ms = job.focus_ms;
    for (const auto& segment : saved) {
        s.duration_secs += segment.dur;
        s.size_bytes = sat_add(s.size_bytes, segment.bytes);
    }
    if (job.report) {
        s.kc = job.report->kc;
        s.stats = job.report->stats;
    }
    s.fight_secs = fight_secs_of(job.report);
    return kc_from_detail(std::move(s));
}

void log_saved(const KeptSummary& s) {
    state::write_log_line(fmt::format("Saved {} \"{}\" as kept/{} ({:.0f} s, {:.0f} MB)", kind_display_name(s.kind),
                                      s.title, s.id, s.duration_secs, static_cast<double>(s.size_bytes) / 1e6));
}

// Takes away whatever was already placed. The result of the removal is ignored: a folder left
// behind without meta.json is removed by load_library at the next start.
std::unexpected<SaveFailure> give_up(const fs::path& folder, std::optional<std::string> sentence = std::nullopt,
                                     int os_code = 0) {
    (void)remove_entry_folder(folder);
    return std::unexpected(SaveFailure{std::move(sentence), os_code});
}

// The system was short of something that comes back by itself: descriptors (many connections open at
// once) or memory. A save that failed for it is tried again a little later.
bool passing_shortage(int os_code) { return os_code == EMFILE || os_code == ENFILE || os_code == ENOMEM; }

// A save the drive itself refused, in words that say why; none for a failure the drive didn't cause.
std::optional<Refusal> drive_refusal(int os_code, const fs::path& folder) {
    // Asked before the other reasons because a full drive has its own status, 507 instead of 500.
    if (is_drive_full(os_code)) return Refusal{507, folders::drive_full_text("saved replay", folder)};
    const auto why = drive_refusal_reason(os_code);
    if (!why) return std::nullopt;
    return Refusal{500, fmt::format("Can't save this replay in {}: {}", folder.string(), *why)};
}

constexpr std::int64_t kRetryAfterMs = 10'000;
constexpr unsigned kPassingRetries = 5;

// A file that can't be examined counts as missing too, since exists gives false on an error. Init
// files aren't looked at.
bool any_file_missing(std::span<const buffer::SnapshotSegment> segments) {
    for (const auto& segment : segments) {
        std::error_code error;
        if (!fs::exists(segment.path(), error)) return true;
    }
    return false;
}

// Edits the parsed JSON instead of going through Meta, so keys that Meta doesn't know survive. The
// keys may come out in another order, which the readers accept. The parse is told not to throw and
// gives a discarded value for bad text.
Status star_meta_file(const fs::path& folder, bool starred) {
    auto text = fsutil::read_file(folder / kMetaFile);
    if (!text) return std::unexpected(text.error());
    nlohmann::json meta = nlohmann::json::parse(*text, nullptr, false);
    if (meta.is_discarded()) return fail("meta.json isn't JSON");
    if (!meta.is_object()) return fail("meta.json isn't an object");
    meta["starred"] = starred;
    return fsutil::write_atomic(folder / kMetaFile, json::dump(meta));
}

// The focus times of the player's own boss entries; friends' entries don't count.
std::vector<std::int64_t> used_kills(const LibraryCell& library) {
    return library.with([](const KeptLibrary& lib) {
        std::vector<std::int64_t> used;
        for (const auto& entry : lib.own_entries)
            if (entry.kind == KeptKind::boss) used.push_back(entry.focus_ms);
        return used;
    });
}

// The job with the combat log's facts of its kill, when the log has them.
KeepJob with_combat_log_kill(const KeptParts& parts, KeepJob job) {
    if (!job.report || job.report->death) return job;
    const std::int64_t ts = job.report->ts;
    const std::string_view types[] = {"npc_kill"};
    // Looks from 18 s before the report to 2 s after it: a report at 100,000 searches 82,000 to
    // 102,000. Without a matching kill the job goes on unchanged.
    const auto around =
        storage::TimeRange::through(sat_sub<std::int64_t>(ts, 18'000), sat_add<std::int64_t>(ts, 2'000));
    auto kills = parts.journal->events(around, types);
    if (kills.empty()) return job;
    auto found = fight_of_kill(job, kills, used_kills(*parts.library));
    if (!found) return job;
    state::write_log_line(fmt::format("Found Rivira Voveze's kill for \"{}\" ({})", found->title, found->detail));
    return std::move(*found);
}

std::vector<KeepJob> due_jobs(const KeptParts& parts, bool only_ready, std::int64_t steady_now) {
    // Two kinds of none: the outer one means that the last listing of the buffer failed, the inner
    // one that the index has no newest end. After a failed listing no job is due, even when
    // `only_ready` is false, and all stay waiting.
    auto newest =
        parts.buffer_index->with([](const buffer::BufferIndex& index) -> std::optional<std::optional<std::int64_t>> {
            if (index.listing_failed_ms) return std::nullopt;
            return index.newest_end_ms();
        });
    if (!newest) return {};
    std::vector<KeepJob> due;
    for (auto& job : parts.pending->copy()) {
        if (job.retry_at > steady_now) continue;
        const bool recorded = *newest && **newest >= job.end_ms;
        // With `only_ready`, a job ending at 50,000 is due once the newest footage ends at 50,000
        // or later, or once it has waited 90 s on the steady clock.
        if (!only_ready || recorded || sat_sub(steady_now, job.made_at) >= kLongestWaitMs)
            due.push_back(std::move(job));
    }
    return due;
}

// Under a passing shortage the job stays waiting and is tried again later, a few times.
bool try_again_later(const KeptParts& parts, const KeepJob& waiting, std::int64_t steady_now) {
    // `failed` counts the earlier failures: 0 to 3 put the job back, 4 doesn't, so a job gets five
    // tries in all. `waiting` is a copy, so the stored job is found by its id and changed there.
    if (waiting.failed + 1 >= kPassingRetries) return false;
    parts.pending->change([&](std::vector<KeepJob>& jobs) {
        for (auto& job : jobs) {
            if (job.id != waiting.id) continue;
            job.retry_at = sat_add(steady_now, kRetryAfterMs);
            ++job.failed;
        }
        return false;  // nothing the journal keeps has changed
    });
    state::write_log_line(
        fmt::format("Trying to save \"{}\" again in {} s", waiting.title, kRetryAfterMs / 1000));
    return true;
}

void finish_job(const KeptParts& parts, const KeepJob& waiting, std::int64_t steady_now) {
    // Only this copy gets the kill's facts; the waiting job stays as it was, and a retry looks
    // them up again.
    const KeepJob job = with_combat_log_kill(parts, waiting);
    auto segments = parts.buffer_index->with(
        [&](const buffer::BufferIndex& index) { return index.segments_between(job.start_ms, job.end_ms); });
    if (segments.empty()) {
        state::write_log_line(fmt::format("Not saving \"{}\": none of its footage was recorded", job.title));
    } else if (auto saved = save_replay(parts, job, segments);
               !saved && passing_shortage(saved.error().os_code) && try_again_later(parts, waiting, steady_now)) {
        return;
    }
    // Reached on success, on missing footage and on a lasting failure alike; only a shortage with
    // tries left keeps the job waiting.
    parts.pending->remove(waiting.id);
}

}  // namespace

std::optional<double> fight_secs_of(const std::optional<Report>& report) {
    if (!report) return std::nullopt;
    // A length given by the report wins. Otherwise a fight outside a raid is measured from its
    // start to the death, or to the report's time without one: 10,000 to 95,500 gives 85.5. A raid
    // without a given length has none.
    if (report->secs) return report->secs;
    if (!report->raid && report->fight_start) {
        return static_cast<double>(sat_sub(report->death.value_or(report->ts), *report->fight_start)) / 1000;
    }
    return std::nullopt;
}

std::expected<KeptSummary, SaveFailure> save_replay(const KeptParts& parts, const KeepJob& job,
                                                    std::span<const buffer::SnapshotSegment> segments) {
    const std::int64_t now = parts.clock->wall_ms();
    auto made = create_entry_folder(parts.library->folder(), now);
    if (!made) return std::unexpected(SaveFailure{std::nullopt, made.error()});
    const auto& [id, folder] = *made;
    FootagePlacer placer(*parts.state, folder, total_bytes(segments));
    const auto saved = place_footage(placer, segments);
    // Asked before the empty list, because a refusal returns an empty list too and its sentence
    // would be lost.
    if (placer.refusal) {
        state::write_log_line(fmt::format("Not saving \"{}\": {}", job.title, *placer.refusal));
        return give_up(folder, placer.refusal);
    }
    if (saved.empty()) {
        state::write_log_line(fmt::format("Not saving \"{}\": its footage is gone", job.title));
        return give_up(folder, std::nullopt, placer.os_code);
    }
    // A partial save goes on with the segments that were placed; only their times, sizes and
    // durations enter the summary.
    if (saved.size() < segments.size()) {
        state::write_log_line(fmt::format("\"{}\": {} of its {} segments couldn't be linked or copied", job.title,
                                          segments.size() - saved.size(), segments.size()));
    }
    Meta meta;
    meta.summary = summary_of(job, id, now, saved);
    meta.segments = saved;
    meta.events = parts.journal->events(storage::TimeRange::through(sat_sub(meta.summary.start_ms, kEventsBeforeMs),
                                                                    sat_add(meta.summary.end_ms, kEventsAfterMs)));
    // Done before meta.json is written. That file comes last because a folder without it counts as
    // unfinished and is removed at the next start.
    if (parts.drawings) parts.drawings->copy_into_saved_replay(folder, meta.segments);
    if (auto written = write_meta_file(folder, meta); !written) {
        state::write_log_line(fmt::format("Can't save {}: {}", folder.string(), error_text(written.error())));
        return give_up(folder, std::nullopt, os_code_of(written.error()));
    }
    // Listed only once meta.json is written, so the list never shows an entry that a failed save
    // takes away again.
    parts.library->with([&](KeptLibrary& library) { library.own_entries.push_back(meta.summary); });
    log_saved(meta.summary);
    // Called after the library's lock is released, since it works on the same cell and the mutex
    // can't be taken twice by one thread. The new entry and the folder being exported are spared.
    enforce_size_limit(*parts.state, *parts.library, *parts.buffer_index, id, false,
                       parts.exporting ? parts.exporting->folder() : std::nullopt);
    return meta.summary;
}

std::expected<KeptSummary, Refusal> keep_job(const KeptParts& parts, const KeepJob& job,
                                             std::span<const buffer::SnapshotSegment> segments) {
    // Made before the gate is asked and alive until the return, so there is no moment between the
    // check and the save without the mark. finish_due_saves keeps the same order.
    buffer::SavingMark saving(*parts.state);
    if (auto held = parts.gate->first({{state::Hold::deleting, state::kFootageBeingDeleted},
                                       {state::Hold::moving, folders::kBeingMoved},
                                       {state::Hold::installing, kUpdateInstalling}}))
        return std::unexpected(Refusal{409, std::string(*held)});
    // Stricter than save_replay, which saves what is left: here one missing segment refuses the
    // whole request.
    if (any_file_missing(segments)) return std::unexpected(Refusal{410, kFootageGone});
    auto saved = save_replay(parts, job, segments);
    if (saved) return std::move(*saved);
    // A sentence comes only from the space check, hence 507. Other failures are put down to the
    // drive if their code says so, and else get the general text.
    if (saved.error().sentence) return std::unexpected(Refusal{507, *saved.error().sentence});
    if (auto refusal = drive_refusal(saved.error().os_code, parts.library->folder())) return std::unexpected(*refusal);
    return std::unexpected(Refusal{410, kCouldNotSave});
}

Result<std::optional<KeptSummary>> star_job(const KeptParts& parts, const std::string& id, bool starred) {
    std::optional<Error> failure;
    // The file is written under the library's lock so that the list and meta.json change together.
    // The failure travels in a variable of its own because an empty result already means that no
    // entry has this id.
    auto entry = parts.library->with([&](KeptLibrary& library) -> std::optional<KeptSummary> {
        KeptSummary* found = find_entry(library, id);
        if (!found) return std::nullopt;
        // An entry that already has the wanted state is returned without touching its file.
        if (found->starred != starred) {
            if (auto written = star_meta_file(library.folder / id, starred); !written) {
                failure = written.error();
                return std::nullopt;
            }
        }
        found->starred = starred;
        return *found;
    });
    if (failure) {
        state::write_log_line(fmt::format("Can't star saved entry {}: {}", id, error_text(*failure)));
        return std::unexpected(std::move(*failure));
    }
    if (entry) {
        state::write_log_line(
            fmt::format("{} saved entry {} \"{}\"", starred ? "Starred" : "Unstarred", id, entry->title));
    }
    return entry;
}

bool delete_job(const KeptParts& parts, const std::string& id) {
    fs::path folder;
    std::optional<std::string> title;  // none: the entry whose meta.json doesn't read
    // The entry leaves the list first, so nobody finds it while its folder is being removed. The
    // path is used only after a list has confirmed the id; an unknown id touches nothing on disk.
    const bool found = parts.library->with([&](KeptLibrary& library) {
        folder = library.folder / id;
        if (auto removed = remove_entry(library, id)) title = removed->title;
        return title || remove_unreadable(library, id);
    });
    if (!found) return false;
    state::write_log_line(title ? fmt::format("Deleting saved entry {} \"{}\"", id, *title)
                                : fmt::format("Deleting saved entry {}, whose meta.json is unreadable", id));
    (void)remove_entry_folder(folder);
    // The removed folder may have held second names of buffer files, so what was remembered about
    // linked segments no longer holds.
    parts.buffer_index->with([](buffer::BufferIndex& index) { index.forget_linked_keys(); });
    return true;
}

void finish_due_saves(const KeptParts& parts, bool only_ready, const Clock& clock) {
    if (parts.pending->empty()) return;
    // One time serves the whole round, so retry times count from its start and not from the
    // failure.
    const std::int64_t steady_now = clock.steady_ms();
    for (const auto& job : due_jobs(parts, only_ready, steady_now)) {
        buffer::SavingMark saving(*parts.state);
        // Ends the round when footage is being deleted; the remaining jobs stay waiting for a
        // later call.
        if (parts.gate->holds(state::Hold::deleting)) return;
        // The due jobs are copies, so one that has left the waiting list since then is skipped.
        if (!parts.pending->contains(job.id)) continue;
        finish_job(parts, job, steady_now);
    }
}

// Covers own and friends' entries; none when both lists are empty. Unreadable entries have no
// known start and don't count.
std::optional<std::int64_t> oldest_kept_start_ms(const LibraryCell& library) {
    return library.with([](const KeptLibrary& lib) -> std::optional<std::int64_t> {
        std::optional<std::int64_t> oldest;
        for (const auto* list : {&lib.own_entries, &lib.friend_entries})
            for (const auto& entry : *list) oldest = oldest ? std::min(*oldest, entry.start_ms) : entry.start_ms;
        return oldest;
    });
}

std::set<std::string> saved_runs(const LibraryCell& library) {
    // Only the paths are gathered under the lock; the folders are read after it is released.
    const auto folders = library.with([](const KeptLibrary& lib) {
        std::vector<fs::path> out;
        for (const auto& entry : lib.own_entries) out.push_back(lib.folder / entry.id);
        return out;
    });
    std::set<std::string> runs;
    for (const auto& folder : folders) {
        std::error_code ec;
        // A folder that has vanished or fails midway sets the error code and ends its own loop
        // without throwing; the next folder is still read.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const auto name = it->path().filename().string();
            // 17_seg_000012.ts and 17_init.mp4 both give run 17. meta.json has no underscore and
            // is passed over, as is a name that starts with one, which would give an empty run.
            if (const auto cut = name.find('_'); cut != std::string::npos && cut > 0) runs.insert(name.substr(0, cut));
        }
    }
    return runs;
}

}  // namespace tickreel::kept
