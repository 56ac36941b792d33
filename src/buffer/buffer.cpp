#include "buffer/buffer.h"

#include <algorithm>
#include <atomic>
#include <unordered_set>

#include "base/fsutil.h"
#include "base/named_thread.h"
#include "base/sat.h"
#include "base/text.h"
#include "buffer/files.h"
#include "buffer/segment_names.h"
#include "buffer/sync_file.h"
#include "platform/heap.h"
#include "platform/system_facts.h"

namespace tickreel::buffer {
namespace {

constexpr std::string_view kIndexFile = "index.jsonl";

// Run folders on disk that the index does not hold yet, in byte order of their names.
std::optional<std::vector<std::string>> list_new_runs(const fs::path& dir,
                                                      const std::unordered_set<std::string>& known) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> runs;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        std::error_code type_ec;
        if (it->symlink_status(type_ec).type() != fs::file_type::directory) continue;
        std::string name = it->path().filename().string();
        // The recorder names runs by digits only; anything else never yields an indexable segment.
        if (!is_run_name(name) || known.contains(name)) continue;
        runs.push_back(std::move(name));
    }
    std::sort(runs.begin(), runs.end());
    return runs;
}

// A line from disk names a path only when its run and file are names this program writes.
bool is_indexable(const Segment& s) {
    return is_run_name(s.run) && buffer::is_segment_name(s.file) && is_plausible_duration(s.dur);
}

template <class Segments>
bool any_named(const Segments& segments, std::string_view run, std::string_view file) {
    return std::any_of(segments.begin(), segments.end(),
                       [&](const Segment& s) { return s.file == file && s.run == run; });
}

// A strict order of segment names in which FFmpeg's numbering only goes up, past 999999 too.
bool named_after(std::string_view file, std::string_view other) {
    return file.size() != other.size() ? file.size() > other.size() : file > other;
}

// A live segment's seen time less its end: what its run's clock is learnt from.
std::optional<std::int64_t> learnt_offset(const Segment& segment) {
    if (!segment.seen) return std::nullopt;
    return sat_sub(*segment.seen, sat_add(segment.pdt, duration_ms(segment.dur)));
}

// Tells which lines a load takes without a second copy of every key: a run's lines come in the order
// FFmpeg wrote its files, so a file after the last one the load took of that run is new at once; any other
// is looked for among the segments.
class NewLines {
public:
    NewLines(const std::deque<Segment>& segments, const std::unordered_set<std::string>& held_runs)
        : segments_(segments), held_runs_(held_runs) {}

    bool is_new(const Segment& s) const {
        if (!held_runs_.contains(s.run)) {
            auto newest = newest_.find(s.run);
            if (newest == newest_.end() || named_after(s.file, newest->second)) return true;
        }
        return !any_named(segments_, s.run, s.file);
    }

    void taken(const Segment& s) { taken(s.run, s.file); }

    // `file` is the run's segment named last of those taken.
    void taken(const std::string& run, const std::string& file) {
        auto [newest, fresh] = newest_.try_emplace(run, file);
        if (!fresh && named_after(file, newest->second)) newest->second = file;
    }

private:
    const std::deque<Segment>& segments_;
    const std::unordered_set<std::string>& held_runs_;
    std::unordered_map<std::string, std::string> newest_;  // run -> its file named last, of those taken
};

// What a run folder holds for the index, read apart from the index itself: its sync correction and the
// lines of its index.jsonl that name a segment file that is there, each of the run's own segments once
// (a later line of the same segment is never taken, whatever came before it) with its size known.
struct RunRead {
    explicit RunRead(std::pmr::memory_resource* memory) : segments(memory) {}
    std::optional<std::int64_t> correction;
    std::pmr::vector<Segment> segments;
    // Lines naming another run's segment, which only the whole load can tell new or not.
    bool names_other_runs = false;
    std::optional<std::string> newest_file;   // of the run's own segments, the one named last
    std::optional<std::int64_t> least_offset;  // the run's smallest seen - end
};

