/*
 * Takes waiting clips from the pending list to files in the clips folder. For each clip write_one
 * looks up the current entry, cut_clip resolves its window to recorded segments and cuts them,
 * forget removes it from the list and report tells the log and the viewer. Threads hand over
 * copies, so the entry in the shared list is found again by id whenever it is read or changed. The
 * journaled list also carries a clip over a crash: its file name is noted before the file takes
 * it, and the entry goes only after the cut has ended.
 */
#include "clips/clip_writer.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/sat.h"
#include "buffer/saving_mark.h"
#include "state/storage/marks.h"
#include "state/core/log.h"
#include "clips/clip_cut.h"
#include "state/folders/folders.h"

namespace tickreel::clips {

namespace fs = std::filesystem;

namespace {

constexpr int kSavedNoticeSecs = 4;
constexpr int kFailedNoticeSecs = 10;

// Wall-clock milliseconds. `focus` is the moment whose run of footage the clip keeps.
struct Window {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t focus = 0;
};

std::int64_t end_of(const buffer::SnapshotSegment& s) { return sat_add(s.pdt, buffer::duration_ms(s.dur)); }

// A last-seconds clip ends where its footage ends, when that is before the request.
Window clip_window(const buffer::BufferIndex& index, const PendingClip& clip) {
    if (clip.highlight) return {clip.start_ms, clip.end_ms, clip.focus_ms};
    std::int64_t end = clip.end_ms;
    // Walks back from the newest segment to the first one that starts by the requested end. If
    // that segment starts at 96000 and lasts 2.5 s, a request ending at 100000 ends at 98500
    // instead. Without such a segment the requested end stands.
    for (auto it = index.segments.rbegin(); it != index.segments.rend(); ++it) {
        const std::int64_t start = index.segment_start_ms(*it);
        if (start <= clip.end_ms) {
            end = std::min(clip.end_ms, sat_add(start, buffer::duration_ms(it->dur)));
            break;
        }
    }
    // Counting back from the moved end keeps the full length: 30 s before 98500 is 68500, even if
    // the request started at 70000. An earlier requested start is kept. The cast comes before the
    // multiplication because 32 bits would wrap for large values.
    const std::int64_t start = std::min(sat_sub(end, static_cast<std::int64_t>(clip.secs) * 1000), clip.start_ms);
    // The end itself may already be the start of the next segment, so the focus is the last
    // millisecond before it.
    return {start, end, sat_sub(end, std::int64_t{1})};
}

// Only the run that holds the focus: a clip never spans a restart of FFmpeg.
std::vector<buffer::SnapshotSegment> one_run(std::vector<buffer::SnapshotSegment> segments, std::int64_t focus) {
    if (segments.empty()) return segments;
    // Stays on the first segment when all of them start after the focus.
    std::size_t pick = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].pdt <= focus) pick = i;
    }
    // Has to be a copy: erase_if moves segments around inside the vector, and a reference would
    // see its text change during the comparison.
    const std::string run = segments[pick].run;
    std::erase_if(segments, [&](const buffer::SnapshotSegment& s) { return s.run != run; });
    return segments;
}

std::string nothing_recorded(const PendingClip& clip) {
    return clip.highlight ? "None of its footage was recorded" : "Nothing has been recorded yet";
}

std::string what_of(const PendingClip& clip) {
    if (clip.highlight) return fmt::format("the highlight clip \"{}\"", clip_title(clip));
    return fmt::format("the last {} s", clip.secs);
}

std::uint64_t bytes_of(const std::vector<buffer::SnapshotSegment>& segments) {
    std::uint64_t total = 0;
    for (const auto& s : segments) total = sat_add(total, s.bytes);
    return total;
}

// A set path means the clip was saved, and report goes by that alone; `error` is filled only when
// there is none.
struct Outcome {
    std::optional<fs::path> path;
    std::string title;
    double secs = 0;
    std::string error;
};

}  // namespace

// The window is cut down twice, first to the run that holds the focus and then to what that run
// covers. One missing segment file fails the whole clip, so no clip is made with a hole in it.
Result<ClipSpan> waiting_clip_span(const buffer::BufferIndex& index, const PendingClip& clip) {
    const Window window = clip_window(index, clip);
    ClipSpan span;
    span.segments = one_run(index.segments_between(window.start, window.end), window.focus);
    if (span.segments.empty()) return fail(nothing_recorded(clip));
    for (const auto& s : span.segments) {
        std::error_code ec;
        // With the error code given, a path that can't be checked doesn't throw but counts as
        // missing.
        if (!fs::exists(s.path(), ec)) return fail("Its footage was deleted");
    }
    // The run may begin after the window does or end before it. A window of 10000 to 40000 over
    // segments covering 12000 to 38000 gives a 26 s span.
    span.from_ms = std::max(window.start, span.segments.front().pdt);
    span.to_ms = std::min(window.end, end_of(span.segments.back()));
    if (span.to_ms <= span.from_ms) return fail("None of its footage was recorded");
    return span;
}

