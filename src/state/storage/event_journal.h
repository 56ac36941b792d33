// The game events kept in memory and in events.jsonl, one compact JSON object per line. Each event is
// held as its exact line, with its time and type in a compact index. Readers pick events by time and type:
// `read` hands over the lines, which the reader parses only where it looks; `events` parses each it picks.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "platform/heap.h"
#include "platform/unique_fd.h"
#include "state/storage/event_line.h"
#include "state/storage/removal_log.h"
#include "state/storage/time_range.h"
#include "state/core/helpers.h"

namespace tickreel::storage {

// The state event types: each event says what the player's prayers, gear, special attack or inventory are,
// so the newest one stands for every one before it.
inline constexpr std::array<std::string_view, 4> kLatestStateTypes{"prayers", "equipment", "spec", "inventory"};

// "instance" and the latest state types: of these the newest event before a stretch still counts in it, so
// thinning keeps it and a clip carries it in.
inline constexpr auto kStateTypes = [] {
    std::array<std::string_view, kLatestStateTypes.size() + 1> types{"instance"};
    std::copy(kLatestStateTypes.begin(), kLatestStateTypes.end(), types.begin() + 1);
    return types;
}();

// The event's "ts" when it is an object with an integer "ts" in the signed 64-bit range; else 0.
std::int64_t event_ts(const nlohmann::json& event);

// Compact JSON with keys in byte order, as each line of events.jsonl holds it.
std::string event_line(const nlohmann::json& event);

// events.jsonl opened for appending (created 0600 when missing; a link or anything but a regular file in
// its place is refused). A last line without its line feed (a crash mid-write) gets one first, so the next
// event starts a line of its own.
Result<platform::UniqueFd> open_append(const std::filesystem::path& path);

// What became of an event given to the journal.
enum class Appended {
    written,         // its line is in events.jsonl
    kept_in_memory,  // events.jsonl can't be written: it waits in memory and is written once the file can be
    dropped,         // not a JSON object
};

// Why events wait in memory for events.jsonl: the system's error number, and the sentence that says so.
struct WriteTrouble {
    int os_code = 0;
    std::string sentence;
};

// Told when writing events.jsonl starts failing (`failing` true, with the trouble's sentence) and when the
// events that waited have been written (false, with the same sentence). Called without the journal's lock.
using TroubleListener = std::function<void(const std::string& sentence, bool failing)>;

// One event as a reader sees it; the views die when the visit returns.
struct JournalEvent {
    std::int64_t ts = 0;
    std::string_view type;  // its "type" when that is a text, else empty
    std::string_view line;  // its line of events.jsonl, without the line feed
    nlohmann::json value() const;
};

// A text "source" that events came with, a type it came with, and the newest "ts" of the two together.
struct HeardSource {
    std::string source;
    std::string type;
    std::int64_t newest = 0;
};

class EventJournal;

// Event types by number: an event's type is kept as a small number into one list of names.
class TypeNames {
public:
    std::uint32_t id(std::string_view type);  // a new type is added
    std::optional<std::uint32_t> known(std::string_view type) const;
    std::string_view name(std::uint32_t id) const { return names_[id]; }
    std::size_t size() const { return names_.size(); }

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::vector<std::string> names_{""};
    std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> ids_{{"", 0}};
};

// The journal as its upkeep sees it while holding the lock: each event's time and type by position.
class JournalEntries {
public:
    std::size_t size() const;
    std::int64_t ts(std::size_t i) const;
    std::string_view type(std::size_t i) const;
    // Removes, keeping the order of the rest, the events `gone` picks by position, and counts them as
    // removals the file doesn't reflect yet (the first at `steady_now`). Answers how many went.
    std::uint64_t remove_if(const std::function<bool(std::size_t)>& gone, std::int64_t steady_now);
    std::uint64_t removed() const;                    // removals since the file was last rewritten
    std::optional<std::int64_t> dirty_since() const;  // steady ms of the first of them
    // Rewrites events.jsonl from the kept lines, then reopens it for appending. Success clears the
    // removals; failure logs "Can't write {path}: {error}" and keeps them for a later try.
    void write_jsonl();

private:
    friend class EventJournal;
    explicit JournalEntries(EventJournal& journal) : journal_(journal) {}
    EventJournal& journal_;
};

class EventJournal {
public:
    // A journal in memory only, without a file.
    EventJournal();
    // Opens events.jsonl for appending and indexes it line by line (a broken line is skipped and counted,
    // never a reason to lose the rest; events whose "ts" isn't positive are left out). A missing or
    // unreadable file reads as no events; one that can't be appended to is read into memory. The newest
    // event of each state type becomes its latest state.
    explicit EventJournal(std::filesystem::path path);
    EventJournal(const EventJournal&) = delete;
    EventJournal& operator=(const EventJournal&) = delete;

