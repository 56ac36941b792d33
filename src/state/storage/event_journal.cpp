#include "state/storage/event_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "base/sat.h"
#include "base/system_text.h"
#include "base/named_thread.h"
#include "base/write_all.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/file_details.h"
#include "platform/system_facts.h"
#include "state/core/log.h"

namespace tickreel::storage {

namespace {

constexpr std::int64_t kRepeatAgeMs = 240'000;

bool has_integer_ts(const nlohmann::json& event) {
    auto it = event.find("ts");
    if (it == event.end() || !it->is_number_integer()) return false;
    return !it->is_number_unsigned() ||
           it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

bool is_latest_state_type(std::string_view type) {
    return std::find(kLatestStateTypes.begin(), kLatestStateTypes.end(), type) != kLatestStateTypes.end();
}

std::uint64_t file_size(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Appends to `out` up to `length` bytes read from `offset`; fewer at the end of the file, none on an error.
void append_read(int fd, std::uint64_t offset, std::size_t length, std::string& out) {
    const std::size_t have = out.size();
    out.resize_and_overwrite(have + length, [&](char* data, std::size_t size) {
        return have + platform::read_at(fd, offset, {data + have, size - have}).value_or(0);
    });
}

// The file is read back, and looked at by readers, a piece at a time.
constexpr std::size_t kReadBackPiece = std::size_t{64} << 10;
constexpr std::size_t kLookPiece = std::size_t{64} << 10;
// Most lines are longer: a stretch's list of events is first made for lines of this length.
constexpr std::uint64_t kShortLine = 64;

// A crash in the middle of an append leaves a line without its line feed; the next event must not
// be glued to it.
void end_last_line(int fd) {
    const std::uint64_t size = file_size(fd);
    if (size == 0) return;
    char last = '\n';
    if (::pread(fd, &last, 1, static_cast<off_t>(size - 1)) == 1 && last != '\n') (void)write_all(fd, "\n");
}

// events.jsonl opened for appending, or none.
platform::UniqueFd open_or_none(const std::filesystem::path& path) {
    auto opened = open_append(path);
    return opened ? std::move(*opened) : platform::UniqueFd();
}

std::string trouble_sentence(const std::filesystem::path& path, std::string_view system) {
    return fmt::format("Game events can't be written to {} ({}): they are kept in memory and written once the "
                       "drive takes writes again",
                       path.string(), system);
}

void log_waited_written(const std::filesystem::path& path, std::size_t count) {
    state::write_log_line(
        fmt::format("Wrote {} game event{} to {} that waited in memory", count, count == 1 ? "" : "s", path.string()));
}

LineFacts facts_of(const nlohmann::json& event) {
    LineFacts facts{event_ts(event), {}, {}};
    auto type = event.find("type");
    if (type != event.end() && type->is_string()) facts.type = type->get<std::string>();
    auto source = event.find("source");
    if (source != event.end() && source->is_string()) facts.source = source->get<std::string>();
    return facts;
}

// Each number is its own place: a list renumbered so keeps its numbers.
bool numbered_in_order(const std::vector<std::uint32_t>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] != i) return false;
    }
    return true;
}

// Most events share a few sources and types, and the newest pairs are the likeliest.
template <typename Seen>
void note_source(std::vector<Seen>& seen, const std::string& source, std::uint32_t type, std::int64_t ts) {
    auto it = seen.rbegin();
    while (it != seen.rend() && !(it->type == type && it->source == source)) ++it;
    if (it == seen.rend()) {
        seen.push_back({source, type, ts});
        return;
    }
    it->newest = std::max(it->newest, ts);
}

}  // namespace

std::int64_t event_ts(const nlohmann::json& event) {
    if (!event.is_object() || !has_integer_ts(event)) return 0;
    return event.at("ts").get<std::int64_t>();
}

std::string event_line(const nlohmann::json& event) { return json::dump(event, json::Layout::compact); }

Result<platform::UniqueFd> open_append(const std::filesystem::path& path) {
    auto opened = fsutil::open_owned(path, O_RDWR | O_CREAT | O_APPEND, fsutil::kPrivateFile);
    if (!opened) return fail(opened.error());
    platform::UniqueFd fd(*opened);
    end_last_line(fd.get());
    return fd;
}

nlohmann::json JournalEvent::value() const {
    auto parsed = json::parse(line, {.duplicates = json::Duplicates::keep_last});
    return parsed ? std::move(*parsed) : nlohmann::json();
}