namespace {

std::string clip_name_title(const ClipParts& parts, const PendingClip& clip, const ClipSpan& span) {
    if (clip.highlight) return clip_title(clip);
    if (!parts.journal) return "";
    constexpr std::string_view kTypes[] = {"instance", "boss_kc", "chest", "npc_kill"};
    // Only the clip's end limits the query, while encounter_at gets both ends of the span.
    const auto events = parts.journal->events(storage::TimeRange::until(span.to_ms), kTypes);
    return storage::encounter_at(events, span.from_ms, span.to_ms).value_or("");
}

// The file name the clip is about to take, noted in the journal first: a crash after the rename then
// leaves a clip the next start finishes instead of cutting it again beside itself.
void note_named(const ClipParts& parts, const PendingClip& clip, const fs::path& file, const WrittenClip& written) {
    // `clip` is a copy, so the note goes into the list's own entry. Answering true puts it on disk
    // before this returns to the cut.
    parts.clips->change([&](ClipLists& lists) {
        for (auto& c : lists.pending) {
            if (c.id == clip.id) c.named = NamedClip{file, written.start_secs, written.length_secs};
        }
        return true;
    });
}

// Both the note and the file are needed. A note without a file means the program stopped before
// the rename, and the clip is then cut again.
bool named_file_there(const PendingClip& clip) {
    std::error_code ec;
    return clip.named && fs::is_regular_file(clip.named->file, ec);
}

// A clip whose file took its name before the program stopped: only its replay data is left to write.
Outcome finish_named(const ClipParts& parts, const PendingClip& clip) {
    const NamedClip& named = *clip.named;
    Outcome outcome{.path = named.file, .secs = named.length_secs};
    // A failed lookup is no failure of the clip here, as its file already exists; it only leaves
    // the title and the replay data with less to go on.
    auto span = parts.index->with([&](const buffer::BufferIndex& index) { return waiting_clip_span(index, clip); });
    outcome.title = span ? clip_name_title(parts, clip, *span) : clip.highlight ? clip_title(clip) : "";
    state::write_log_line(fmt::format("Saved clip {} ({:.0f} s)", named.file.string(), named.length_secs));
    // Footage gone since leaves no segments, and the replay data says why it has none.
    finish_replay_data(parts,
                       {named.file, span ? span->segments : std::vector<buffer::SnapshotSegment>{}, named.start_secs,
                        named.length_secs, outcome.title, clip.highlight.has_value(), clip.focus_ms});
    return outcome;
}

Outcome cut_clip(const ClipParts& parts, const PendingClip& clip) {
    // Checked before FFmpeg is looked for, since finishing a named clip cuts nothing.
    if (named_file_there(clip)) return finish_named(parts, clip);
    // The requested length, replaced by the written file's real one once the cut succeeds.
    Outcome outcome{.secs = static_cast<double>(clip.secs)};
    const auto ffmpeg = parts.ffmpeg_path();
    if (!ffmpeg) {
        outcome.error = "The video engine isn't there yet";
        return outcome;
    }
    auto span = parts.index->with([&](const buffer::BufferIndex& index) { return waiting_clip_span(index, clip); });
    if (!span) {
        outcome.error = span.error().message;
        return outcome;
    }
    outcome.title = clip_name_title(parts, clip, *span);
    auto path = place_clip(*parts.state, {.highlight = clip.highlight.has_value(),
                                          .bytes = bytes_of(span->segments),
                                          .time_ms = span->from_ms,
                                          .title = outcome.title});
    if (!path) {
        outcome.error = path.error().sentence;
        return outcome;
    }
    // Times inside the cut are relative to the first segment. If that starts at 10000 and the span
    // runs from 12500 to 42500, the cut starts at 2.5 s and lasts 30 s.
    Cut cut_of{.ffmpeg = *ffmpeg,
               .segments = span->segments,
               .start_secs = static_cast<double>(span->from_ms - span->segments.front().pdt) / 1000,
               .length_secs = static_cast<double>(span->to_ms - span->from_ms) / 1000,
               .file = *path,
               .stream_names = stream_names(parts, span->segments.front().run),
               .title = outcome.title,
               .highlight = clip.highlight.has_value(),
               .focus_ms = clip.focus_ms};
    // Holds references to this function's locals, so it may only be called while cut() below is
    // running.
    cut_of.before_naming = [&](const WrittenClip& written) { note_named(parts, clip, *path, written); };
    if (auto written = cut(parts, cut_of); !written) {
        outcome.error = written.error().sentence;
    } else {
        outcome.path = *path;
        outcome.secs = written->length_secs;
    }
    return outcome;
}

void forget(const ClipParts& parts, const PendingClip& clip, bool saved) {
    const std::int64_t now = parts.clock->steady_ms();
    parts.clips->change([&](ClipLists& lists) {
        // Failed clips go too, so a failure is reported once and not tried again.
        std::erase_if(lists.pending, [&](const PendingClip& c) { return c.id == clip.id; });
        // Only highlights that were saved block later repeats, so after a failure the same moments
        // can still be asked for.
        if (saved && clip.highlight) lists.saved.push_back({clip.start_ms, clip.end_ms, now});
        return true;
    });
}

void report(const ClipParts& parts, const PendingClip& clip, const Outcome& outcome) {
    const std::string kind = clip.highlight ? "highlight" : "last";
    if (!outcome.path) {
        const std::string what = what_of(clip);
        state::write_log_line(fmt::format("Couldn't save {}: {}", what, outcome.error));
        // Notices may be absent; the log line above is written either way.
        if (parts.notices)
            parts.notices->quick_clip(
                {kind, "failed", clip.title, static_cast<double>(clip.secs), std::nullopt, outcome.error},
                fmt::format("Tickreel: couldn't save {}", what), kFailedNoticeSecs);
        return;
    }
    if (!parts.notices) return;
    const std::string message = clip.highlight
                                    ? fmt::format("Tickreel: highlight clip saved ({})", clip_title(clip))
                                    : fmt::format("Tickreel: saved the last {} s to the clips folder", clip.secs);
    parts.notices->quick_clip({kind, "saved", outcome.title, outcome.secs, outcome.path->string(), std::nullopt},
                              message, kSavedNoticeSecs);
}

}  // namespace

