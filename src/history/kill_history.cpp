/*
 * Holds kills and deaths in lists ascending by ts, backed by a file of JSON lines that is only
 * appended to here. A new record is inserted and written as a line; a repeat is merged into the
 * record it matches, and an amend line carries just the changed fields. read_back replays the
 * lines in order to rebuild the lists, so an amend must follow the record it names. The functions
 * taking HistoryRecords don't lock: their callers reach it through KillHistory::with. The stamp
 * grows with each line, even while no file is open.
 */
#include "history/kill_history.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <span>
#include <unordered_map>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "base/sat.h"
#include "base/text.h"
#include "base/write_all.h"
#include "history/times.h"
#include "json/reader.h"
#include "json/writer.h"
#include "state/storage/event_journal.h"
#include "state/core/log.h"

namespace tickreel::history {

namespace {

// Largest gaps at which same_kill takes two records of one boss for one kill: 20 s on time alone,
// 5 min if either time is approximate, 10 min if both have the same kc, and 3 h if both of these
// hold.
constexpr std::int64_t kNearKillMs = 20'000;
constexpr std::int64_t kSameKcMs = 600'000;
constexpr std::int64_t kApproxMs = 300'000;
constexpr std::int64_t kLongWindowMs = 10'800'000;
constexpr std::int64_t kSameDeathMs = 10'000;
constexpr std::string_view kFileName = "history.jsonl";

// Binary search, so the list must ascend by ts. In 100, 200, 200, 300 a ts of 200 finds the first
// 200, and 301 gives end().
template <typename Record>
auto first_at_or_after(std::vector<Record>& list, std::int64_t ts) {
    return std::partition_point(list.begin(), list.end(), [ts](const Record& r) { return r.ts < ts; });
}

template <typename Record>
void insert_sorted(std::vector<Record>& list, Record record) {
    // Goes after records of equal ts, so those keep the order in which they came.
    auto at = std::partition_point(list.begin(), list.end(), [&](const Record& r) { return r.ts <= record.ts; });
    list.insert(at, std::move(record));
}

// Equal as the kill history compares record fields: an integer never equals a float.
bool same_json(const json::Value& a, const json::Value& b) {
    const bool a_int = a.is_number_integer(), b_int = b.is_number_integer();
    if (a.is_number() && b.is_number()) {
        if (a_int != b_int) return false;
        if (!a_int) return a.get<double>() == b.get<double>();
        if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
        // One number can be held signed on one side and unsigned on the other. A negative one
        // can't be equal, and checking that first keeps the cast from turning it into a huge
        // value.
        if (a.is_number_unsigned() || b.is_number_unsigned()) {
            const auto& u = a.is_number_unsigned() ? a : b;
            const auto& i = a.is_number_unsigned() ? b : a;
            return i.get<std::int64_t>() >= 0 &&
                   static_cast<std::uint64_t>(i.get<std::int64_t>()) == u.get<std::uint64_t>();
        }
        return a.get<std::int64_t>() == b.get<std::int64_t>();
    }
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_json);
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        // Both objects are walked in step, so their keys must come in the same order to be equal.
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
            if (ia.key() != ib.key() || !same_json(*ia, *ib)) return false;
        }
        return true;
    }
    return a == b;
}

json::Value amend_of(const std::string& id) { return {{"v", 1}, {"type", "amend"}, {"of", id}}; }

// Fields an amend line never changes: of a kill, and of a death.
constexpr std::array<std::string_view, 5> kFixedKillKeys = {"id", "ts", "bossKey", "boss", "from"};
// Shorter than the kill's list, as merge_death may fill in a death's boss and boss key later.
constexpr std::array<std::string_view, 3> kFixedDeathKeys = {"id", "ts", "from"};

// The amend line carrying the keys of `after` whose values differ from `before`'s, or null when none does.
json::Value changed_keys(const json::Value& before, const json::Value& after, std::string_view of,
                         std::span<const std::string_view> fixed) {
    json::Value amend = amend_of(std::string(of));
    bool any = false;
    // Only keys of `after` are visited, so a key that vanished goes unnoticed; the merges fill
    // fields and don't clear them. From {kc: 5} to {kc: 5, icon: "x"} the amend carries the icon
    // alone.
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (std::find(fixed.begin(), fixed.end(), it.key()) != fixed.end()) continue;
        auto old = before.find(it.key());
        if (old != before.end() && same_json(*old, *it)) continue;
        amend[it.key()] = *it;
        any = true;
    }
    return any ? amend : json::Value();
}