// ---- Types by number

std::uint32_t TypeNames::id(std::string_view type) {
    if (auto known_id = known(type)) return *known_id;
    const auto id = static_cast<std::uint32_t>(names_.size());
    names_.emplace_back(type);
    ids_.emplace(std::string(type), id);
    return id;
}

std::optional<std::uint32_t> TypeNames::known(std::string_view type) const {
    // A journal mostly holds a few dozen types: comparing names then costs less than hashing one.
    constexpr std::size_t kFew = 32;
    if (names_.size() <= kFew) {
        for (std::uint32_t i = 0; i < names_.size(); ++i) {
            if (names_[i] == type) return i;
        }
        return std::nullopt;
    }
    auto it = ids_.find(type);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
}

// ---- The locked view

std::size_t JournalEntries::size() const { return journal_.entries_.size(); }
std::int64_t JournalEntries::ts(std::size_t i) const { return journal_.entries_[i].ts; }
std::string_view JournalEntries::type(std::size_t i) const { return journal_.types_.name(journal_.entries_[i].type); }
std::uint64_t JournalEntries::removed() const { return journal_.removed_; }
std::optional<std::int64_t> JournalEntries::dirty_since() const { return journal_.dirty_since_; }
void JournalEntries::write_jsonl() { journal_.write_jsonl_locked(); }

std::uint64_t JournalEntries::remove_if(const std::function<bool(std::size_t)>& gone, std::int64_t steady_now) {
    auto& entries = journal_.entries_;
    std::size_t kept = 0;
    std::int64_t newest_ts = std::numeric_limits<std::int64_t>::min();
    std::size_t last_gone = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (gone(i)) {
            journal_.drop_bytes(entries[i]);
            newest_ts = std::max(newest_ts, entries[i].ts);
            last_gone = i;
        } else {
            entries[kept++] = entries[i];
        }
    }
    const std::uint64_t count = entries.size() - kept;
    if (count == 0) return 0;
    // Each of the events after the last one removed was added later than it.
    journal_.removals_.note(count, newest_ts, journal_.added_ - (entries.size() - 1 - last_gone));
    entries.resize(kept);
    journal_.changes_ += count;
    journal_.removed_ += count;
    if (!journal_.dirty_since_) journal_.dirty_since_ = steady_now;
    if (journal_.held_gap_bytes_ > journal_.held_.size() / 2) journal_.compact_held();
    return count;
}

// ---- Reading lines back

// Hands out kept lines: those in memory where they are, the file's through the journal's read buffer,
// which holds a piece of the file at a time. Used with the journal's lock held.
class EventJournal::LineReader {
public:
    explicit LineReader(const EventJournal& journal) : journal_(journal), buffer_(journal.read_buffer_) {}
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader() {
        // A line longer than a piece grew the buffer: it isn't kept that large.
        if (buffer_.capacity() > kLookPiece) std::string().swap(buffer_);
    }

    // None when the file no longer holds the line where it was written (something else changed it).
    std::optional<std::string_view> line(const Entry& entry) {
        if (entry.held) return std::string_view(journal_.held_).substr(entry.offset, entry.length);
        const std::uint64_t end = entry.offset + entry.length + 1;  // with its line feed
        if (!filled_ || entry.offset < start_ || end > start_ + buffer_.size()) {
            buffer_.clear();
            append_read(journal_.file_.get(), entry.offset, std::max<std::size_t>(kLookPiece, entry.length + 1),
                        buffer_);
            start_ = entry.offset;
            filled_ = true;
        }
        const std::string_view line = std::string_view(buffer_).substr(entry.offset - start_);
        if (line.size() <= entry.length || line[entry.length] != '\n' || line.front() != '{') return std::nullopt;
        return line.substr(0, entry.length);
    }

private:
    const EventJournal& journal_;
    std::string& buffer_;
    std::uint64_t start_ = 0;  // the file offset of the buffer's first byte
    bool filled_ = false;
};

// ---- The journal

EventJournal::EventJournal() = default;

EventJournal::EventJournal(std::filesystem::path path) : path_(std::move(path)) { read_file(); }

// ---- Reading the file back

