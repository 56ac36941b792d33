// The rolling buffer's index: every footage segment of every run, with the clock corrections
// that put FFmpeg's programme date-times onto the program's own clock.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "buffer/run_order.h"
#include "buffer/segment.h"

namespace tickreel::buffer {

namespace fs = std::filesystem;

// Where a list of segments' files lie and the addresses they are served under: the buffer's run folders,
// or a saved replay's own folder.
struct FootagePlace {
    std::string folder;
    std::string media_route;  // ends with "/"
    std::string thumb_route;  // ends with "/"
    bool run_folders = true;  // each file lies in a folder named by its run, and its addresses name the run
};

// The buffer folder's place: files at <folder>/<run>/<file>, served as /media/seg/<run>/<file> and
// /media/thumb/<run>/<file>.
std::shared_ptr<const FootagePlace> buffer_place(const fs::path& buffer_dir);

// A segment as handed out for playing: pdt holds the corrected start (program clock). A snapshot of a
// whole buffer holds thousands, so the file's path and addresses are worked out when asked for from the
// run, the file and the place they share.
struct SnapshotSegment : Segment {
    std::shared_ptr<const FootagePlace> place;  // none: the buffer's place with an empty folder

    fs::path path() const;
    std::string url() const;    // its media address
    std::string thumb() const;  // its thumbnail address
};

using KeySet = std::unordered_set<SegmentKey, SegmentKeyHash>;

// Corrections are clamped to this window when a start is worked out, never when stored.
inline constexpr std::int64_t kMinCorrectionMs = -10'000;
inline constexpr std::int64_t kMaxCorrectionMs = 2'000;
// How long a hold (a timeline answer, POST /api/hold, a running export) keeps the buffer from being trimmed.
inline constexpr std::int64_t kHoldMs = 45'000;

// A learnt offset less this stands in for a run's missing measured correction.
inline constexpr std::int64_t kLearntOffsetSlackMs = 50;

// One per recordings folder. Every member function runs with the owner's lock held
// (see IndexCell), file work included.
struct BufferIndex {
    fs::path dir;                                                  // the buffer folder
    std::deque<Segment> segments;                                  // by order_ms ascending; equal in arrival order
    std::optional<std::string> current_run;                        // the run being recorded
    std::optional<std::int64_t> hold_until;                        // steady ms; the viewer holds the buffer before it
    KeySet linked_keys;                                            // upkeep's cache of hard-linked segment files
    std::optional<std::int64_t> linked_since;                      // steady ms at which linked_keys was started
    std::unordered_map<std::string, std::int64_t> corrections;     // run -> ms, from sync.json or stored
    std::unordered_map<std::string, std::int64_t> first_pictures;  // run -> program-clock ms
    std::unordered_map<std::string, std::int64_t> learnt_offsets;  // run -> smallest seen - end
    std::optional<std::int64_t> listing_failed_ms;                 // first failed listing of the buffer folder
    std::unordered_set<std::string> foreign_folders_named;         // non-run folders the upkeep has logged
    RunSpans run_spans;                                            // each run's span by its stamps
    std::unordered_map<std::string, std::int64_t> run_shifts;      // run -> ms it moves back (run_order.h)
    ClockRef clock;
    // Changes with every change to what segments_between answers, and is never the same for two indexes
    // that differ: one version stands for one list of segments, across a move's new index too.
    std::uint64_t version = new_version();

    // A new index on `buffer_dir`, loaded from disk.
    static BufferIndex open(fs::path buffer_dir, const Clock& clock);

    // Adds the runs on disk that the index does not hold yet.
    void load();
    // Reads the run's live.m3u8 and indexes what is new; returns how many segments it added.
    std::size_t ingest_playlist(std::string_view run, bool live);

    void set_current_run(std::optional<std::string> run);
    // Stores the run's correction and writes its sync.json (a failed write is ignored).
    void save_run_correction(const std::string& run, std::int64_t correction_ms);
    // FFmpeg's log reader learnt the program-clock time of the run's first picture.
    void note_first_picture(const std::string& run, std::int64_t picture_ms);
    // Writes the learnt estimate of each run without a measured correction to its sync.json.
    void keep_learnt_corrections(const std::set<std::string>& runs);
    void note_run_offset(const Segment& segment);
    // Keeps `offset` (seen - end) as the run's learnt offset when it is the smallest yet.
    void note_learnt_offset(const std::string& run, std::int64_t offset);

    // A saved replay's folder went: link counts changed, so the upkeep looks at them afresh.
    void forget_linked_keys();
    // The segments left after some went.
    void replace_segments(std::deque<Segment> kept);
    // The run's stored and learnt corrections, once its folder went.
    void forget_run_corrections(const std::string& run);

    // Keeps the buffer's limits counting three times over for `ms` from now; a new hold replaces the old.
    void hold_for(std::int64_t ms = kHoldMs);
    // Whether a hold is in force now.
    bool held() const;

    // Whether a segment of `run` named `file` is indexed; `pdt` is where it would most likely be.
    bool holds(std::string_view run, std::string_view file, std::int64_t pdt) const;

    // The segment's place in the queue: its stamp, moved back with its run when a run recorded after it
    // was stamped before it by a clock set back.
    std::int64_t order_ms(const Segment& segment) const;
    std::int64_t segment_start_ms(const Segment& segment) const;
    std::optional<std::int64_t> oldest_start_ms() const;
    std::optional<std::int64_t> newest_end_ms() const;
    double total_secs() const;
    std::uint64_t total_bytes() const;
    // Every segment in queue order with pdt replaced by its corrected start.
    std::vector<Segment> snapshot_segments() const;
    // Segments overlapping (from, to) on the program clock, strictly, in queue order.
    std::vector<SnapshotSegment> segments_between(std::int64_t from, std::int64_t to) const;

    // Inserts after the last segment whose order_ms is not greater, searching from the back.
    void insert_ordered(Segment segment);
    // Works out each run's span and shift afresh from the segments and puts them in order.
    void place_runs();

    // A version no index had before.
    static std::uint64_t new_version();
};

// The buffer index behind its own lock: made by the start-up code and handed to the recorder, the
// upkeep and the routes. A recordings move replaces the index inside it.
class IndexCell {
public:
    // An empty index on `clock`, until the load or a test puts one in.
    explicit IndexCell(const Clock& clock) : index_{.clock = clock} {}
    explicit IndexCell(BufferIndex index) : index_(std::move(index)) {}
    IndexCell(const IndexCell&) = delete;
    IndexCell& operator=(const IndexCell&) = delete;

    // Runs `work` on the index with the lock held and answers what it answers. `work` takes no other
    // subsystem's lock.
    template <class Work>
    decltype(auto) with(Work&& work) {
        std::lock_guard lock(mutex_);
        return std::forward<Work>(work)(index_);
    }

private:
    std::mutex mutex_;
    BufferIndex index_;
};

fs::path segment_path(const fs::path& buffer_dir, const Segment& segment);

}  // namespace tickreel::buffer
