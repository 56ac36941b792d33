/*
 * Deletes chosen segments in steps that build on each other: the current run's playlist is read
 * in, each index position is marked, the files are unlinked, the entries whose files went are
 * dropped, and each touched run's folder is settled. Marks and results are vectors by index
 * position, so the segment list must not change between marking and dropping. A file that can't be
 * deleted keeps its entry, and its run then keeps its folder.
 */
#include "buffer/footage_delete.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <set>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "base/sat.h"
#include "base/system_text.h"
#include "state/core/log.h"

namespace tickreel::buffer {

namespace {

struct Chosen {
    std::vector<bool> marks;  // by index position
    std::set<std::string> runs;
};

Chosen choose(const BufferIndex& index, const DeleteSelection& selection) {
    Chosen chosen;
    chosen.marks.reserve(index.segments.size());
    for (const Segment& s : index.segments) {
        const bool mark = is_chosen(selection, key_of(s));
        chosen.marks.push_back(mark);
        if (mark) chosen.runs.insert(s.run);
    }
    return chosen;
}

// Answers 0 when the segment is gone (deleted now or before), else why it stays (errno). A file open in
// another program is deleted all the same here: what keeps one is the drive or the folder's rights.
int delete_segment_file(const BufferIndex& index, const Segment& segment) {
    const fs::path file = segment_path(index.dir, segment);
    // A file already missing counts as deleted, so its entry leaves the index too.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        // Copied at once, because the formatting and logging below may change errno.
        const int error = errno;
        state::write_log_line(fmt::format("Can't delete {}: {}", file.string(), os_error_text(error)));
        return error;
    }
    fsutil::report_step("removed", file);
    fs::path thumbnail = file;
    ::unlink(thumbnail.replace_extension("jpg").c_str());
    return 0;
}

std::string stays_because(int os_code) {
    if (auto why = drive_refusal_reason(os_code)) return std::string(*why);
    return os_error_text(os_code);
}

void add_range(DeletedFootage& out, const BufferIndex& index, const Segment& segment, const Segment* previous_deleted) {
    const std::int64_t start = index.segment_start_ms(segment);
    const std::int64_t end = sat_add(start, static_cast<std::int64_t>(segment.dur * 1000.0));
    // Segments at 0 to 2000 and 2000 to 4000 ms, deleted one after the other, give one range of 0
    // to 4000 when the second follows the first. Otherwise the second opens a range of its own.
    if (previous_deleted && follows(*previous_deleted, segment) && !out.ranges.empty()) {
        out.ranges.back().end = end;
    } else {
        out.ranges.push_back({start, end});
    }
}

// Deletes the chosen files oldest first; answers which positions went.
std::vector<bool> delete_files(const BufferIndex& index, const Chosen& chosen, DeletedFootage& out) {
    std::vector<bool> gone(index.segments.size(), false);
    const Segment* previous_deleted = nullptr;
    for (std::size_t i = 0; i < index.segments.size(); ++i) {
        const Segment& segment = index.segments[i];
        if (!chosen.marks[i]) {
            // A kept segment ends the stretch, so no reported range runs across footage that is
            // still there.
            previous_deleted = nullptr;
            continue;
        }
        if (const int error = delete_segment_file(index, segment); error != 0) {
            out.not_deleted_secs += segment.dur;
            if (!out.not_deleted_why) out.not_deleted_why = stays_because(error);
            previous_deleted = nullptr;
            continue;
        }
        gone[i] = true;
        out.deleted_secs += segment.dur;
        out.deleted_bytes = sat_add(out.deleted_bytes, segment.bytes);
        add_range(out, index, segment, previous_deleted);
        previous_deleted = &segment;
    }
    return gone;
}

void remove_from_index(BufferIndex& index, const std::vector<bool>& gone) {
    std::deque<Segment> kept;
    for (std::size_t i = 0; i < index.segments.size(); ++i) {
        // The old list holds moved-from entries from here until replace_segments, so nothing may
        // read it in between.
        if (!gone[i]) kept.push_back(std::move(index.segments[i]));
    }
    index.replace_segments(std::move(kept));
}

void rewrite_run_index(const BufferIndex& index, const std::string& run) {
    std::string text;
    for (const Segment& s : index.segments) {
        if (s.run == run) text += segment_line(s);
    }
    const fs::path file = index.dir / run / "index.jsonl";
    if (auto written = fsutil::write_atomic(file, text); !written)
        state::write_log_line(fmt::format("Can't write {}: {}", file.string(), error_text(written.error())));
}

void settle_run(BufferIndex& index, const std::string& run) {
    const bool has_segments =
        std::any_of(index.segments.begin(), index.segments.end(), [&](const Segment& s) { return s.run == run; });
    // The run being recorded keeps its folder even with no segments left, and its index.jsonl is
    // then written empty. Removing the folder would take the live playlist with it.
    if (has_segments || index.current_run == run) return rewrite_run_index(index, run);
    std::error_code ec;
    fs::remove_all(index.dir / run, ec);
    index.forget_run_corrections(run);
    index.first_pictures.erase(run);
}

}  // namespace

bool is_chosen(const DeleteSelection& selection, const SegmentKey& key) {
    // This test comes first, so a key found in both sets still goes.
    if (selection.in_range.contains(key)) return true;
    return selection.all && !selection.all->contains(key);
}

DeletedFootage delete_segments(BufferIndex& index, const DeleteSelection& selection) {
    // Segments FFmpeg has listed since the last read are indexed first, so the selection is judged
    // against them too.
    if (index.current_run) index.ingest_playlist(*index.current_run, true);
    const Chosen chosen = choose(index, selection);
    DeletedFootage out;
    out.kept_last = index.current_run && !chosen.marks.empty() && chosen.marks.back();
    index.keep_learnt_corrections(chosen.runs);
    // Ranges are worked out from the segments' corrected starts in here, so this comes before the
    // entries are dropped.
    const auto gone = delete_files(index, chosen, out);
    remove_from_index(index, gone);
    if (!out.ranges.empty()) index.forget_linked_keys();
    // Comes after the entries are dropped, since settle_run tells an emptied run by finding none
    // of its segments in the index.
    for (const auto& run : chosen.runs) settle_run(index, run);
    out.remaining_secs = index.total_secs() + 0.0;  // an empty index sums to -0.0
    return out;
}

}  // namespace tickreel::buffer