// One stretch of events.jsonl read back, on a thread of its own when the file is large: its events in
// file order, with type numbers of its own. Each reader writes to its stretch's record at every line and
// the records lie side by side, so each starts a cache line pair of its own: no two readers share one.
struct alignas(128) EventJournal::ReadBack {
    std::uint64_t from = 0;  // where its first line starts
    std::uint64_t to = 0;    // lines starting here or later are the next stretch's
    bool in_memory = false;  // its lines as they stand are held in memory, not in the file
    Entries entries;
    std::vector<std::size_t> printed_again;  // entries whose offset is into `printed`, not the file
    std::string printed;                     // lines kept as the writer prints them, each with its line feed
    TypeNames types;
    std::vector<SourceSeen> sources;  // by the stretch's type numbers
    std::vector<std::optional<NewestAt>> newest;  // by the stretch's type numbers, at a place in `entries`
    std::uint64_t line_bytes = 0;     // of its events' lines with their line feeds
    std::uint64_t skipped = 0;
    LineFacts facts;  // of the line being read, its room used again for the next

    // Reads the stretch from the file a piece at a time. Fresh memory is dear (each page is a fault), so
    // the piece and the list of events are made about as large as they will need to be (a list made
    // larger beforehand stays so).
    void read(int fd) {
        entries.reserve((to - from) / kShortLine);
        std::string piece;
        piece.reserve(kReadBackPiece);
        std::uint64_t piece_start = from;  // the file offset of piece's first byte
        while (piece_start < to) {
            const std::size_t had = piece.size();
            append_read(fd, piece_start + had, kReadBackPiece - std::min(had, kReadBackPiece / 2), piece);
            if (piece.size() == had) break;
            const std::size_t used = scan(piece, piece_start);
            piece.erase(0, used);
            piece_start += used;
        }
    }

    // Indexes the whole lines of `text`, which starts at `base`, that start before `to`; answers the
    // bytes used.
    std::size_t scan(std::string_view text, std::uint64_t base) {
        std::size_t at = 0;
        for (std::size_t end; base + at < to && (end = text.find('\n', at)) != std::string_view::npos; at = end + 1) {
            add(base + at, text.substr(at, end - at));
        }
        return at;
    }

    // A line in the writer's own form stays where it is. Any other is read in full and kept as the writer
    // prints it; a blank or broken line is passed over.
    void add(std::uint64_t offset, std::string_view line) {
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
        if (read_canonical_line(line, facts)) {
            if (facts.ts > 0) add_entry(offset, line.size(), in_memory, facts);
        } else if (auto value = json::parse(line, {.duplicates = json::Duplicates::keep_last});
                   value && value->is_object()) {
            if (auto printed_facts = facts_of(*value); printed_facts.ts > 0) {
                const std::string text = event_line(*value);
                printed_again.push_back(entries.size());
                add_entry(printed.size(), text.size(), true, printed_facts);
                printed += text;
                printed += '\n';
            }
        } else {
            ++skipped;
        }
    }

    void add_entry(std::uint64_t offset, std::size_t length, bool held, const LineFacts& line_facts) {
        const std::uint32_t type = types.id(line_facts.type);
        if (line_facts.source) note_source(sources, *line_facts.source, type, line_facts.ts);
        if (type >= newest.size()) newest.resize(type + 1);
        // Of events with the same time, the later one is the newer.
        if (auto& seen = newest[type]; !seen || seen->ts <= line_facts.ts) seen = NewestAt{line_facts.ts, entries.size()};
        line_bytes += length + 1;
        // Made whole first, then copied: built in place, its packed bits are read before they are written,
        // and a fresh page first read maps the zero page, which the write then faults out again with a flush
        // of every processor's address tables.
        const Entry made{line_facts.ts, offset, static_cast<std::uint32_t>(length), type, held ? 1u : 0u};
        entries.push_back(made);
    }
};

namespace {

// Large files are read back by several threads, each from a line start near its share of the bytes.
constexpr std::uint64_t kBytesPerReadBackThread = std::uint64_t{1} << 20;
constexpr unsigned kMaxReadBackThreads = 4;

std::vector<std::uint64_t> read_back_starts(int fd, std::uint64_t size) {
    const unsigned parts = static_cast<unsigned>(std::clamp<std::uint64_t>(
        size / kBytesPerReadBackThread, 1, std::min(kMaxReadBackThreads, platform::usable_cores())));
    std::vector<std::uint64_t> starts{0};
    std::string look;
    for (unsigned i = 1; i < parts; ++i) {
        // The first line that starts after the share's boundary.
        for (std::uint64_t at = size / parts * i - 1; at < size; at += look.size()) {
            look.clear();
            append_read(fd, at, kLookPiece, look);
            if (look.empty()) break;
            if (auto nl = look.find('\n'); nl != std::string::npos) {
                if (at + nl + 1 > starts.back() && at + nl + 1 < size) starts.push_back(at + nl + 1);
                break;
            }
        }
    }
    starts.push_back(size);
    return starts;
}

}  // namespace