    // A non-object is dropped; a missing or non-integer "ts" becomes `now`; the event is kept and its line
    // written. A line that can't be written waits in memory, and so does every later one, in order, until
    // the waiting lines can be written (each append tries first, and so does write_waiting): the first
    // failure is logged once and the listener told.
    Appended append_event(nlohmann::json event, std::int64_t now);

    // Writes the lines that wait in memory to events.jsonl, if any wait and the file takes them now.
    // The upkeep calls it, and the quit before the program ends.
    void write_waiting();
    std::optional<WriteTrouble> write_trouble() const;  // none while nothing waits
    std::size_t waiting() const;                        // events whose lines wait in memory
    void set_trouble_listener(TroubleListener listener);

    // Calls `visit` for each event in `span` whose type is listed (any type when `types` is empty), in
    // journal order, all under one hold of the lock.
    void read(TimeRange span, std::span<const std::string_view> types,
              const std::function<void(const JournalEvent&)>& visit) const;
    // As `read` with any type, answering where the journal stood for it.
    JournalMark read_marked(TimeRange span, const std::function<void(const JournalEvent&)>& visit) const;
    // Calls `visit` for each event in `span` added after `since`, in journal order, and answers where the
    // journal stands now; none, with nothing visited, when a removal since then may have taken an event in
    // `span` or one added after `since`: the reader then reads it all again.
    std::optional<JournalMark> read_added(const JournalMark& since, TimeRange span,
                                          const std::function<void(const JournalEvent&)>& visit) const;
    // Copies of those events as values.
    std::vector<nlohmann::json> events(TimeRange span = TimeRange::all(),
                                       std::span<const std::string_view> types = {}) const;
    std::size_t size() const;
    std::optional<std::int64_t> newest_ts() const;  // the latest "ts" of any event kept
    std::size_t line_bytes() const;                 // of every kept line with its line feed
    // Counts every event kept or removed: a reader that finds the same count again sees the same events.
    std::uint64_t changes() const;
    bool file_open() const;
    std::uint64_t skipped_lines() const;  // broken lines passed over when the file was read at start
    // Each source and type of the events read back at start or appended since (those removed since too),
    // noted as the lines are read, so nothing reads them again for it.
    std::vector<HeardSource> sources_heard() const;

    // Runs `work` with the lock held throughout.
    void edit(const std::function<void(JournalEntries&)>& work);
    // Writes events.jsonl out when it lacks removals.
    void write_if_changed();