ClipWriter::ClipWriter(ClipParts parts) : parts_(std::move(parts)) {}

// Stops the threads while the lock and the parts they use still exist.
ClipWriter::~ClipWriter() { threads_.stop_all(); }

void ClipWriter::start(std::vector<PendingClip> due) {
    // `due` is captured by value because the thread goes on after this call has returned.
    auto started = threads_.start("clips", [this, due] { write_all(due); });
    if (started) return;
    state::write_log_line(fmt::format("Can't start writing clips: {}", error_text(started.error())));
    parts_.clips->change([](ClipLists& lists) {
        // False is enough as the answer: `taken` isn't journaled, so the file wouldn't change.
        for (auto& clip : lists.pending) clip.taken = false;
        return false;
    });
}

void ClipWriter::write_all(const std::vector<PendingClip>& due) {
    for (const auto& clip : due) write_one(clip);
}

void ClipWriter::write_one(const PendingClip& copy) {
    // Held until the clip is forgotten and reported. A second copy of the same clip waiting here
    // on another thread then no longer finds it in the list and does nothing.
    std::lock_guard writing(write_lock_);
    // Set before the gate is read, so there is no moment when the check has passed but the mark
    // isn't up yet. It is optional so that it can be dropped before the function ends.
    std::optional<buffer::SavingMark> saving(std::in_place, *parts_.state);
    std::optional<PendingClip> clip;
    parts_.clips->change([&](ClipLists& lists) {
        for (const auto& c : lists.pending) {
            // The list's entry counts, not the copy, which may be out of date or belong to a clip
            // that is gone.
            if (c.id == copy.id) clip = c;
        }
        return false;
    });
    const bool standing_still =
        parts_.gate->first({state::Hold::deleting, state::Hold::installing, state::Hold::quitting, state::Hold::moving})
            .has_value();
    if (!clip || standing_still) {
        if (clip) {
            parts_.clips->change([&](ClipLists& lists) {
                for (auto& c : lists.pending) {
                    // The clip stays in the list and becomes free to be taken again once the hold
                    // is over.
                    if (c.id == copy.id) c.taken = false;
                }
                return false;
            });
        }
        return;
    }
    // Runs on a copy without the list's lock, so other threads can add and read clips during a
    // long cut.
    const Outcome outcome = cut_clip(parts_, *clip);
    saving.reset();
    // Comes after the cut on purpose: if the program stops in between, the journal still has the
    // clip with its file name, and the next attempt goes through finish_named.
    forget(parts_, *clip, outcome.path.has_value());
    report(parts_, *clip, outcome);
}

}  // namespace tickreel::clips