// How good a kill's time is: 3 from the game, 2 from another named source, 1 with no source, 0
// with no time. merge_kill takes the other record's time only at a higher rank.
int time_rank(const Kill& k) {
    if (!k.secs) return 0;
    if (!k.source) return 1;
    return *k.source == "game" ? 3 : 2;
}

void write_bytes(HistoryRecords& h, std::string_view bytes) {
    const int err = write_all(h.file.get(), bytes);
    if (err == 0) return;
    state::write_log_line(fmt::format("Can't write {}: {}", kFileName, os_error_text(err)));
    // Part of the line may have reached the file, so append_line starts the next one with a line
    // break. The damage then stays within one line when the file is read back.
    h.broken_line = true;
}

// Where read-back records are found by id: an amend names its record by id, and a long history must not be
// searched end to end for each. Ids are counted by hash; the one record of a hash is found by its time,
// which neither an id nor an amend ever changes. A hash several records share is searched for in order.
class IdIndex {
public:
    template <typename Record>
    void add(const Record& record) {
        // Keeps the ts of the first record with this hash; it is used only while the count is 1.
        auto [slot, fresh] = slots_.try_emplace(hash(record.id), Slot{record.ts, 0});
        ++slot->second.count;
    }

    // The first record of the list with that id, as a search from the front finds it.
    template <typename Record>
    Record* find(std::vector<Record>& list, const std::string& id) const {
        auto slot = slots_.find(hash(id));
        if (slot == slots_.end()) return nullptr;
        if (slot->second.count == 1) {
            // Several records can share one ts, so each of them is compared by id.
            for (auto it = first_at_or_after(list, slot->second.ts); it != list.end() && it->ts == slot->second.ts;
                 ++it)
                if (it->id == id) return &*it;
            // Another id has the same hash, and the record asked for isn't in the list.
            return nullptr;
        }
        auto it = std::find_if(list.begin(), list.end(), [&](const Record& r) { return r.id == id; });
        return it == list.end() ? nullptr : &*it;
    }

private:
    struct Slot {
        std::int64_t ts = 0;
        std::uint64_t count = 0;
    };
    static std::size_t hash(std::string_view id) { return std::hash<std::string_view>{}(id); }
    std::unordered_map<std::size_t, Slot> slots_;
};

struct ReadBackIds {
    IdIndex kills;
    IdIndex deaths;
};

// Lays an amend over the record it names, and does nothing if no record has that id. False means
// that `of` is missing or isn't a string.
bool apply_amend(HistoryRecords& h, const ReadBackIds& ids, const json::Value& amend) {
    auto of = amend.find("of");
    if (of == amend.end() || !of->is_string()) return false;
    const auto& id = of->get_ref<const std::string&>();
    auto lay_over = [&](json::Value value) {
        for (auto it = amend.begin(); it != amend.end(); ++it) {
            // Keeping id and ts as they are preserves the list's order and the times that IdIndex
            // searches by.
            if (it.key() == "of" || it.key() == "id" || it.key() == "ts" || it.key() == "v" || it.key() == "type")
                continue;
            value[it.key()] = *it;
        }
        return value;
    };
    // Kills are looked up first, so if a kill and a death shared an id, the kill would be amended.
    if (Kill* kill = ids.kills.find(h.kills, id)) {
        // If the amended value no longer reads as a kill, the record stays as it was.
        if (auto read = kill_of_value(lay_over(to_value(*kill)))) *kill = std::move(*read);
        return true;
    }
    if (Death* death = ids.deaths.find(h.deaths, id)) {
        if (auto read = death_of_value(lay_over(to_value(*death)))) *death = std::move(*read);
    }
    return true;
}

void keep_kill(HistoryRecords& h, ReadBackIds& ids, Kill kill) {
    // Indexed first, because the insert moves the record away.
    ids.kills.add(kill);
    insert_kill(h, std::move(kill));
}