// Takes the run's own lines in file order, each segment once: FFmpeg writes a run's files in name order,
// so a file named after the newest one taken is new at once and only the others are looked for.
class OwnLines {
public:
    explicit OwnLines(RunRead& out) : out_(out) {}

    bool is_new(const Segment& s) const {
        if (!out_.newest_file || named_after(s.file, *out_.newest_file)) return true;
        return std::none_of(out_.segments.begin(), out_.segments.end(),
                            [&](const Segment& taken) { return taken.file == s.file && taken.run == s.run; });
    }

    void taken(const Segment& s) {
        if (!out_.newest_file || named_after(s.file, *out_.newest_file)) out_.newest_file = s.file;
        if (auto offset = learnt_offset(s); offset && (!out_.least_offset || *offset < *out_.least_offset)) {
            out_.least_offset = offset;
        }
    }

private:
    RunRead& out_;
};

// Reads the run into `out`; `text` is room for its index to be read into.
void read_run(const fs::path& dir, const std::string& run, RegularFiles& files, std::pmr::string& text, RunRead& out) {
    const fs::path run_dir = dir / run;
    out.correction = read_sync_file(run_dir);
    if (!fsutil::read_file_into(run_dir / kIndexFile, text) || !text::valid_utf8(text)) return;
    out.segments.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    OwnLines own(out);
    for_each_line(text, [&](std::string_view line) {
        auto segment = read_segment_line(line);
        if (!segment || !is_indexable(*segment) || !files.contains(segment->run, segment->file)) return;
        if (segment->run != run) {
            out.names_other_runs = true;
        } else if (!own.is_new(*segment)) {
            return;
        } else {
            own.taken(*segment);
        }
        if (segment->bytes == 0) segment->bytes = regular_file_size(segment_path(dir, *segment)).value_or(0);
        out.segments.push_back(std::move(*segment));
    });
}

std::int64_t shift_of(const std::unordered_map<std::string, std::int64_t>& shifts, const std::string& run) {
    if (shifts.empty()) return 0;
    auto it = shifts.find(run);
    return it == shifts.end() ? 0 : it->second;
}

void widen(RunSpan& span, const Segment& s) {
    span.first = std::min(span.first, s.pdt);
    span.end = std::max(span.end, sat_add(s.pdt, duration_ms(s.dur)));
}

RunSpans::iterator widen_span(RunSpans& spans, const Segment& s) {
    auto [it, fresh] = spans.try_emplace(s.run, RunSpan{s.pdt, sat_add(s.pdt, duration_ms(s.dur))});
    if (!fresh) widen(it->second, s);
    return it;
}

// Runs are read and recorded in name order, so the index is in order already unless a run overlaps the next
// or the runs' shifts changed; a sort would only move every segment around.
void sort_by_order(BufferIndex& index) {
    const auto by_order = [&index](const Segment& a, const Segment& b) {
        return index.order_ms(a) < index.order_ms(b);
    };
    if (!std::is_sorted(index.segments.begin(), index.segments.end(), by_order)) {
        std::stable_sort(index.segments.begin(), index.segments.end(), by_order);
    }
}

// Takes a run whose reader found every segment new.
void take_own_run(BufferIndex& index, const std::string& run, RunRead& read, NewLines& lines) {
    if (read.least_offset) index.note_learnt_offset(run, *read.least_offset);
    if (read.newest_file) lines.taken(run, *read.newest_file);
    for (Segment& segment : read.segments) index.segments.push_back(std::move(segment));
}

// Large buffers hold many runs: their folders are read by several threads, each taking every n-th run.
constexpr unsigned kMaxRunReaders = 4;

// The runs' reads, each in the memory of the reader that made it, which lasts as long as they do.
struct RunReads {
    std::vector<std::unique_ptr<platform::FillArena>> memory;  // by reader
    std::vector<RunRead> runs;
};