    // The newest event of each state type ("prayers", "equipment", "spec", "inventory").
    void note_latest_state(const nlohmann::json& event);
    std::optional<nlohmann::json> latest_state(std::string_view type) const;
    // Repeats each latest state event that is 240 s old or more, with "ts" = now, "repeat": true and no
    // "tick", so the journal always has every player state at most about 4 minutes before any moment.
    void repeat_stale_states(std::int64_t now);

private:
    friend class JournalEntries;
    // An event's line is read from events.jsonl when a reader looks at it. Only lines the file doesn't
    // hold as they are (printed again from another form, or not written) are kept in memory, in held_.
    struct Entry {
        std::int64_t ts = 0;
        std::uint64_t offset = 0;     // of the line in the file, or in held_
        std::uint32_t length = 0;     // without the line feed
        std::uint32_t type : 30 = 0;  // into types_
        std::uint32_t held : 1 = 0;
        std::uint32_t waiting : 1 = 0;  // its line is held because the file couldn't take it
    };
    // A start reads back every event into one of these at once.
    using Entries = std::vector<Entry, platform::LargeArrayAllocator<Entry>>;
    // A change in whether lines wait, for the listener once the lock is released.
    struct TroubleChange {
        std::string sentence;
        bool failing = false;
    };
    // A source with a type by number, and the newest "ts" of the two together.
    struct SourceSeen {
        std::string source;
        std::uint32_t type = 0;
        std::int64_t newest = 0;
    };
    // Where the newest event of a type is, and its time.
    struct NewestAt {
        std::int64_t ts = 0;
        std::size_t at = 0;
    };
    // Of each of kLatestStateTypes, by place in entries_.
    using NewestStates = std::array<std::optional<NewestAt>, kLatestStateTypes.size()>;
    class LineReader;
    struct ReadBack;

    void read_file();
    void read_held_file();
    void take_read_back(ReadBack& part, std::size_t count, NewestStates& newest);
    static void note_newest_states(const ReadBack& part, std::size_t base, NewestStates& newest);
    void keep_held_line(std::string_view line, const LineFacts& facts);
    void index_line(std::uint64_t offset, std::size_t length, bool held, const LineFacts& facts);
    void note_read_states(const NewestStates& newest);
    void drop_bytes(const Entry& entry);
    void tell_unreadable() const;
    // Visits the entries from `first` on that are in `span` and of a wanted type (any when none is wanted).
    void visit_locked(std::size_t first, TimeRange span, std::span<const std::uint32_t> wanted,
                      const std::function<void(const JournalEvent&)>& visit) const;
    JournalMark mark_locked() const { return {added_, removals_.total()}; }
    void compact_held();
    void write_jsonl_locked();
    Appended append_locked(nlohmann::json event, std::int64_t now);
    // Appends the line with its line feed (opening the file first when it isn't open): where it starts in
    // the file, or none when it couldn't be written, which is then noted.
    std::optional<std::uint64_t> write_line_locked(std::string_view line);
    void write_waiting_locked();
    void note_failure_locked(int os_code, const std::string& system);
    void settle_trouble_locked();
    void repeat_stale_locked(std::int64_t now);
    // Tells the listener of a change in whether lines wait; takes the lock itself.
    void tell_untold();
    bool note_latest_locked(std::string_view type, const nlohmann::json& event);

    mutable std::mutex lock_;
    platform::UniqueFd file_;     // events.jsonl open for appending; invalid when it couldn't be opened
    std::uint64_t file_end_ = 0;  // where the next appended line starts
    std::filesystem::path path_;
    std::string held_;  // lines kept in memory, each followed by its line feed, with gaps left by removals
    std::uint64_t held_gap_bytes_ = 0;
    std::uint64_t line_bytes_ = 0;     // of every kept line with its line feed
    mutable std::string read_buffer_;  // the file's bytes a reader looks at, reused while the lock is held
    mutable bool told_unreadable_ = false;
    Entries entries_;  // every event still kept, in append order
    TypeNames types_;
    std::optional<std::int64_t> dirty_since_;  // steady ms of the first removal the file doesn't reflect yet
    std::uint64_t removed_ = 0;                // removals since the file was last rewritten
    std::uint64_t skipped_lines_ = 0;
    std::uint64_t changes_ = 0;
    std::uint64_t added_ = 0;  // events ever added, read back at start or appended
    RemovalLog removals_;
    std::map<std::string, nlohmann::json, std::less<>> latest_states_;
    std::vector<SourceSeen> sources_;
    std::size_t waiting_ = 0;               // entries whose line waits for the file
    std::optional<WriteTrouble> trouble_;   // why they wait
    std::optional<TroubleChange> untold_;   // a change the listener hasn't heard yet
    TroubleListener listener_;
};

}  // namespace tickreel::storage
