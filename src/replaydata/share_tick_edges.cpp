/*
 * Looks for tick edges in the recorded footage behind a clip and stores them, in the clip's own
 * milliseconds, with its replay data. build_share_tick_edges gathers segments of the clip's run
 * from the buffer and from saved replays, groups them into unbroken stretches and has the finder
 * search these in chunks. One Search object carries the results, the counters and the deadline
 * across the stretches, with times in clock ms. Afterwards the edges are sorted, spans and edges
 * are moved to the clip's timeline, and edges are snapped to pictures; spans come first because an
 * edge outside them is dropped. A search wholly in vain is noted so that it isn't repeated,
 * whereas one cut short or cancelled leaves no note.
 */
#include "replaydata/share_tick_edges.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/fsutil.h"
#include "base/rounding.h"
#include "base/sat.h"
#include "buffer/segment.h"
#include "buffer/snapshots.h"
#include "json/reader.h"
#include "json/writer.h"
#include "replaydata/share_jobs.h"
#include "kept/kept_folders.h"
#include "kept/kept_meta.h"
#include "state/folders/folders.h"
#include "state/core/log.h"
#include "ticks/edges.h"
#include "ticks/segments.h"

namespace tickreel::replaydata {

namespace fs = std::filesystem;

namespace {

using Segments = std::vector<buffer::SnapshotSegment>;

// This margin widens just the gathering of segments. The search itself is held to the clip by
// `first` and `end`.
constexpr std::int64_t kAroundClipMs = 10'000;
constexpr double kChunkSecs = 20;
constexpr double kWideningSecs = 0.2;
constexpr auto kBudget = std::chrono::seconds(30);
constexpr int kVainChunks = 3;
constexpr std::size_t kMaxEdges = 10'000;
constexpr std::size_t kMaxSpans = 1'000;
constexpr const char* kNoCounter = "no tick counter in its footage (RuneLite's Report Button set to Game Ticks)";
constexpr const char* kOutOfTime = "looking for the tick counter in its footage took longer than 30 s";
constexpr const char* kCancelled = "the share was cancelled";

std::int64_t end_of(const buffer::Segment& s) { return sat_add(s.pdt, buffer::duration_ms(s.dur)); }

// The ends are open: a segment that stops exactly at `from`, or starts exactly at `to`, doesn't
// overlap.
struct Window {
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool overlaps(const buffer::Segment& s) const { return s.pdt < to && end_of(s) > from; }
};

struct SavedCopy {
    std::string id;
    fs::path folder;
};

// Ids and folders are copied out, so the meta files are read after the library's `with` has
// returned and not while inside it.
std::vector<SavedCopy> saved_replays_over(const kept::LibraryCell& library, const Window& window) {
    return library.with([&](const kept::KeptLibrary& lib) {
        std::vector<SavedCopy> found;
        for (const auto& entry : kept::clone_entries(lib.own_entries))
            if (entry.start_ms < window.to && entry.end_ms > window.from)
                found.push_back({entry.id, lib.folder / entry.id});
        return found;
    });
}

// The "segments" of a saved replay's meta.json, none when any of them doesn't read. The strict reader
// refuses a key named twice, where another reader would quietly take one of the two lists.
std::optional<std::vector<buffer::Segment>> saved_segments(const fs::path& folder) {
    auto text = fsutil::read_file(folder / kept::kMetaFile);
    if (!text) return std::nullopt;
    auto meta = tickreel::json::parse(*text);
    if (!meta || !meta->is_object() || !meta->contains("segments") || !(*meta)["segments"].is_array())
        return std::nullopt;
    std::vector<buffer::Segment> segments;
    for (const auto& entry : (*meta)["segments"]) {
        auto segment = buffer::read_segment_line(tickreel::json::dump(entry));
        // One unreadable entry drops the whole replay: with a segment missing, the rest could pass
        // for complete footage.
        if (!segment) return std::nullopt;
        segments.push_back(std::move(*segment));
    }
    return segments;
}

// The buffer is asked first and add_segment_once keeps the first copy of a segment, so a buffered
// file wins over the same one in a saved replay. A replay whose meta.json doesn't read is passed
// over. The result is sorted by start time because stretches_of compares neighbours only.
Segments candidate_segments(const WriterParts& parts, const std::string& run, const Window& window) {
    Segments list;
    const std::string prefix = run + "_";
    if (parts.index) {
        auto buffered = parts.index->with(
            [&](buffer::BufferIndex& index) { return index.segments_between(window.from, window.to); });
        for (auto& s : buffered)
            if (s.run == run && window.overlaps(s)) add_segment_once(list, prefix, std::move(s));
    }
    for (const auto& saved : parts.library ? saved_replays_over(*parts.library, window) : std::vector<SavedCopy>{}) {
        auto segments = saved_segments(saved.folder);
        if (!segments) continue;
        std::erase_if(*segments, [&](const buffer::Segment& s) { return s.run != run || !window.overlaps(s); });
        for (auto& s : kept::entry_segments(saved.id, saved.folder, std::move(*segments)))
            add_segment_once(list, prefix, std::move(s));
    }
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.pdt < b.pdt; });
    return list;
}