// Room for what a reader makes of its runs: their index texts, about as much again for their segments,
// and their folders' listings.
std::size_t reader_room(const fs::path& dir, const std::vector<std::string>& runs, unsigned reader, unsigned readers) {
    std::uint64_t index_bytes = 0;
    for (std::size_t i = reader; i < runs.size(); i += readers) {
        index_bytes += regular_file_size(dir / runs[i] / kIndexFile).value_or(0);
    }
    return static_cast<std::size_t>(std::min<std::uint64_t>(index_bytes * 5 / 2, std::uint64_t{1} << 30));
}

RunReads read_runs(const fs::path& dir, const std::vector<std::string>& runs) {
    RunReads read;
    if (runs.empty()) return read;
    const unsigned readers =
        static_cast<unsigned>(std::min<std::size_t>({kMaxRunReaders, platform::usable_cores(), runs.size()}));
    for (unsigned reader = 0; reader < readers; ++reader) {
        read.memory.push_back(std::make_unique<platform::FillArena>(reader_room(dir, runs, reader, readers)));
    }
    read.runs.reserve(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) read.runs.emplace_back(read.memory[i % readers]->memory());
    auto share = [&](unsigned reader) {
        std::pmr::memory_resource* memory = read.memory[reader]->memory();
        RegularFiles files(dir, memory);
        std::pmr::string text(memory);
        for (std::size_t i = reader; i < runs.size(); i += readers) read_run(dir, runs[i], files, text, read.runs[i]);
    };
    std::vector<NamedThread> threads;
    for (unsigned reader = 1; reader < readers; ++reader) {
        auto thread = NamedThread::start("buffer-read", [&share, reader] { share(reader); });
        if (thread) {
            threads.push_back(std::move(*thread));
        } else {
            share(reader);
        }
    }
    share(0);
    for (auto& thread : threads) thread.join();
    return read;
}

}  // namespace

BufferIndex BufferIndex::open(fs::path buffer_dir, const Clock& clock) {
    BufferIndex index{.dir = std::move(buffer_dir), .clock = clock};
    index.load();
    return index;
}

void BufferIndex::load() {
    std::unordered_set<std::string> known;
    for (const Segment& s : segments) known.insert(s.run);
    if (current_run) known.insert(*current_run);
    auto runs = list_new_runs(dir, known);
    if (!runs) {
        if (!listing_failed_ms) listing_failed_ms = clock->wall_ms();
        return;
    }
    listing_failed_ms.reset();

    const std::size_t held = segments.size();
    NewLines lines(segments, known);
    // The folders are read apart; what each holds is taken in run order, as one reader would. A run whose
    // lines name only its own segments, and that no earlier run's line named, is new as its reader took it.
    RunReads read = read_runs(dir, *runs);
    std::unordered_set<std::string> named_from_elsewhere;
    for (std::size_t i = 0; i < runs->size(); ++i) {
        const std::string& run = (*runs)[i];
        RunRead& run_read = read.runs[i];
        if (run_read.correction) corrections[run] = *run_read.correction;
        if (!run_read.names_other_runs && !named_from_elsewhere.contains(run)) {
            take_own_run(*this, run, run_read, lines);
            continue;
        }
        for (Segment& segment : run_read.segments) {
            if (segment.run != run) named_from_elsewhere.insert(segment.run);
            if (!lines.is_new(segment)) continue;
            note_run_offset(segment);
            lines.taken(segment);
            segments.push_back(std::move(segment));
        }
    }
    if (segments.size() != held) version = new_version();
    place_runs();

    // Segments FFmpeg listed that never reached index.jsonl (the program stopped mid-run).
    for (const std::string& run : *runs) ingest_playlist(run, false);
}

void BufferIndex::set_current_run(std::optional<std::string> run) { current_run = std::move(run); }

void BufferIndex::save_run_correction(const std::string& run, std::int64_t correction_ms) {
    corrections[run] = correction_ms;
    version = new_version();
    if (!is_run_name(run)) return;
    // A failed write keeps the correction in memory for the rest of the program's life.
    (void)write_sync_file(dir / run, correction_ms);
}