void keep_death(HistoryRecords& h, ReadBackIds& ids, Death death) {
    ids.deaths.add(death);
    insert_death(h, std::move(death));
}

// A line in the writer's own form is read straight into its record; any other through a free value first.
bool apply_line(HistoryRecords& h, ReadBackIds& ids, std::string_view line) {
    // The prefix must match byte for byte. A line that has it but fails the direct reader isn't
    // given up: it goes on to the general parse below.
    if (line.starts_with(R"({"v":1,"type":"kill",)")) {
        if (auto kill = read_kill_line(line)) {
            keep_kill(h, ids, std::move(*kill));
            return false;
        }
    } else if (line.starts_with(R"({"v":1,"type":"death",)")) {
        if (auto death = read_death_line(line)) {
            keep_death(h, ids, std::move(*death));
            return false;
        }
    }
    auto value = json::parse(line, {json::Duplicates::keep_last});
    // True means the line couldn't be read and is counted by read_back. Valid JSON that isn't an
    // object, or has an unknown type, is passed over without counting.
    if (!value) return true;
    if (!value->is_object()) return false;
    auto type = value->find("type");
    if (type == value->end() || !type->is_string()) return false;
    const auto& kind = type->get_ref<const std::string&>();
    if (kind == "kill") {
        auto kill = read_kill(line);
        if (!kill) return true;
        keep_kill(h, ids, std::move(*kill));
    } else if (kind == "death") {
        auto death = read_death(line);
        if (!death) return true;
        keep_death(h, ids, std::move(*death));
    } else if (kind == "seeded") {
        auto saved = value->find("saved");
        if (saved != value->end() && saved->is_boolean() && saved->get<bool>()) h.seeded = true;
    } else if (kind == "amend") {
        apply_amend(h, ids, *value);
    }
    return false;
}

std::string_view without_byte_order_marks(std::string_view text) {
    while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}

}  // namespace

KillHistory::KillHistory(std::filesystem::path path) { records_.path = std::move(path); }

// Takes mutex_ itself; code already inside `with` reads h.stamp instead.
std::uint64_t KillHistory::stamp() const {
    std::lock_guard hold(mutex_);
    return records_.stamp;
}