// Gives inclusive index pairs. If segments 0 to 2 follow one another, then comes a gap, then 3 and
// 4, the result is (0,2) and (3,4). The first segment always opens a stretch, so back() has
// something to extend.
std::vector<std::pair<std::size_t, std::size_t>> stretches_of(const Segments& list) {
    std::vector<std::pair<std::size_t, std::size_t>> stretches;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0 && buffer::follows(list[i - 1], list[i]))
            stretches.back().second = i;
        else
            stretches.emplace_back(i, i);
    }
    return stretches;
}

// The time budget starts when this is built, so it covers the search in all stretches together,
// not each one.
struct Search {
    explicit Search(const Clock& c) : clock(c), deadline(c.deadline_in(kBudget)) {}

    const Clock& clock;
    std::vector<std::pair<double, double>> spans;  // clock ms
    std::vector<double> edges;                     // clock ms
    int chunks = 0;
    // Chunks that were searched and tried a new calibration but measured nothing. The count is
    // never reset, so it need not be three in a row.
    int vain = 0;
    bool gave_up = false;
    bool cut_short = false;
    Deadline deadline;
    std::chrono::milliseconds last_chunk{};
};

// The calibration attempts cached for a run. search_chunk compares the number before and after, to
// tell a chunk that really tried from one that didn't get that far.
std::size_t tries_of(const ticks::TickState& ticks, const std::string& key) {
    auto cal = ticks.cache.cached_run_cal(key);
    return cal ? cal->tried.size() : 0;
}

struct Stretch {
    const buffer::Snapshot& snapshot;
    std::size_t a, b;
    // The finder works in seconds within a stretch, and this turns them into clock ms. Search
    // keeps clock ms because seconds of different stretches can't be compared.
    double ms(double x) const { return ticks::clip_secs_to_ms(snapshot, a, b, x); }
};

// One chunk of the finder's work; false when it found no measured span.
bool search_chunk(const ticks::Finder& finder, const Stretch& s, double x, double ce, Search& search) {
    const std::string key = "run:" + s.snapshot.segments[s.a].run;
    const std::size_t tried_before = tries_of(finder.ticks, key);
    ticks::PermitSlot slot(finder.ticks);
    // The finder gets footage from 0.2 s before the chunk to 0.2 s after it, so an edge right at a
    // chunk's border has pictures on both sides. The chunk's own bounds are passed separately.
    const auto around =
        ticks::segments_around(s.snapshot, x - kWideningSecs, ce + kWideningSecs, ticks::kReadAheadSecs);
    const auto found = ticks::find_tick_edges(finder, around, slot, x, ce);
    slot.give_back();
    bool measured = false;
    for (const auto& span : found.edges.spans) {
        // A span without length or without calibration is no measurement and leaves `measured`
        // false, so the chunk may still count as vain.
        if (!(span.to > span.from) || !span.calibrated) continue;
        measured = true;
        const double from = s.ms(span.from), to = s.ms(span.to);
        // Chunks meet at their borders, so spans of 0 to 20 s and 20 to 40 s become one. Comparing
        // with the last span is enough here; spans_on_clip sorts and merges the lot again.
        if (!search.spans.empty() && search.spans.back().second >= from)
            search.spans.back().second = std::max(search.spans.back().second, to);
        else
            search.spans.emplace_back(from, to);
    }
    // Edges are taken even where no span was measured; edges_on_clip later drops those that lie in
    // no span.
    for (double e : found.edges.edges) search.edges.push_back(s.ms(e));
    // All conditions must hold before a chunk counts against the footage: one that couldn't be
    // searched, or made no new attempt, says nothing about whether a counter is there.
    if (!measured && found.searched && tries_of(finder.ticks, key) > tried_before && ++search.vain >= kVainChunks)
        search.gave_up = true;
    return measured;
}