void BufferIndex::note_first_picture(const std::string& run, std::int64_t picture_ms) {
    if (corrections.contains(run)) return;
    auto first = std::find_if(segments.begin(), segments.end(),
                              [&](const Segment& s) { return s.run == run && buffer::is_first_segment(s.file); });
    if (first != segments.end()) {
        save_run_correction(run, sat_sub(picture_ms, first->pdt));
    } else {
        first_pictures[run] = picture_ms;
    }
}

void BufferIndex::keep_learnt_corrections(const std::set<std::string>& runs) {
    for (const std::string& run : runs) {
        if (corrections.contains(run)) continue;
        if (auto it = learnt_offsets.find(run); it != learnt_offsets.end()) {
            save_run_correction(run, sat_sub(it->second, kLearntOffsetSlackMs));
        }
    }
}

void BufferIndex::note_run_offset(const Segment& segment) {
    if (auto offset = learnt_offset(segment)) note_learnt_offset(segment.run, *offset);
}

void BufferIndex::note_learnt_offset(const std::string& run, std::int64_t offset) {
    auto [it, inserted] = learnt_offsets.try_emplace(run, offset);
    if (!inserted && it->second <= offset) return;
    it->second = offset;
    version = new_version();
}

void BufferIndex::forget_linked_keys() {
    linked_keys.clear();
    linked_since.reset();
}

void BufferIndex::replace_segments(std::deque<Segment> kept) {
    segments = std::move(kept);
    place_runs();
    version = new_version();
}

void BufferIndex::forget_run_corrections(const std::string& run) {
    corrections.erase(run);
    learnt_offsets.erase(run);
    version = new_version();
}

bool BufferIndex::holds(std::string_view run, std::string_view file, std::int64_t pdt) const {
    const std::int64_t place = run_shifts.empty() ? pdt : sat_add(pdt, shift_of(run_shifts, std::string(run)));
    auto at = std::lower_bound(segments.begin(), segments.end(), place,
                               [this](const Segment& s, std::int64_t value) { return order_ms(s) < value; });
    for (; at != segments.end() && order_ms(*at) == place; ++at) {
        if (at->file == file && at->run == run) return true;
    }
    return any_named(segments, run, file);
}

void BufferIndex::hold_for(std::int64_t ms) { hold_until = sat_add(clock->steady_ms(), ms); }

bool BufferIndex::held() const { return hold_until && clock->steady_ms() < *hold_until; }

std::int64_t BufferIndex::order_ms(const Segment& segment) const {
    return sat_add(segment.pdt, shift_of(run_shifts, segment.run));
}

std::int64_t BufferIndex::segment_start_ms(const Segment& segment) const {
    std::int64_t c = 0;
    if (auto it = corrections.find(segment.run); it != corrections.end()) {
        c = it->second;
    } else if (auto learnt = learnt_offsets.find(segment.run); learnt != learnt_offsets.end()) {
        c = sat_sub(learnt->second, kLearntOffsetSlackMs);
    } else {
        return order_ms(segment);
    }
    return sat_add(order_ms(segment), std::clamp(c, kMinCorrectionMs, kMaxCorrectionMs));
}

std::optional<std::int64_t> BufferIndex::oldest_start_ms() const {
    if (segments.empty()) return std::nullopt;
    return segment_start_ms(segments.front());
}

std::optional<std::int64_t> BufferIndex::newest_end_ms() const {
    if (segments.empty()) return std::nullopt;
    const Segment& last = segments.back();
    return sat_add(segment_start_ms(last), duration_ms(last.dur));
}

double BufferIndex::total_secs() const {
    double sum = -0.0;
    for (const Segment& s : segments) sum += s.dur;
    return sum;
}

std::uint64_t BufferIndex::total_bytes() const {
    std::uint64_t sum = 0;
    for (const Segment& s : segments) sum = sat_add(sum, s.bytes);
    return sum;
}