// The file's lines are indexed where they stand and stay in the file.
void EventJournal::read_file() {
    file_ = open_or_none(path_);
    if (!file_) {
        read_held_file();
        return;
    }
    file_end_ = file_size(file_.get());
    const auto starts = read_back_starts(file_.get(), file_end_);
    std::vector<ReadBack> parts(starts.size() - 1);
    // The first stretch's list becomes the journal's, so it is made for the whole file: the room the
    // others' events don't take is never touched and costs nothing.
    if (!parts.empty()) parts[0].entries.reserve(file_end_ / kShortLine);
    std::vector<NamedThread> threads;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        parts[i].from = starts[i];
        parts[i].to = starts[i + 1];
        if (i == 0) continue;
        auto thread = NamedThread::start("events-read", [part = &parts[i], fd = file_.get()] { part->read(fd); });
        if (thread) {
            threads.push_back(std::move(*thread));
        } else {
            parts[i].read(file_.get());
        }
    }
    if (!parts.empty()) parts[0].read(file_.get());
    for (auto& thread : threads) thread.join();
    std::size_t count = 0;
    for (const auto& part : parts) count += part.entries.size();
    NewestStates newest;
    for (auto& part : parts) take_read_back(part, count, newest);
    note_read_states(newest);
}

// Without a file to append to, the lines are read into memory, as events appended from now on will be.
void EventJournal::read_held_file() {
    auto text = fsutil::read_file(path_, std::size_t{1} << 30);
    if (!text) return;
    held_ = std::move(*text);
    if (!held_.empty() && held_.back() != '\n') held_ += '\n';
    ReadBack part;
    part.to = held_.size();
    part.in_memory = true;
    part.scan(held_, 0);
    NewestStates newest;
    take_read_back(part, part.entries.size(), newest);
    held_gap_bytes_ = held_.size() - line_bytes_;
    note_read_states(newest);
}

// Takes over a stretch's events, after those of the stretches before it; `count`: of every stretch's
// events. Notes in `newest` the newest event of each state type so far.
void EventJournal::take_read_back(ReadBack& part, std::size_t count, NewestStates& newest) {
    const std::uint64_t printed_at = held_.size();
    for (const std::size_t i : part.printed_again) part.entries[i].offset += printed_at;
    held_ += part.printed;
    const std::size_t base = entries_.size();
    note_newest_states(part, base, newest);
    std::vector<std::uint32_t> ids(part.types.size());
    for (std::uint32_t i = 0; i < ids.size(); ++i) ids[i] = types_.id(part.types.name(i));
    for (const auto& seen : part.sources) note_source(sources_, seen.source, ids[seen.type], seen.newest);
    const bool same_numbers = numbered_in_order(ids);
    if (entries_.empty() && same_numbers) {
        // Its type numbers are already the journal's: its list becomes the journal's as it is.
        entries_ = std::move(part.entries);
    } else {
        // Copied whole into fresh pages, then renumbered where they now are.
        entries_.reserve(count);
        entries_.insert(entries_.end(), part.entries.begin(), part.entries.end());
        if (!same_numbers) {
            for (auto entry = entries_.begin() + static_cast<std::ptrdiff_t>(base); entry != entries_.end(); ++entry) {
                entry->type = ids[entry->type];
            }
        }
    }
    line_bytes_ += part.line_bytes;
    changes_ += entries_.size() - base;
    added_ += entries_.size() - base;
    skipped_lines_ += part.skipped;
}

// A stretch's newest event of each state type, by position in the journal, where it is no older than the
// newest of the stretches before.
void EventJournal::note_newest_states(const ReadBack& part, std::size_t base, NewestStates& newest) {
    for (std::size_t i = 0; i < kLatestStateTypes.size(); ++i) {
        const auto id = part.types.known(kLatestStateTypes[i]);
        if (!id || *id >= part.newest.size() || !part.newest[*id]) continue;
        const NewestAt& found = *part.newest[*id];
        if (!newest[i] || newest[i]->ts <= found.ts) newest[i] = NewestAt{found.ts, base + found.at};
    }
}