void search_stretch(const ticks::Finder& finder, const Stretch& s, std::int64_t first, std::int64_t end,
                    Search& search) {
    const auto& segs = s.snapshot.segments;
    const std::int64_t lo = std::max(first, segs[s.a].pdt);
    const std::int64_t hi = std::min(end_of(segs[s.b]), end);
    // True for a stretch lying wholly in the margin around the clip. With `first` at 100000, a
    // stretch from 92000 to 98000 gives lo 100000 and hi 98000.
    if (hi <= lo) return;
    double x = ticks::ms_to_clip_secs(s.snapshot, s.a, s.b, lo);
    const double xe = ticks::ms_to_clip_secs(s.snapshot, s.a, s.b, hi);
    while (x < xe && !search.gave_up && !search.cut_short && !finder.settings.stop.stop_requested()) {
        const auto began = search.clock.steady_ms();
        // The last chunk's time stands as the estimate for the next: with 4 s left after a chunk
        // of 5 s, the search stops. Before the first chunk the estimate is 0, so it runs if any
        // time is left.
        if (search.deadline.left() <= search.last_chunk) {
            state::write_log_line(
                fmt::format("Stopped looking for tick edges {:.0f} s into the clip: it took too long "
                            "(the rest steps by Rivira Voveze's ticks)",
                            (s.ms(x) - static_cast<double>(first)) / 1000));
            search.cut_short = true;
            return;
        }
        ++search.chunks;
        // The last chunk ends exactly at `xe`, so `x` reaches it and the loop ends: a stretch of
        // 50 s is searched as 20, 20 and 10.
        const double ce = std::min(x + kChunkSecs, xe);
        search_chunk(finder, s, x, ce, search);
        search.last_chunk = search.clock.since(began);
        x = ce;
    }
}