std::vector<Segment> BufferIndex::snapshot_segments() const {
    std::vector<Segment> out;
    out.reserve(segments.size());
    for (const Segment& s : segments) {
        Segment copy = s;
        copy.pdt = segment_start_ms(s);
        out.push_back(std::move(copy));
    }
    return out;
}

std::vector<SnapshotSegment> BufferIndex::segments_between(std::int64_t from, std::int64_t to) const {
    const auto place = buffer_place(dir);
    std::vector<SnapshotSegment> out;
    out.reserve(segments.size());
    for (const Segment& s : segments) {
        std::int64_t start = segment_start_ms(s);
        std::int64_t end = sat_add(start, duration_ms(s.dur));
        if (start >= to || end <= from) continue;
        SnapshotSegment& corrected = out.emplace_back(s, place);
        corrected.pdt = start;
    }
    return out;
}

void BufferIndex::insert_ordered(Segment segment) {
    widen_span(run_spans, segment);
    auto shifts = buffer::run_shifts(run_spans);
    const bool moved = shifts != run_shifts;
    run_shifts = std::move(shifts);
    const std::int64_t place = order_ms(segment);
    auto after =
        std::find_if(segments.rbegin(), segments.rend(), [&](const Segment& s) { return order_ms(s) <= place; });
    segments.insert(after.base(), std::move(segment));
    if (moved) sort_by_order(*this);
    version = new_version();
}

void BufferIndex::place_runs() {
    run_spans.clear();
    auto last = run_spans.end();
    for (const Segment& s : segments) {
        // A run's segments mostly lie together: the run last widened is tried before a look-up.
        if (last != run_spans.end() && last->first == s.run) {
            widen(last->second, s);
        } else {
            last = widen_span(run_spans, s);
        }
    }
    auto shifts = buffer::run_shifts(run_spans);
    if (shifts != run_shifts) version = new_version();
    run_shifts = std::move(shifts);
    sort_by_order(*this);
}

std::uint64_t BufferIndex::new_version() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace {

constexpr std::string_view kMediaRoute = "/media/seg/";
constexpr std::string_view kThumbRoute = "/media/thumb/";

// What a segment without a place stands for: the buffer's run folders, relative.
const FootagePlace& place_of(const SnapshotSegment& segment) {
    static const FootagePlace unplaced{"", std::string(kMediaRoute), std::string(kThumbRoute), true};
    return segment.place ? *segment.place : unplaced;
}

// Under `head` (a folder or a route; "/" added unless it ends with one or is empty): the run's folder when
// files lie in run folders, then the file. Written in one piece: a whole buffer's snapshot asks thousands.
std::string under(std::string_view head, const Segment& segment, bool run_folders) {
    std::string text;
    text.reserve(head.size() + segment.run.size() + segment.file.size() + 2);
    text += head;
    if (!text.empty() && text.back() != '/') text += '/';
    if (run_folders) {
        text += segment.run;
        text += '/';
    }
    text += segment.file;
    return text;
}

}  // namespace

std::shared_ptr<const FootagePlace> buffer_place(const fs::path& buffer_dir) {
    return std::make_shared<const FootagePlace>(
        FootagePlace{buffer_dir.native(), std::string(kMediaRoute), std::string(kThumbRoute), true});
}

fs::path SnapshotSegment::path() const {
    const FootagePlace& place = place_of(*this);
    return under(place.folder, *this, place.run_folders);
}

std::string SnapshotSegment::url() const {
    const FootagePlace& place = place_of(*this);
    return under(place.media_route, *this, place.run_folders);
}

std::string SnapshotSegment::thumb() const {
    const FootagePlace& place = place_of(*this);
    return under(place.thumb_route, *this, place.run_folders);
}

fs::path segment_path(const fs::path& buffer_dir, const Segment& segment) {
    return under(buffer_dir.native(), segment, true);
}

}  // namespace tickreel::buffer
