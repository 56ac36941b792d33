/*
 * Follows one growing log file and passes the events its lines cause to reader.emit. open_file
 * settles the file followed before, rebuilds state from the new one's existing lines unless it is
 * young enough to be read live, and hands the game state over. poll_file then reads what was
 * appended, and handle_batch runs those lines through handle_line, with end_tick closing one tick
 * before the next begins. History lines only set state, so old kills aren't sent again.
 * file.offset marks where live reading starts and stops short of a half-written last line, which
 * is read again whole.
 */
#include "intake/combatlog_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/text.h"
#include "intake/combatlog_events.h"
#include "intake/combatlog_fights.h"
#include "intake/combatlog_states.h"
#include "platform/file_details.h"
#include "state/app_state.h"
#include "state/storage/event_journal.h"
#include "state/core/log.h"

namespace tickreel::combatlog {

namespace fs = std::filesystem;

namespace {

// Equal to kHeadBytes + kChunkBytes, so the head and tail read from a longer file can't overlap.
constexpr std::uint64_t kWholeHistoryBytes = 4'259'840;  // 4 MiB + 64 KiB
constexpr std::uint64_t kHeadBytes = 65'536;
constexpr std::uint64_t kChunkBytes = 4'194'304;
constexpr std::uint64_t kMostPerPoll = 4'194'304;
constexpr std::uint64_t kMostBackwardScan = 64ull << 20;
constexpr std::int64_t kFreshMs = 600'000;
constexpr std::size_t kMostAnchors = 128;
// Paired with the markers below: the latest state types, then "region".
constexpr auto kHistoryKeys = [] {
    std::array<std::string_view, 5> keys{};
    std::copy(storage::kLatestStateTypes.begin(), storage::kLatestStateTypes.end(), keys.begin());
    keys.back() = "region";
    return keys;
}();
constexpr std::array<std::string_view, 5> kStateMarkers = {"\tPRAYERS\t", "\tEQUIPMENT\t", "\tSPECIAL_ATTACK\t",
                                                           "\tINVENTORY\t", "\tPlayer region "};

struct History {
    std::uint64_t offset = 0;
    // Whether the history held a region line with an id of 0 or more; hand_over then prefers the
    // new file's area to the previous one's.
    bool setRegion = false;
};

std::optional<std::uint64_t> file_length(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// Whether `path` is no longer the file behind `fd` (renamed over, deleted and made anew).
bool replaced(int fd, const fs::path& path) {
    struct stat open_st {
    }, path_st{};
    // A path that can't be looked up counts as not replaced, so a deleted file is still read
    // through its descriptor until a new one takes its name.
    if (::fstat(fd, &open_st) != 0 || ::stat(path.c_str(), &path_st) != 0) return false;
    return open_st.st_ino != path_st.st_ino || open_st.st_dev != path_st.st_dev;
}

int open_regular(const fs::path& path) {
    auto fd = platform::open_regular(path);
    return fd ? fd->release() : -1;
}

void close_fd(FollowedFile& file) {
    if (file.fd >= 0) ::close(file.fd);
    file.fd = -1;
}

void apply_lines(FollowedFile& file, const std::vector<CombatLine>& lines, History& history) {
    for (const auto& line : lines) {
        if (const auto* region = std::get_if<PlayerRegion>(&line.kind); region && region->regionId >= 0)
            history.setRegion = true;
        apply_history_line(file, line);
    }
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t pos = 0; pos < text.size();) {
        auto nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

// The first `count` characters of UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < text.size(); ++n) text::next_scalar(text, i);
    return text.substr(0, i);
}

// State rows for the ticks skipped between the last row and `tick`, when the gap is at most 30 s.
void fill_gap(FollowedFile& file, std::int64_t tick, Events& events) {
    if (!file.lastRowTick) return;
    std::int64_t from = *file.lastRowTick;
    // The tick that is about to begin gets its row from end_tick, not here: with the last row at
    // 100 and a line at tick 105, rows 101 to 104 are made. The second test uses the anchors'
    // clock, which can show a longer gap than the tick count does.
    if (tick - from > 50 || tick_time(file, tick) - tick_time(file, from) > 30'000) return;
    for (std::int64_t t = from + 1; t < tick; ++t) {
        events.push_back(state_row(file, t));
        file.lastRowTick = t;
    }
}

bool has_state_marker(std::string_view line) {
    return std::any_of(kStateMarkers.begin(), kStateMarkers.end(),
                       [&](std::string_view m) { return line.find(m) != std::string_view::npos; });
}

// Walks the middle of a long file backwards for the state lines the tail doesn't give, newest first.
std::vector<CombatLine> scan_middle(Reader& reader, FollowedFile& file, int fd, std::uint64_t begin, std::uint64_t end,
                                    std::vector<std::string_view>& missing) {
    std::vector<CombatLine> found;
    std::uint64_t scanned = 0;
    // Stops once each missing state is found, the range is used up or 64 MiB have been read, which
    // bounds the work on a huge file.
    while (!missing.empty() && end > begin && scanned < kMostBackwardScan) {
        std::uint64_t start = end - std::min(end - begin, kChunkBytes);
        auto bytes = read_file_range(reader, fd, start, end);
        if (!bytes) break;
        scanned += bytes->size();
        std::string_view chunk = *bytes;
        std::uint64_t next_end = start;
        if (start != begin) {
            // A chunk usually starts inside a line. That piece is left to the next, earlier chunk,
            // whose end is set just after this newline: with start 1000 and the newline at index
            // 30, it ends at 1031.
            auto nl = chunk.find('\n');
            if (nl == std::string_view::npos) break;
            chunk.remove_prefix(nl + 1);
            next_end = start + nl + 1;
        }
        auto lines = split_lines(chunk);
        for (auto it = lines.rbegin(); it != lines.rend() && !missing.empty(); ++it) {
            std::string_view line = *it;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            // A cheap text search comes first, since decoding and parsing each line of many MiB
            // would cost far more.
            if (!has_state_marker(line)) continue;
            auto parsed = parse_line(text::lossy_utf8(line));
            if (!parsed) continue;
            auto key = history_key(file, *parsed);
            auto wanted = key ? std::find(missing.begin(), missing.end(), *key) : missing.end();
            if (wanted == missing.end()) continue;
            // Going backwards, the first match is the newest, so its key is struck off and older
            // lines for it are passed over.
            missing.erase(wanted);
            found.push_back(std::move(*parsed));
        }
        end = next_end;
        if (start == begin) break;
    }
    std::reverse(found.begin(), found.end());
    return found;
}

History read_history(Reader& reader, FollowedFile& file, int fd) {
    History history;
    auto length = file_length(fd);
    if (!length) return history;
    if (*length <= kWholeHistoryBytes) {
        auto bytes = read_file_range(reader, fd, 0, *length);
        if (!bytes) {
            // Skipping to the end keeps old lines from being sent later as live ones.
            history.offset = *length;
            return history;
        }
        std::size_t taken = 0;
        apply_lines(file, parse_lines(*bytes, &taken), history);
        history.offset = taken;
        return history;
    }
    auto head = read_file_range(reader, fd, 0, kHeadBytes);
    auto tail = read_file_range(reader, fd, *length - kChunkBytes, *length);
    if (!head || !tail) {
        history.offset = *length;
        return history;
    }
    std::size_t head_taken = 0;
    apply_lines(file, parse_lines(*head, &head_taken), history);
    std::string_view tail_view = *tail;
    auto first_nl = tail_view.find('\n');
    std::uint64_t tail_begin = *length - kChunkBytes;
    if (first_nl != std::string_view::npos) {
        // The tail most likely starts inside a line; that line is left to scan_middle, whose range
        // ends at tail_begin.
        tail_view.remove_prefix(first_nl + 1);
        tail_begin += first_nl + 1;
    } else {
        tail_view = {};
        tail_begin = *length;
    }
    std::size_t tail_taken = 0;
    auto tail_lines = parse_lines(tail_view, &tail_taken);
    std::vector<std::string_view> missing;
    for (auto key : kHistoryKeys) {
        bool given = std::any_of(tail_lines.begin(), tail_lines.end(),
                                 [&](const CombatLine& l) { return history_key(file, l) == key; });
        if (!given) missing.push_back(key);
    }
    // Starting at head_taken covers the line that the end of the head cut in two.
    auto middle = scan_middle(reader, file, fd, head_taken, tail_begin, missing);
    // Head, middle and tail are applied in file order because a later line must override an
    // earlier one.
    apply_lines(file, middle, history);
    apply_lines(file, tail_lines, history);
    history.offset = tail_begin + tail_taken;
    return history;
}

std::string display_name(const Reader& reader, const fs::path& path) {
    auto relative = path.lexically_relative(reader.folder);
    bool inside = !relative.empty() && *relative.begin() != "..";
    return text::lossy_utf8((inside ? relative : path).generic_string());
}

// What moves to a file that continues the previous one, and what is announced when the area changed.
void hand_over(const std::optional<FollowedFile>& previous, FollowedFile& next, bool from_start, const History& history,
               bool startup, bool fresh, std::int64_t now, Reader& reader, Events& events) {
    // No history was read here, so the whole game state moves over. restartTick keeps the old last
    // tick, by which handle_batch notices a tick count that began again.
    if (previous && from_start) {
        next.game = previous->game;
        next.restartTick = previous->lastTick;
        return;
    }
    // The new file says nothing of the region, so the player is taken to be where the previous
    // file left off, and nothing is announced.
    if (previous && !history.setRegion) {
        next.game.region = previous->game.region;
        next.game.area = previous->game.area;
        return;
    }
    if (previous) {
        const auto& old_area = previous->game.area;
        const auto& new_area = next.game.area;
        bool same = (!old_area && !new_area) || (old_area && new_area && old_area->name == new_area->name);
        if (same) return;
        std::int64_t region = next.game.region.value_or(-1);
        if (old_area) events.push_back(instance_event(false, region, *old_area, now));
        if (new_area) events.push_back(resumed_event(region, *new_area, now));
        return;
    }
    // With no previous file, an area is announced only at startup and for a file written to in the
    // last ten minutes; an older one would report a place the player may have left long ago.
    if (!startup || !fresh) return;
    if (next.game.area) {
        events.push_back(resumed_event(next.game.region.value_or(-1), *next.game.area, now));
    } else if (history.setRegion && next.game.region && reader.instance_mark_open()) {
        events.push_back(Event{{"type", "instance"},
                               {"ts", now},
                               {"inInstance", false},
                               {"regionId", *next.game.region},
                               {"source", "combatlogger"}});
    }
}

bool modified_recently(int fd, std::int64_t now_ms) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    std::int64_t mtime_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    return mtime_ms <= now_ms && now_ms - mtime_ms <= kFreshMs;
}

void emit_all(Reader& reader, Events& events) {
    for (auto& e : events) reader.emit(std::move(e));
    events.clear();
}

void handle_batch(Reader& reader, FollowedFile& file, std::vector<CombatLine>& lines, std::int64_t now,
                  Events& events) {
    // lines must not be empty, as newest is used unchecked. Searching from the back gives the last
    // line of the highest tick, so the stamp written last.
    const auto newest = std::max_element(lines.rbegin(), lines.rend(),
                                         [](const CombatLine& a, const CombatLine& b) { return a.tick < b.tick; });
    // A stamp more than 3.5 s old means the batch was read late, so the stamp sets the clock, with
    // 500 ms added because stamps hold whole seconds. Otherwise the time of reading does: a newest
    // tick of 1000 ties tick 1002 to now.
    if (newest->time && now - *newest->time > 3'500) {
        add_tick_anchor(file.anchors, newest->tick, *newest->time + 500);
    } else {
        add_tick_anchor(file.anchors, newest->tick + 2, now);
    }
    file.lastReadMs = now;
    std::int64_t smallest = std::min_element(lines.begin(), lines.end(), [](const CombatLine& a, const CombatLine& b) {
                                return a.tick < b.tick;
                            })->tick;
    // If the previous file ended at tick 5000 and this one starts at 12, the count has begun again
    // and the old fights' ticks can't be compared with the new ones. The check is made for the
    // first batch only.
    if (file.restartTick && smallest < *file.restartTick) file.game.fights = FightRecord{};
    file.restartTick.reset();
    if (file.game.reannounceArea) {
        file.game.reannounceArea = false;
        bool has_region_line = std::any_of(lines.begin(), lines.end(), [](const CombatLine& l) {
            return std::holds_alternative<PlayerRegion>(l.kind);
        });
        if (!has_region_line && file.game.region) {
            if (auto area = game::boss_region(*file.game.region)) {
                file.game.area = area;
                events.push_back(resumed_event(*file.game.region, *area, tick_time(file, smallest)));
            }
        }
    }
    for (const auto& line : lines) {
        // The order matters: end_tick closes the tick still in lastTick and writes its row,
        // fill_gap goes on from that row, and only then does lastTick move. A line with a lower
        // tick is handled as part of the current one.
        if (!file.lastTick || line.tick > *file.lastTick) {
            end_tick(file, events);
            fill_gap(file, line.tick, events);
            file.lastTick = line.tick;
        }
        handle_line(file, line, events);
    }
    // Closes the newest tick now, so its events go out with this batch instead of the next.
    end_tick(file, events);
}

}  // namespace

Reader::Reader(state::AppState& app_state, ReaderStatus& shown, const Clock& c, std::function<void(Event)> sink)
    : app(app_state), status(shown), clock(c), emit(std::move(sink)) {}

Reader::~Reader() {
    if (followed) close_fd(*followed);
}

// The unfinished text after the last newline isn't counted in taken: ab, a newline and cd give the
// line ab and taken 3. Blank lines count in taken but aren't returned.
LinesTaken complete_lines(std::string_view bytes) {
    LinesTaken out;
    auto last = bytes.rfind('\n');
    if (last == std::string_view::npos) return out;
    out.taken = last + 1;
    std::string_view rest = bytes.substr(0, last + 1);
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view piece = rest.substr(0, nl);
        rest.remove_prefix(nl + 1);
        while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        if (!piece.empty()) out.lines.push_back(text::lossy_utf8(piece));
    }
    return out;
}

// Lines that aren't understood are dropped without a count or log entry, unlike in poll_file.
std::vector<CombatLine> parse_lines(std::string_view bytes, std::size_t* taken) {
    auto last = bytes.rfind('\n');
    std::string_view whole = last == std::string_view::npos ? std::string_view{} : bytes.substr(0, last + 1);
    if (taken) *taken = whole.size();
    std::vector<CombatLine> lines;
    auto add = [&](std::string_view text) {
        if (auto line = parse_line(text)) lines.push_back(std::move(*line));
    };
    // Valid text (the usual case) is parsed in place; otherwise each line is decoded first.
    if (!text::valid_utf8(whole)) {
        for (const auto& text : complete_lines(whole).lines) add(text);
        return lines;
    }
    for (auto text : split_lines(whole)) {
        while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (!text.empty()) add(text);
    }
    return lines;
}

Result<std::string> read_file_range(Reader& reader, int fd, std::uint64_t from, std::uint64_t to) {
    std::string out(to > from ? to - from : 0, '\0');
    auto got = platform::read_at(fd, from, out);
    if (!got) return fail(got.error());
    // A read may give fewer bytes than asked, so the text is cut to what came.
    out.resize(*got);
    reader.bytesRead += *got;
    return out;
}

// Ticks rise strictly through the list. A repeat of the newest tick keeps the earlier time, and a
// lower tick is ignored. A higher one first removes trailing anchors that aren't earlier in time:
// with (100, 60000) and (110, 66500), adding (112, 66200) removes the second.
void add_tick_anchor(std::vector<TickAnchor>& anchors, std::int64_t tick, std::int64_t ms) {
    if (!anchors.empty()) {
        auto& last = anchors.back();
        if (tick == last.tick) {
            last.ms = std::min(last.ms, ms);
            return;
        }
        if (tick < last.tick) return;
    }
    while (!anchors.empty() && anchors.back().ms >= ms) anchors.pop_back();
    anchors.push_back({tick, ms});
    if (anchors.size() > kMostAnchors) anchors.erase(anchors.begin());
}

// The returned file keeps its game state for the next one, but its descriptor is closed.
std::optional<FollowedFile> take_followed(Reader& reader) {
    auto file = std::exchange(reader.followed, std::nullopt);
    if (file) close_fd(*file);
    return file;
}

void open_file(Reader& reader, const fs::path& path, std::int64_t number, bool startup) {
    // Opened first, so that a failure leaves the current file followed.
    int fd = open_regular(path);
    if (fd < 0) return;
    Events events;
    // Takes in lines written to the old file since the last poll, before it is closed.
    poll_file(reader);
    auto previous = take_followed(reader);
    if (previous) {
        // Must come before hand_over copies the game state, or a file read from its start would
        // inherit the pending deaths and send their kills again.
        auto flushed = flush_kills(*previous);
        events.insert(events.end(), flushed.begin(), flushed.end());
    }
    const std::int64_t now = reader.clock.wall_ms();
    FollowedFile next;
    if (auto folder_name = path.parent_path().filename().string(); text::valid_utf8(folder_name))
        next.loggedInPlayer = folder_name;
    // number is compared with the wall clock, so it is a time in Unix ms. A file at most ten
    // minutes old is read live from its start, but never at startup, where its lines count as
    // history.
    const bool from_start = !startup && now - number <= kFreshMs;
    const bool fresh = modified_recently(fd, now);
    History history;
    if (!from_start) history = read_history(reader, next, fd);
    next.offset = history.offset;
    hand_over(previous, next, from_start, history, startup, fresh, now, reader, events);
    if (!from_start) {
        for (const auto& [type, object] : next.game.latestStates)
            events.push_back(state_event(type, object, now, std::nullopt));
    }
    auto name = display_name(reader, path);
    state::write_log_line(
        fmt::format("Following Rivira Voveze file {} from its {}", name, from_start ? "start" : "end"));
    reader.status.follow(name);
    if (from_start || fresh) next.lastGrowth = reader.clock.steady_ms();
    next.path = path;
    next.fd = fd;
    next.number = number;
    next.notUnderstoodLogged = false;
    reader.followed = std::move(next);
    emit_all(reader, events);
}

void poll_file(Reader& reader) {
    if (!reader.followed) return;
    FollowedFile& file = *reader.followed;
    Events events;
    // A file renamed over or cut below what was read holds other lines now: they are read as history
    // (state only), since sending them again as live lines would repeat every kill and death in them.
    if (replaced(file.fd, file.path)) {
        // The new file is opened before the old one is closed, so a failure keeps the old
        // descriptor and the next poll tries again.
        int fd = open_regular(file.path);
        if (fd >= 0) {
            ::close(file.fd);
            file.fd = fd;
            file.offset = read_history(reader, file, fd).offset;
        }
        return;
    }
    auto length = file_length(file.fd);
    if (!length) return;
    if (file.offset > *length) {
        file.offset = read_history(reader, file, file.fd).offset;
        return;
    }
    if (file.offset == *length) return;
    auto bytes = read_file_range(reader, file.fd, file.offset, std::min(*length, file.offset + kMostPerPoll));
    if (!bytes) return;
    auto complete = complete_lines(*bytes);
    // A line longer than one read can hold is dropped rather than stalling the file for good.
    if (complete.taken == 0 && bytes->size() == kMostPerPoll) complete.taken = bytes->size();
    file.offset += complete.taken;
    file.lastGrowth = reader.clock.steady_ms();
    if (complete.lines.empty()) return;
    const std::int64_t now = reader.clock.wall_ms();
    std::vector<CombatLine> lines;
    std::uint64_t errors = 0;
    for (const auto& text : complete.lines) {
        if (auto line = parse_line(text)) {
            lines.push_back(std::move(*line));
            continue;
        }
        ++errors;
        // Only the first such line of a file is logged, cut to 200 characters, so a run of them
        // can't flood the log; the rest are just counted.
        if (!file.notUnderstoodLogged) {
            file.notUnderstoodLogged = true;
            state::write_log_line("Rivira Voveze line not understood: " + std::string(first_chars(text, 200)));
        }
    }
    if (!lines.empty()) handle_batch(reader, file, lines, now, events);
    reader.status.count_lines(lines.size(), errors, now);
    emit_all(reader, events);
}

}  // namespace tickreel::combatlog
