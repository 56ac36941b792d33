/*
 * Holds the events as one text of newline-ended lines plus an index of entries (time, offset,
 * length, type id) into it, so reads filter on the index and JSON is parsed only when a value is
 * asked for. Construction loads the file into that text and then opens it for appending; later
 * events go to both. Removals drop index entries and leave their bytes as gaps until compact
 * squeezes them out, and the file catches up when the text is rewritten whole. One lock guards
 * this state, and the functions ending in _locked expect it to be held already.
 */
#include "state/event_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "base/fsutil.h"
#include "json/reader.h"
#include "json/writer.h"
#include "state/log.h"

namespace tickreel::state {

namespace {

constexpr std::int64_t kRepeatAgeMs = 240'000;
constexpr std::array<std::string_view, 4> kLatestStateTypes{"prayers", "equipment", "spec", "inventory"};

// The JSON library keeps non-negative parsed integers as unsigned, so a value such as
// 9223372036854775808 passes the integer test but would turn negative when read as signed. It is
// refused here, as is a float like 1.0.
bool has_integer_ts(const nlohmann::json& event) {
    auto it = event.find("ts");
    if (it == event.end() || !it->is_number_integer()) return false;
    return !it->is_number_unsigned() ||
           it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

bool is_latest_state_type(std::string_view type) {
    return std::find(kLatestStateTypes.begin(), kLatestStateTypes.end(), type) != kLatestStateTypes.end();
}

void write_all(int fd, std::string_view bytes) {
    // write(2) may take only part of the bytes, so the loop goes on with what is left; a call
    // interrupted by a signal is tried again with the same bytes.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// A crash in the middle of an append leaves a line without its line feed; the next event must not
// be glued to it.
void end_last_line(int fd) {
    struct stat st {};
    // An empty file has no line to end, and its last-byte offset would be -1.
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) return;
    char last = '\n';
    if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') write_all(fd, "\n");
}

LineFacts facts_of(const nlohmann::json& event) {
    // An event whose type is missing or not a string keeps an empty type and is indexed under that
    // empty name.
    LineFacts facts{event_ts(event), {}};
    auto type = event.find("type");
    if (type != event.end() && type->is_string()) facts.type = type->get<std::string>();
    return facts;
}

}  // namespace

std::int64_t event_ts(const nlohmann::json& event) {
    if (!event.is_object() || !has_integer_ts(event)) return 0;
    return event.at("ts").get<std::int64_t>();
}

std::string event_line(const nlohmann::json& event) { return json::dump(event, json::Layout::compact); }

platform::UniqueFd open_append(const std::filesystem::path& path) {
    // Opened for reading too, because end_last_line must look at the last byte; O_APPEND sends
    // every write to the end of the file.
    platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (fd) end_last_line(fd.get());
    return fd;
}

nlohmann::json JournalEvent::value() const {
    auto parsed = json::parse(line, {.duplicates = json::Duplicates::keep_last});
    return parsed ? std::move(*parsed) : nlohmann::json();
}

// ---- The locked view

std::size_t JournalEntries::size() const { return journal_.entries_.size(); }
std::int64_t JournalEntries::ts(std::size_t i) const { return journal_.entries_[i].ts; }
std::string_view JournalEntries::type(std::size_t i) const { return journal_.type_names_[journal_.entries_[i].type]; }
std::uint64_t JournalEntries::removed() const { return journal_.removed_; }
std::optional<std::int64_t> JournalEntries::dirty_since() const { return journal_.dirty_since_; }
void JournalEntries::write_jsonl() { journal_.write_jsonl_locked(); }

// `gone` sees each index once, in ascending order, while the list is being packed. Slot i is still
// the original when asked about, since `kept` never runs ahead of i, but earlier slots may already
// hold other entries: with b removed from a, b, c, slot 1 becomes c. So `gone` may look at i and
// later entries, not back.
std::uint64_t JournalEntries::remove_if(const std::function<bool(std::size_t)>& gone, std::int64_t steady_now) {
    auto& entries = journal_.entries_;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (gone(i)) {
            // The extra byte is the line feed, which belongs to the gap as well.
            journal_.gap_bytes_ += entries[i].length + 1u;
        } else {
            entries[kept++] = entries[i];
        }
    }
    const std::uint64_t count = entries.size() - kept;
    entries.resize(kept);
    if (count == 0) return 0;
    journal_.changes_ += count;
    journal_.removed_ += count;
    // Keeps the time of the first removal, not the latest, until a rewrite succeeds.
    if (!journal_.dirty_since_) journal_.dirty_since_ = steady_now;
    // Waiting until gaps pass half the text means a compaction copies fewer bytes than it frees:
    // of 1000 bytes, 500 in gaps are left alone and 501 start it.
    if (journal_.gap_bytes_ > journal_.text_.size() / 2) journal_.compact();
    return count;
}

// ---- The journal

EventJournal::EventJournal() = default;

EventJournal::EventJournal(std::filesystem::path path) : path_(std::move(path)) {
    read_file();
    file_ = open_append(path_);
}

// The file's text becomes the journal's own, and its lines are indexed where they stand.
void EventJournal::read_file() {
    auto text = fsutil::read_file(path_, std::size_t{1} << 30);
    if (!text) return;
    text_ = std::move(*text);
    // Matches in memory the feed open_append adds to the file. The loop below needs it too:
    // without a closing feed, find would give no position for the last line.
    if (!text_.empty() && text_.back() != '\n') text_ += '\n';
    entries_.reserve(static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\n')));
    const std::size_t read_end = text_.size();  // lines printed again are kept after it
    for (std::size_t offset = 0; offset < read_end;) {
        const std::size_t end = text_.find('\n', offset);
        // Passes offsets rather than a view, since the call may append to text_ and move its
        // buffer.
        index_read_line(offset, end - offset);
        offset = end + 1;
    }
}

// A line in the writer's own form stays where it is. Any other is read in full and kept as the writer
// prints it, after the lines read; its place, like that of a blank or broken line, is a gap.
void EventJournal::index_read_line(std::size_t offset, std::size_t length) {
    const std::string_view line(text_.data() + offset, length);
    // A line of blanks becomes a gap without counting as skipped.
    if (line.find_first_not_of(" \t\r") != std::string_view::npos) {
        if (auto facts = read_canonical_line(line)) {
            // Well-formed events without a positive time are dropped here and in the branch below,
            // also without counting as skipped.
            if (facts->ts > 0) {
                index_line(offset, length, *facts);
                note_read_state(*facts);
                return;
            }
        } else if (auto value = json::parse(line, {.duplicates = json::Duplicates::keep_last});
                   value && value->is_object()) {
            if (auto facts = facts_of(*value); facts.ts > 0) {
                // May move the buffer that `line` points into, so `line` must not be used after
                // this call.
                keep_line(event_line(*value), facts);
                note_read_state(facts);
            }
        } else {
            ++skipped_lines_;
        }
    }
    // Reached by every line not indexed in place, including one just printed again, whose old
    // bytes are now dead. Gaps alone don't make write_if_changed rewrite the file.
    gap_bytes_ += length + 1;
}

// The newest event of each state type read back becomes its latest state.
void EventJournal::note_read_state(const LineFacts& facts) {
    if (!is_latest_state_type(facts.type)) return;
    // Takes the last entry to be the event described by `facts`, so it has to run right after the
    // indexing.
    auto value = json::parse(line_of(entries_.back()), {.duplicates = json::Duplicates::keep_last});
    if (value) note_latest_locked(facts.type, *value);
}

void EventJournal::keep_line(std::string_view line, const LineFacts& facts) {
    const std::size_t offset = text_.size();
    text_ += line;
    text_ += '\n';
    index_line(offset, line.size(), facts);
}

void EventJournal::index_line(std::size_t offset, std::size_t length, const LineFacts& facts) {
    // The entry stores an id in place of the type's name, so filters compare integers.
    entries_.push_back({facts.ts, offset, static_cast<std::uint32_t>(length), type_id(facts.type)});
    ++changes_;
}

std::uint32_t EventJournal::type_id(std::string_view type) {
    if (auto known = known_type(type)) return *known;
    // The id is the name's position in type_names_, so names must not be removed or reordered
    // while entries refer to them.
    const auto id = static_cast<std::uint32_t>(type_names_.size());
    type_names_.emplace_back(type);
    type_ids_.emplace(std::string(type), id);
    return id;
}

std::optional<std::uint32_t> EventJournal::known_type(std::string_view type) const {
    auto it = type_ids_.find(type);
    if (it == type_ids_.end()) return std::nullopt;
    return it->second;
}

std::string_view EventJournal::line_of(const Entry& entry) const {
    return std::string_view(text_).substr(entry.offset, entry.length);
}

// Copies in entry order, which also restores event order. If B of lines A, B, C was printed again
// at load, the text reads A, B, C, B' while the entries read A, B', C; the result is A, B', C.
// Views into the old text end here.
void EventJournal::compact() {
    std::string text;
    text.reserve(text_.size() - gap_bytes_);
    for (auto& entry : entries_) {
        const std::uint64_t offset = text.size();
        text += line_of(entry);
        text += '\n';
        // Changed only after line_of has used the old offset to find the line.
        entry.offset = offset;
    }
    text_ = std::move(text);
    gap_bytes_ = 0;
}

void EventJournal::append_event(nlohmann::json event, std::int64_t now) {
    std::lock_guard lock(lock_);
    append_locked(std::move(event), now);
}

// Stamps the event before taking its facts and printing it, so index and line agree on the time.
// Without an open file the event is still kept in memory. The latest states aren't touched;
// note_latest_state does that.
void EventJournal::append_locked(nlohmann::json event, std::int64_t now) {
    if (!event.is_object()) return;
    if (!has_integer_ts(event)) event["ts"] = now;
    const LineFacts facts = facts_of(event);
    const std::string line = event_line(event);
    if (file_) write_all(file_.get(), line + "\n");
    keep_line(line, facts);
}

void EventJournal::read(TimeSpan span, std::span<const std::string_view> types,
                        const std::function<void(const JournalEvent&)>& visit) const {
    std::lock_guard lock(lock_);
    std::vector<std::uint32_t> wanted;
    for (auto type : types) {
        if (auto id = known_type(type)) wanted.push_back(*id);
    }
    // Types were named but none has been seen, so nothing can match; an empty `types` means no
    // filter at all.
    if (!types.empty() && wanted.empty()) return;
    for (const auto& entry : entries_) {
        if (!span.holds(entry.ts)) continue;
        if (!types.empty() && std::find(wanted.begin(), wanted.end(), entry.type) == wanted.end()) continue;
        visit(JournalEvent{entry.ts, type_names_[entry.type], line_of(entry)});
    }
}

std::vector<nlohmann::json> EventJournal::events(TimeSpan span, std::span<const std::string_view> types) const {
    std::vector<nlohmann::json> out;
    read(span, types, [&](const JournalEvent& event) { out.push_back(event.value()); });
    return out;
}

std::size_t EventJournal::size() const {
    std::lock_guard lock(lock_);
    return entries_.size();
}

std::size_t EventJournal::line_bytes() const {
    std::lock_guard lock(lock_);
    // Counts the kept lines with their line feeds.
    return text_.size() - gap_bytes_;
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

// The view reaches into the journal without locking, so it may be used only inside `work`, while
// the lock is held here.
void EventJournal::edit(const std::function<void(JournalEntries&)>& work) {
    std::lock_guard lock(lock_);
    JournalEntries entries(*this);
    work(entries);
}

void EventJournal::write_if_changed() {
    std::lock_guard lock(lock_);
    if (removed_ > 0 || dirty_since_) write_jsonl_locked();
}

void EventJournal::write_jsonl_locked() {
    // The text is written as it stands, so gaps must go first; that also puts lines printed again
    // back in their place.
    if (gap_bytes_ > 0) compact();
    file_.reset();
    if (auto written = fsutil::write_atomic(path_, text_); written) {
        // Cleared on success only: after a failure the next write_if_changed tries again.
        removed_ = 0;
        dirty_since_.reset();
    } else {
        // The error already reads "Can't write {path}: {cause}".
        write_log_line(error_text(written.error()));
    }
    // Opened anew whether or not the write succeeded, so that appends go to the file now at the
    // path and not to one it replaced.
    file_ = open_append(path_);
}

bool EventJournal::note_latest_locked(std::string_view type, const nlohmann::json& event) {
    auto stored = latest_states_.find(type);
    if (stored == latest_states_.end()) {
        latest_states_.emplace(std::string(type), event);
        return true;
    }
    // On equal times the later arrival wins: with 500 stored, an event at 500 replaces it and one
    // at 499 is refused.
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

// Restamps the stored state itself, so its next repeat is due another 240 s later. With `now` at
// 1,000,000, a state from 760,000 is repeated and one from 760,001 waits.
void EventJournal::repeat_stale_states(std::int64_t now) {
    std::lock_guard lock(lock_);
    std::vector<nlohmann::json> repeats;
    for (auto& [type, event] : latest_states_) {
        if (!event.is_object() || now - event_ts(event) < kRepeatAgeMs) continue;
        event["ts"] = now;
        event.erase("tick");
        event["repeat"] = true;
        repeats.push_back(event);
    }
    for (auto& event : repeats) append_locked(std::move(event), now);
}

}  // namespace tickreel::state