// Neighbouring chunks can report the same edge twice with a tiny difference. Each is compared with
// the last one kept, not the last one seen: of 5.0000, 5.0006 and 5.0012 ms the first and third
// stay. edges_on_clip relies on the ascending order.
void tidy_edges(std::vector<double>& edges) {
    std::sort(edges.begin(), edges.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
    std::vector<double> kept;
    for (double e : edges)
        if (kept.empty() || !(std::abs(e - kept.back()) < 0.001)) kept.push_back(e);
    edges = std::move(kept);
}

std::int64_t clamp_ms(double v, std::int64_t duration) {
    return std::clamp<std::int64_t>(std::isnan(v) ? 0 : round_away(v), 0, duration);
}

// Casting a double outside the range of int64 is undefined. The limits lie just inside that range,
// about 9.22e18, so whatever reaches the cast fits.
std::int64_t ceil_ms(double v) {
    const double c = std::ceil(v);
    if (std::isnan(c)) return 0;
    if (c >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (c <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(c);
}

enum class Snap { footage, aligned, nearest };

// Whether the edges name pictures already (nine in ten within 2 ms), or lie between them.
Snap snap_mode(std::span<const double> d, const std::vector<double>& p, double& half_interval) {
    // Edges more than 2 ms outside the listed pictures are left out of the count, since no picture
    // could match them.
    const double lo = p.empty() ? -2 : p.front() - 2;
    const double hi = p.empty() ? 2 : p.back() + 2;
    std::size_t counted = 0, hits = 0;
    for (double v : d) {
        if (v < lo || v > hi) continue;
        ++counted;
        auto it = std::lower_bound(p.begin(), p.end(), v - 2);
        if (it != p.end() && *it <= v + 2) ++hits;
    }
    // Nine in ten in whole numbers: 18 hits of 20 give 180 against 180 and pass, 17 don't. With
    // nothing counted it is 0 against 0, which also means aligned.
    if (hits * 10 >= counted * 9) return Snap::aligned;
    std::vector<double> gaps;
    for (std::size_t i = 1; i < p.size(); ++i)
        if (p[i] - p[i - 1] > 0) gaps.push_back(p[i] - p[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    // The median gap is used so that a few dropped pictures don't stretch it; at 60 pictures a
    // second half of it is about 8.3 ms. A half no greater than the 2 ms tolerance couldn't tell
    // neighbours apart better than `aligned` does.
    half_interval = gaps.empty() ? std::nan("") : gaps[gaps.size() / 2] * 0.5;
    return std::isfinite(half_interval) && half_interval > 2.0 ? Snap::nearest : Snap::aligned;
}

std::optional<double> snapped(double d, Snap mode, const std::vector<double>& p, double h) {
    if (mode == Snap::footage) return d;
    // Aligned takes the first picture from 2 ms before the edge on. Nearest takes the first one
    // later than half an interval before it, and the 0.01 sends a tie to the later picture: with
    // pictures at 100 and 120 and h at 10, an edge at 109 goes to 100 and one at 110 to 120.
    auto it = mode == Snap::aligned ? std::lower_bound(p.begin(), p.end(), d - 2)
                                    : std::upper_bound(p.begin(), p.end(), d - h + 0.01);
    // The edge lies past the last picture, so there is none to name and edges_on_clip leaves it
    // out.
    if (it == p.end()) return std::nullopt;
    return *it;
}

// Gives {"edges":[600,1200],"spans":[[0,20000]]}, in whole ms on the clip's timeline.
Value tick_edges_value(std::span<const ClipSpan> spans, std::span<const std::int64_t> edges) {
    Value span_list = Value::array();
    for (const auto& [a, b] : spans) span_list.push_back(Value::array({a, b}));
    return {{"edges", Value(std::vector<std::int64_t>(edges.begin(), edges.end()))}, {"spans", std::move(span_list)}};
}

// Returns a failure either way: that the note couldn't be written, or why there are no edges. Its
// type is that of build_share_tick_edges, which hands the result straight on.
Result<std::optional<TickEdgesAdded>> not_looked_for_again(const WriterParts& parts, const fs::path& clip) {
    if (auto noted = note_no_tick_edges_job(parts.state->data_dir, clip); !noted) return fail(noted.error().message);
    return fail(std::string(kNoCounter) + "; not looked for again");
}

// None isn't fatal: edges_on_clip then uses the footage's own times. After a stop nothing is
// logged, and the caller must check the stop itself before using the result.
std::optional<std::vector<double>> picture_times(const WriterParts& parts, const fs::path& clip,
                                                 const std::stop_token& stop) {
    auto ffmpeg = parts.ffmpeg_path();
    if (!ffmpeg) return std::nullopt;
    auto times = list_picture_times_job(*ffmpeg, parts.state->tmp_dir, clip, *parts.clock, parts.ffmpeg_limit, stop);
    if (times) return std::move(*times);
    if (stop.stop_requested()) return std::nullopt;
    state::write_log_line(
        fmt::format("Couldn't read the times of the clip's pictures ({}); its tick edges are the footage's",
                    times.error().message));
    return std::nullopt;
}

ticks::Finder finder_for(const WriterParts& parts, const fs::path& ffmpeg, const Deadline& deadline,
                         const std::stop_token& stop) {
    const state::AppState& app = *parts.state;
    return {
        *parts.ticks,
        {app.tmp_dir, ffmpeg, deadline, &parts.ticks->clock, stop},
        folders::read_folder(app.buffer_dir),
        folders::read_folder(app.kept_dir),
        [library = parts.library](const fs::path& file) { return library && kept::is_entry_folder(*library, file); },
        ticks::kReadAheadSecs};
}

}  // namespace

void add_segment_once(Segments& list, const std::string& prefix, buffer::SnapshotSegment entry) {
    std::error_code ec;
    // A segment listed a moment ago may have been deleted from disk since, so it is checked before
    // it can take the place of another copy.
    if (!fs::is_regular_file(entry.path(), ec)) return;
    // The same segment may be named with or without its run in front, so with the prefix "r1_" the
    // names "r1_5.ts" and "5.ts" count as one.
    auto compared = [&](std::string_view name) { return name.starts_with(prefix) ? name.substr(prefix.size()) : name; };
    for (const auto& s : list)
        if (compared(s.file) == compared(entry.file)) return;
    list.push_back(std::move(entry));
}

std::vector<ClipSpan> spans_on_clip(std::span<const std::pair<double, double>> found, std::int64_t origin,
                                    std::int64_t duration) {
    std::vector<ClipSpan> spans;
    for (const auto& [from, to] : found) {
        // Clamping cuts a span to the clip: with origin 1000000, one from 999000 to 1004000
        // becomes 0 to 4000. A span wholly outside has both ends clamped to the same value and is
        // dropped below.
        const std::int64_t a = clamp_ms(from - static_cast<double>(origin), duration);
        const std::int64_t b = clamp_ms(to - static_cast<double>(origin), duration);
        if (b > a) spans.emplace_back(a, b);
    }
    std::sort(spans.begin(), spans.end());
    std::vector<ClipSpan> merged;
    for (const auto& span : spans) {
        // Spans that merely touch are joined too, so the result is ascending with a gap between
        // neighbours.
        if (!merged.empty() && span.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, span.second);
        else
            merged.push_back(span);
    }
    return merged;
}

std::vector<std::int64_t> edges_on_clip(std::span<const double> found, std::int64_t origin,
                                        const std::optional<std::vector<double>>& pictures,
                                        std::span<const ClipSpan> spans) {
    std::vector<double> d;
    for (double e : found) d.push_back(e - static_cast<double>(origin));
    double h = std::nan("");
    const std::vector<double> none;
    const auto& p = pictures ? *pictures : none;
    const Snap mode = pictures ? snap_mode(d, p, h) : Snap::footage;
    std::vector<std::int64_t> edges;
    for (double v : d) {
        auto picture = snapped(v, mode, p, h);
        if (!picture) continue;
        // Puts the edge from 0.5 to just under 1.5 ms after its picture, never on or before it:
        // 33.4 gives 34, 33.6 gives 35 and 33 gives 34.
        const std::int64_t t = ceil_ms(*picture + 0.5);
        const bool inside =
            std::any_of(spans.begin(), spans.end(), [t](const ClipSpan& s) { return s.first <= t && t <= s.second; });
        // Two edges may snap to the same picture, and the second is then dropped, so the list is
        // strictly ascending. This needs `found` in ascending order.
        if (inside && (edges.empty() || t > edges.back())) edges.push_back(t);
    }
    return edges;
}

Result<std::optional<TickEdgesAdded>> build_share_tick_edges(const WriterParts& parts, const fs::path& clip,
                                                             const std::stop_token& stop) {
    auto read = read_clip_data_job(parts.state->data_dir, clip);
    if (!read) return fail(read.error().message);
    if (!*read) return std::nullopt;
    StoredClipData stored = std::move(**read);
    const Window window{sat_sub(stored.origin, kAroundClipMs),
                        sat_add(sat_add(stored.origin, stored.duration_ms), kAroundClipMs)};
    Segments list = candidate_segments(parts, stored.run, window);
    if (list.empty()) return fail("its footage is gone");
    // The search starts at the clip's first picture, not at its time 0. The clamp keeps an odd
    // "picture" value from moving the start outside the clip.
    const std::int64_t first = sat_add(stored.origin, std::clamp<std::int64_t>(stored.picture, 0, stored.duration_ms));
    const std::int64_t end = sat_add(stored.origin, stored.duration_ms);
    auto ffmpeg = parts.ffmpeg_path();
    if (!ffmpeg || !parts.ticks) return fail("FFmpeg isn't there");
    Search search(parts.ticks->clock);
    const auto snapshot = buffer::Snapshot::build(0, std::move(list));
    const auto finder = finder_for(parts, *ffmpeg, search.deadline, stop);
    for (const auto& [a, b] : stretches_of(snapshot.segments)) {
        // After giving up, the loop may run on, because search_stretch then leaves before its
        // first chunk.
        if (search.cut_short) break;
        search_stretch(finder, {snapshot, a, b}, first, end, search);
    }
    // What a cancelled search found is partial: nothing of it is written, and the next share looks again.
    if (stop.stop_requested()) return fail(kCancelled);
    tidy_edges(search.edges);
    // Short clips never reach three chunks, so a clip with two chunks, both vain, counts as well.
    // A single chunk that proved nothing is enough to prevent it, unless the search gave up.
    const bool searched_all_in_vain = search.gave_up || search.vain == search.chunks;
    // The note stops later shares from looking, so it is written only when chunks were searched
    // and time didn't run out.
    if (search.spans.empty() && !search.cut_short && search.chunks > 0 && searched_all_in_vain)
        return not_looked_for_again(parts, clip);
    const auto pictures = picture_times(parts, clip, stop);
    // A stop during the listing also leaves `pictures` empty. Without this second check, edges not
    // snapped to pictures would be stored for good.
    if (stop.stop_requested()) return fail(kCancelled);
    const auto spans = spans_on_clip(search.spans, stored.origin, stored.duration_ms);
    const auto edges = edges_on_clip(search.edges, stored.origin, pictures, spans);
    // Out of time, the footage may well show a counter the search never reached.
    if (spans.empty()) return fail(search.cut_short || search.deadline.passed() ? kOutOfTime : kNoCounter);
    // Too many are refused as a whole, not trimmed, since a shortened list would look like a
    // complete one.
    if (edges.size() > kMaxEdges || spans.size() > kMaxSpans)
        return fail(fmt::format("too many of them ({} edges in {} stretches)", edges.size(), spans.size()));
    stored.document["tickEdges"] = tick_edges_value(spans, edges);
    if (auto added = add_tick_edges_job(parts.state->data_dir, clip, stored); !added)
        return fail(added.error().message);
    return TickEdgesAdded{edges.size(), spans.size()};
}

}  // namespace tickreel::replaydata