// The newest event of each state type read back becomes its latest state.
void EventJournal::note_read_states(const NewestStates& newest) {
    LineReader reader(*this);
    for (std::size_t i = 0; i < newest.size(); ++i) {
        if (!newest[i]) continue;
        auto line = reader.line(entries_[newest[i]->at]);
        if (!line) continue;
        if (auto value = json::parse(*line, {.duplicates = json::Duplicates::keep_last})) {
            note_latest_locked(kLatestStateTypes[i], *value);
        }
    }
}

void EventJournal::keep_held_line(std::string_view line, const LineFacts& facts) {
    const std::size_t offset = held_.size();
    held_ += line;
    held_ += '\n';
    index_line(offset, line.size(), true, facts);
}

void EventJournal::index_line(std::uint64_t offset, std::size_t length, bool held, const LineFacts& facts) {
    const std::uint32_t type = types_.id(facts.type);
    if (facts.source) note_source(sources_, *facts.source, type, facts.ts);
    entries_.push_back({facts.ts, offset, static_cast<std::uint32_t>(length), type, held ? 1u : 0u});
    line_bytes_ += length + 1;
    ++changes_;
    ++added_;
}

void EventJournal::drop_bytes(const Entry& entry) {
    line_bytes_ -= entry.length + 1u;
    if (entry.waiting) --waiting_;
    if (entry.held) held_gap_bytes_ += entry.length + 1u;
}

void EventJournal::compact_held() {
    std::string held;
    held.reserve(held_.size() - held_gap_bytes_);
    for (auto& entry : entries_) {
        if (!entry.held) continue;
        const std::uint64_t offset = held.size();
        held.append(held_, entry.offset, entry.length);
        held += '\n';
        entry.offset = offset;
    }
    held_ = std::move(held);
    held_gap_bytes_ = 0;
}

Appended EventJournal::append_event(nlohmann::json event, std::int64_t now) {
    Appended appended = Appended::dropped;
    {
        std::lock_guard lock(lock_);
        appended = append_locked(std::move(event), now);
    }
    tell_untold();
    return appended;
}

Appended EventJournal::append_locked(nlohmann::json event, std::int64_t now) {
    if (!event.is_object()) return Appended::dropped;
    if (!has_integer_ts(event)) event["ts"] = now;
    const LineFacts facts = facts_of(event);
    const std::string line = event_line(event);
    if (path_.empty()) {
        // A journal made without a file holds its events in memory: that is where they belong.
        keep_held_line(line, facts);
        return Appended::written;
    }
    // A line written after one that waits would stand before it in the file.
    write_waiting_locked();
    if (waiting_ == 0) {
        if (auto at = write_line_locked(line)) {
            index_line(*at, line.size(), false, facts);
            return Appended::written;
        }
    }
    keep_held_line(line, facts);
    entries_.back().waiting = 1;
    ++waiting_;
    return Appended::kept_in_memory;
}

std::optional<std::uint64_t> EventJournal::write_line_locked(std::string_view line) {
    if (!file_) {
        auto opened = open_append(path_);
        if (!opened) {
            note_failure_locked(os_code_of(opened.error()), system_text(opened.error()));
            return std::nullopt;
        }
        file_ = std::move(*opened);
        file_end_ = file_size(file_.get());
    }
    std::string text(line);
    text += '\n';
    if (const int err = write_all(file_.get(), text); err != 0) {
        // The part of the line that was written goes again (cutting a file needs no room), so the line
        // can be written whole later; where that fails, a line feed keeps the next line apart.
        if (::ftruncate(file_.get(), static_cast<off_t>(file_end_)) != 0) end_last_line(file_.get());
        file_end_ = file_size(file_.get());
        note_failure_locked(err, os_error_text(err));
        return std::nullopt;
    }
    const std::uint64_t at = file_end_;
    file_end_ += text.size();
    return at;
}

void EventJournal::note_failure_locked(int os_code, const std::string& system) {
    if (trouble_) return;
    trouble_ = WriteTrouble{os_code, trouble_sentence(path_, system)};
    untold_ = TroubleChange{trouble_->sentence, true};
    state::write_log_line(
        fmt::format("Can't write {}: {}; game events wait in memory until it can be written", path_.string(), system));
}