void KillHistory::queue_event(const nlohmann::json& event, std::int64_t now_ms) {
    nlohmann::json copy = event;
    // Without a usable time of its own the event gets its arrival time, since window_of builds the
    // search range from it.
    if (storage::event_ts(copy) <= 0) copy["ts"] = now_ms;
    {
        std::lock_guard hold(mutex_);
        // An event that arrives at 1'000'000 falls due at 1'030'000, which leaves time for the
        // events around it to be recorded.
        records_.queue.push_back({std::move(copy), sat_add<std::int64_t>(now_ms, 30'000)});
    }
    // Notified after the lock is released, so the woken thread needn't wait for it.
    wake_.notify_one();
}

// Reads the queue without locking, so the caller must hold the mutex.
bool KillHistory::has_due(std::int64_t now) const {
    return std::any_of(records_.queue.begin(), records_.queue.end(),
                       [now](const QueuedEvent& q) { return q.due_ms <= now; });
}

storage::EventListener kill_history_listener(std::shared_ptr<KillHistory> history) {
    return [history = std::move(history)](const nlohmann::json& event, std::int64_t now_ms) {
        const auto type = event.find("type");
        if (type == event.end() || !type->is_string()) return;
        const auto& name = type->get_ref<const std::string&>();
        // The same three types as kKillTypes in history_thread.cpp. A type listed there but not
        // here would be picked up only by the next start's catch-up.
        if (name == "chest" || name == "player_death" || name == "boss_kc") history->queue_event(event, now_ms);
    };
}

std::uint64_t stamp(const KillHistory& history) { return history.stamp(); }

// Changes the list alone, without a line or a stamp, which is why write_whole and read_back can
// use it for records already in the file.
void insert_kill(HistoryRecords& h, Kill kill) { insert_sorted(h.kills, std::move(kill)); }
void insert_death(HistoryRecords& h, Death death) { insert_sorted(h.deaths, std::move(death)); }

void append_line(HistoryRecords& h, std::string_view line) {
    if (h.file) {
        std::string text;
        text.reserve(line.size() + 2);
        // Ends the partial line that a failed write left. The flag is cleared before writing
        // because write_bytes sets it again on failure.
        if (h.broken_line) text += '\n';
        text += line;
        text += '\n';
        h.broken_line = false;
        write_bytes(h, text);
    }
    // Raised without a file too, so a change in memory still shows.
    ++h.stamp;
}

bool same_kill(const Kill& a, const Kill& b) {
    // Icons decide when both records have one, so two boss keys with the same icon count as one
    // boss.
    const bool same_boss = (a.icon && b.icon) ? *a.icon == *b.icon : a.boss_key == b.boss_key;
    if (!same_boss) return false;
    // Two different kill counts are two kills, however close in time.
    if (a.kc && b.kc && *a.kc != *b.kc) return false;
    const std::int64_t d = gap_ms(a.ts, b.ts);
    const bool same_kc = a.kc && b.kc;
    const bool approx = a.approximate || b.approximate;
    // At 8 min apart, two records with kc 50 are one kill, while two without a kc are not; at 4
    // min apart, one approximate time is enough.
    if (d <= kNearKillMs || (same_kc && d <= kSameKcMs) || (approx && d <= kApproxMs)) return true;
    // The 3 h reach asks for equal boss keys as well, not just equal icons.
    return same_kc && approx && a.boss_key == b.boss_key && d <= kLongWindowMs;
}

// `k` is the record that stays: its id and label are kept, and `n` mostly fills what is empty.
Kill merge_kill(Kill k, const Kill& n) {
    // The time and its source move together, so the source always describes the time beside it. On
    // equal rank `k` keeps its own.
    if (time_rank(n) > time_rank(k)) {
        k.secs = n.secs;
        k.source = n.source;
    }
    // An exact time replaces an approximate one, but never the other way round.
    if (k.approximate && !n.approximate) {
        k.ts = n.ts;
        k.approximate = false;
    }
    if (k.start && n.start)
        k.start = std::min(*k.start, *n.start);
    else if (!k.start)
        k.start = n.start;
    if (!k.kc) k.kc = n.kc;
    if (!k.game_pb) k.game_pb = n.game_pb;
    if (!k.icon) k.icon = n.icon;
    if (!k.splits) k.splits = n.splits;
    if (!k.kept_id) k.kept_id = n.kept_id;
    k.pb = k.pb || n.pb;
    k.raid = k.raid || n.raid;
    // The larger count and not the sum, since both records tell of the same kill.
    k.deaths = std::max(k.deaths, n.deaths);
    return k;
}

bool same_death(const Death& a, const Death& b) { return gap_ms(a.ts, b.ts) <= kSameDeathMs; }

Death merge_death(Death kept, const Death& incoming) {
    if (!kept.boss_key) kept.boss_key = incoming.boss_key;
    if (!kept.boss) kept.boss = incoming.boss;
    if (!kept.icon) kept.icon = incoming.icon;
    if (!kept.kept_id) kept.kept_id = incoming.kept_id;
    return kept;
}

void add_kill(HistoryRecords& h, Kill n) {
    // Bounds the search around the new kill; the first match in time order is taken. An
    // approximate kill at 20'000'000 is compared with records from 9'200'000 to 30'800'000.
    const std::int64_t window = (n.raid || n.approximate) ? kLongWindowMs : kSameKcMs;
    const std::int64_t last = sat_add(n.ts, window);
    auto match = first_at_or_after(h.kills, sat_sub(n.ts, window));
    for (; match != h.kills.end() && match->ts <= last; ++match) {
        if (same_kill(*match, n)) break;
    }
    if (match == h.kills.end() || match->ts > last) {
        append_line(h, to_json_line(n));
        insert_kill(h, std::move(n));
        return;
    }
    Kill merged = merge_kill(*match, n);
    // merge_kill may have moved ts. A recorded kill keeps its own, because the amend doesn't carry
    // ts and the list must stay sorted.
    merged.ts = match->ts;
    json::Value amend = changed_keys(to_value(*match), to_value(merged), match->id, kFixedKillKeys);
    // A repeat that adds nothing writes no line and leaves the stamp alone, so a catch-up over
    // known events doesn't grow the file.
    if (amend.is_null()) return;
    append_line(h, json::dump(amend));
    *match = std::move(merged);
}

void add_death(HistoryRecords& h, Death d, bool skip_if_near, std::int64_t since) {
    const std::int64_t last = sat_add(d.ts, kSameDeathMs);
    // With `since` at 1'000'000 and a new death at 1'500'000, one recorded at 1'200'000 causes the
    // new one to be dropped, not merged.
    if (skip_if_near) {
        auto near = first_at_or_after(h.deaths, since);
        if (near != h.deaths.end() && near->ts <= last) return;
    }
    auto match = first_at_or_after(h.deaths, sat_sub(d.ts, kSameDeathMs));
    // Anything from 10 s before to 10 s after the new death is the same death, so the range check
    // stands in for same_death.
    if (match == h.deaths.end() || match->ts > last) {
        append_line(h, to_json_line(d));
        insert_death(h, std::move(d));
        return;
    }
    Death merged = merge_death(*match, d);
    json::Value amend = changed_keys(to_value(*match), to_value(merged), match->id, kFixedDeathKeys);
    if (amend.is_null()) return;
    append_line(h, json::dump(amend));
    *match = std::move(merged);
}

void mark_seeded(HistoryRecords& h) {
    // One marker per history is enough, so repeated calls add no line.
    if (h.seeded) return;
    append_line(h, json::dump(json::Value{{"saved", true}, {"type", "seeded"}, {"v", 1}}));
    h.seeded = true;
}

// O_APPEND puts each write at the end of the file, whatever its size by then. On failure the
// descriptor is empty, and append_line then keeps counting without writing.
platform::UniqueFd open_append(const std::filesystem::path& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, fsutil::kPrivateFile));
    if (!fd) state::write_log_line(fmt::format("Can't open {}: {}", path.string(), os_error_text(errno)));
    return fd;
}

void read_back(HistoryRecords& h, std::string_view bytes) {
    std::string repaired;  // only a file that isn't all UTF-8 is copied
    if (!text::valid_utf8(bytes)) repaired = text::lossy_utf8(bytes);
    std::string_view rest = without_byte_order_marks(repaired.empty() ? bytes : std::string_view(repaired));
    ReadBackIds ids;
    // Records already in the lists are indexed too, so amends in `bytes` can name them.
    for (const auto& kill : h.kills) ids.kills.add(kill);
    for (const auto& death : h.deaths) ids.deaths.add(death);
    std::uint64_t unreadable = 0;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = text::trim(rest.substr(0, end));
        // A last line without a line break is still read, and then the loop ends.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty()) continue;
        // Counts unreadable lines as well, so the stamp matches the non-blank lines in the file.
        ++h.stamp;
        if (apply_line(h, ids, line)) ++unreadable;
    }
    if (unreadable > 0) {
        state::write_log_line(fmt::format("Skipped {} lines of {} that couldn't be read", unreadable, kFileName));
    }
}

void load(KillHistory& history) {
    history.with([](HistoryRecords& h) {
        std::error_code ec;
        // Looks at the link itself, so a link whose target is gone isn't taken for a missing
        // history: reading it fails, and it is treated as unreadable.
        const auto status = std::filesystem::symlink_status(h.path, ec);
        // `loaded` stays false, which makes catch_up do the first seeding; the same goes for the
        // unreadable case below, where write_whole first moves the file aside.
        if (status.type() == std::filesystem::file_type::not_found) return;
        auto bytes = fsutil::read_file(h.path, std::numeric_limits<std::size_t>::max());
        if (!bytes) {
            state::write_log_line(fmt::format("Can't read {}: {}", h.path.string(), error_text(bytes.error())));
            h.unreadable = true;
            return;
        }
        read_back(h, *bytes);
        h.file = open_append(h.path);
        h.loaded = true;
        // The last write was cut short, or the file was edited. Ending that line now keeps the
        // next record from being glued to it.
        if (h.file && !bytes->empty() && bytes->back() != '\n') {
            h.broken_line = false;
            write_bytes(h, "\n");
        }
    });
}

}  // namespace tickreel::history