// The waiting lines go to the file in their order, and are read from the file from then on. They are the
// newest entries: every event appended while one waits waits too, and removals keep the order.
void EventJournal::write_waiting_locked() {
    const std::size_t had = waiting_;
    for (std::size_t i = entries_.size() - waiting_; i < entries_.size(); ++i) {
        Entry& entry = entries_[i];
        auto at = write_line_locked(std::string_view(held_).substr(entry.offset, entry.length));
        if (!at) return;
        held_gap_bytes_ += entry.length + 1u;
        entry.offset = *at;
        entry.held = 0;
        entry.waiting = 0;
        --waiting_;
    }
    if (had > 0) log_waited_written(path_, had);
    if (held_gap_bytes_ > held_.size() / 2) compact_held();
    settle_trouble_locked();
}

// Nothing waits any more: the trouble is over.
void EventJournal::settle_trouble_locked() {
    if (trouble_) untold_ = TroubleChange{std::exchange(trouble_, std::nullopt)->sentence, false};
}

void EventJournal::write_waiting() {
    {
        std::lock_guard lock(lock_);
        write_waiting_locked();
    }
    tell_untold();
}

std::optional<WriteTrouble> EventJournal::write_trouble() const {
    std::lock_guard lock(lock_);
    return trouble_;
}

std::size_t EventJournal::waiting() const {
    std::lock_guard lock(lock_);
    return waiting_;
}

void EventJournal::set_trouble_listener(TroubleListener listener) {
    std::lock_guard lock(lock_);
    listener_ = std::move(listener);
}

void EventJournal::tell_untold() {
    std::optional<TroubleChange> change;
    TroubleListener listener;
    {
        std::lock_guard lock(lock_);
        change = std::exchange(untold_, std::nullopt);
        listener = listener_;
    }
    if (change && listener) listener(change->sentence, change->failing);
}

void EventJournal::read(TimeRange span, std::span<const std::string_view> types,
                        const std::function<void(const JournalEvent&)>& visit) const {
    std::lock_guard lock(lock_);
    std::vector<std::uint32_t> wanted;
    for (auto type : types) {
        if (auto id = types_.known(type)) wanted.push_back(*id);
    }
    if (!types.empty() && wanted.empty()) return;
    visit_locked(0, span, wanted, visit);
}

JournalMark EventJournal::read_marked(TimeRange span, const std::function<void(const JournalEvent&)>& visit) const {
    std::lock_guard lock(lock_);
    visit_locked(0, span, {}, visit);
    return mark_locked();
}

std::optional<JournalMark> EventJournal::read_added(const JournalMark& since, TimeRange span,
                                                    const std::function<void(const JournalEvent&)>& visit) const {
    std::lock_guard lock(lock_);
    if (since.added > added_ || !removals_.only_old_since(since, span.start)) return std::nullopt;
    // Nothing added since was removed, so those events are the newest entries.
    const std::uint64_t added = added_ - since.added;
    if (added > entries_.size()) return std::nullopt;
    visit_locked(entries_.size() - added, span, {}, visit);
    return mark_locked();
}

void EventJournal::visit_locked(std::size_t first, TimeRange span, std::span<const std::uint32_t> wanted,
                                const std::function<void(const JournalEvent&)>& visit) const {
    LineReader reader(*this);
    for (std::size_t i = first; i < entries_.size(); ++i) {
        const Entry& entry = entries_[i];
        if (!span.holds(entry.ts)) continue;
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), entry.type) == wanted.end()) continue;
        if (auto line = reader.line(entry)) {
            visit(JournalEvent{entry.ts, types_.name(entry.type), *line});
        } else {
            tell_unreadable();
        }
    }
}

void EventJournal::tell_unreadable() const {
    if (told_unreadable_) return;
    told_unreadable_ = true;
    state::write_log_line(
        fmt::format("Can't read events back from {}: something else changed the file", path_.string()));
}

std::vector<nlohmann::json> EventJournal::events(TimeRange span, std::span<const std::string_view> types) const {
    std::vector<nlohmann::json> out;
    read(span, types, [&](const JournalEvent& event) { out.push_back(event.value()); });
    return out;
}

std::size_t EventJournal::size() const {
    std::lock_guard lock(lock_);
    return entries_.size();
}

std::optional<std::int64_t> EventJournal::newest_ts() const {
    std::lock_guard lock(lock_);
    if (entries_.empty()) return std::nullopt;
    return std::max_element(entries_.begin(), entries_.end(),
                            [](const Entry& a, const Entry& b) { return a.ts < b.ts; })
        ->ts;
}

std::size_t EventJournal::line_bytes() const {
    std::lock_guard lock(lock_);
    return line_bytes_;
}

std::uint64_t EventJournal::changes() const {
    std::lock_guard lock(lock_);
    return changes_;
}

bool EventJournal::file_open() const {
    std::lock_guard lock(lock_);
    return static_cast<bool>(file_);
}

std::uint64_t EventJournal::skipped_lines() const {
    std::lock_guard lock(lock_);
    return skipped_lines_;
}

std::vector<HeardSource> EventJournal::sources_heard() const {
    std::lock_guard lock(lock_);
    std::vector<HeardSource> out;
    out.reserve(sources_.size());
    for (const auto& seen : sources_) out.push_back({seen.source, std::string(types_.name(seen.type)), seen.newest});
    return out;
}

void EventJournal::edit(const std::function<void(JournalEntries&)>& work) {
    {
        std::lock_guard lock(lock_);
        JournalEntries entries(*this);
        work(entries);
    }
    tell_untold();
}

void EventJournal::write_if_changed() {
    {
        std::lock_guard lock(lock_);
        if (removed_ > 0 || dirty_since_) write_jsonl_locked();
    }
    tell_untold();
}

// The kept lines are written to a new file, which then stands in for the old one. A line the old file no
// longer holds is dropped with its event.
void EventJournal::write_jsonl_locked() {
    std::string text;
    text.reserve(line_bytes_);
    Entries kept;
    kept.reserve(entries_.size());
    {
        LineReader reader(*this);
        for (const auto& entry : entries_) {
            auto line = reader.line(entry);
            if (!line) {
                tell_unreadable();
                continue;
            }
            kept.push_back(entry);
            kept.back().offset = text.size();
            text += *line;
            text += '\n';
        }
    }
    if (auto written = fsutil::write_atomic(path_, text, fsutil::kPrivateFile); !written) {
        // The error already reads "Can't write {path}: {cause}".
        state::write_log_line(error_text(written.error()));
        return;
    }
    changes_ += entries_.size() - kept.size();
    // Which lines went is not noted: a reader carrying on reads everything again.
    removals_.note(entries_.size() - kept.size(), std::numeric_limits<std::int64_t>::max(),
                   std::numeric_limits<std::uint64_t>::max());
    file_ = open_or_none(path_);
    const bool held = !file_;
    for (auto& entry : kept) {
        entry.held = held ? 1u : 0u;
        entry.waiting = 0;
    }
    entries_ = std::move(kept);
    line_bytes_ = text.size();
    file_end_ = held ? 0 : text.size();
    held_ = held ? std::move(text) : std::string();
    held_gap_bytes_ = 0;
    removed_ = 0;
    dirty_since_.reset();
    if (waiting_ > 0) log_waited_written(path_, std::exchange(waiting_, 0));
    settle_trouble_locked();
}

bool EventJournal::note_latest_locked(std::string_view type, const nlohmann::json& event) {
    auto stored = latest_states_.find(type);
    if (stored == latest_states_.end()) {
        latest_states_.emplace(std::string(type), event);
        return true;
    }
    if (event_ts(stored->second) > event_ts(event)) return false;
    stored->second = event;
    return true;
}

void EventJournal::note_latest_state(const nlohmann::json& event) {
    const LineFacts facts = facts_of(event);
    if (!is_latest_state_type(facts.type)) return;
    std::lock_guard lock(lock_);
    note_latest_locked(facts.type, event);
}

std::optional<nlohmann::json> EventJournal::latest_state(std::string_view type) const {
    std::lock_guard lock(lock_);
    auto it = latest_states_.find(type);
    if (it == latest_states_.end()) return std::nullopt;
    return it->second;
}

void EventJournal::repeat_stale_states(std::int64_t now) {
    repeat_stale_locked(now);
    tell_untold();
}

void EventJournal::repeat_stale_locked(std::int64_t now) {
    std::lock_guard lock(lock_);
    std::vector<nlohmann::json> repeats;
    for (auto& [type, event] : latest_states_) {
        if (!event.is_object() || sat_sub(now, event_ts(event)) < kRepeatAgeMs) continue;
        event["ts"] = now;
        event.erase("tick");
        event["repeat"] = true;
        repeats.push_back(event);
    }
    for (auto& event : repeats) append_locked(std::move(event), now);
}

}  // namespace tickreel::storage
