/*
 * Cuts time windows out of the event journal and works out fight reports on those copies. During a
 * journal walk only raw lines are stored; they are parsed after the walk has returned. Events
 * older than a window are reduced to the newest of each type and appended behind the window's own.
 * For reports, kills are sorted, grouped by nearness, and each group gets one window and one
 * index. Results are remembered by the address of the kill event, so those events must stay where
 * they are for as long as the reports are used.
 */
#include "pvm/journal_window.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <string>

#include "base/sat.h"

namespace tickreel::pvm {

namespace {

constexpr std::int64_t kGroupSpanMs = 900'000;
constexpr std::size_t kGroupMostKills = 200;
constexpr std::int64_t kWindowBeforeMs = 660'000;
// Must stay above the 18 s after a kill in which fight_of_kill still looks for the kill count.
constexpr std::int64_t kWindowAfterMs = 20'000;

// The latest event of each type before a window, as whatever the source keeps of it.
template <typename Kept>
class Carried {
public:
    // When this event is the latest of its type so far, `keep` stores it.
    template <typename Keep>
    void offer(std::string_view type, std::int64_t ts, Keep&& keep) {
        auto it = latest_.find(type);
        if (it == latest_.end()) {
            it = latest_.emplace(std::string(type), std::pair<std::int64_t, Kept>{ts, Kept{}}).first;
        } else if (ts < it->second.first) {
            // Only strictly older events are refused, so of equal times the one offered last is
            // kept.
            return;
        }
        it->second.first = ts;
        keep(it->second.second);
    }
    template <typename Visit>
    void each(Visit&& visit) {
        for (auto& [type, entry] : latest_) visit(entry.second);
    }

private:
    // The transparent comparison lets a string_view be looked up directly; a string is built only
    // for a type not seen yet.
    std::map<std::string, std::pair<std::int64_t, Kept>, std::less<>> latest_;
};

}  // namespace

std::vector<Event> window_events(std::span<const Event> events, std::int64_t from, std::int64_t to) {
    std::vector<Event> out;
    Carried<const Event*> carried;
    for (const Event& e : events) {
        const std::int64_t t = storage::event_ts(e);
        // Skips instead of stopping, so the list needn't be in time order.
        if (t > to) continue;
        if (t >= from) {
            out.push_back(e);
            continue;
        }
        // Inside the window an event is copied whatever its shape; to be carried it needs a string
        // "type".
        if (!e.is_object()) continue;
        auto type = e.find("type");
        if (type == e.end() || !type->is_string()) continue;
        // Holds only a pointer into `events`, so just the final winners are copied.
        carried.offer(type->get_ref<const std::string&>(), t, [&](const Event*& kept) { kept = &e; });
    }
    // These are older than the window yet come last, in order of type name, so the result as a
    // whole isn't in time order.
    carried.each([&](const Event* e) { out.push_back(*e); });
    return out;
}

JournalLines::JournalLines(const storage::EventJournal& journal, const Pick& pick) {
    journal.read(storage::TimeRange::all(), {}, [&](const storage::JournalEvent& e) {
        // The bounds take in every event, before `pick` has its say. `pick` runs within the walk,
        // so it should stay cheap.
        oldest_ = std::min(oldest_, e.ts);
        newest_ = std::max(newest_, e.ts);
        if (pick(e.ts, e.type)) add(e.ts, e.type, e.line);
    });
}

// Type names are stored once and referred to by position, and all text shares one buffer. The
// offset is the buffer's size before appending: after lines of 40 and 60 bytes the third starts at
// 100.
void JournalLines::add(std::int64_t ts, std::string_view type, std::string_view line) {
    auto known = std::find(types_.begin(), types_.end(), type);
    if (known == types_.end()) known = types_.insert(types_.end(), std::string(type));
    lines_.push_back(Line{ts, static_cast<std::uint32_t>(known - types_.begin()), text_.size(), line.size()});
    text_.append(line);
}

// A line that doesn't parse becomes a null event instead of throwing, so positions still match
// `ts` and `type`. `i` isn't checked and must be below `size`.
Event JournalLines::value(std::size_t i) const {
    const auto& line = lines_[i];
    auto value = nlohmann::json::parse(std::string_view(text_).substr(line.offset, line.length), nullptr, false);
    return value.is_discarded() ? Event() : value;
}

std::vector<Event> journal_window(const storage::EventJournal& journal, std::int64_t from, std::int64_t to) {
    JournalLines lines;
    Carried<std::string> carried;
    // The walk begins at the oldest event, not at `from`, because the state to carry in may be far
    // older.
    journal.read(storage::TimeRange::until(to), {}, [&](const storage::JournalEvent& e) {
        if (e.ts >= from) {
            lines.add(e.ts, e.type, e.line);
        } else if (!e.type.empty()) {
            carried.offer(e.type, e.ts, [&](std::string& line) { line.assign(e.line); });
        }
    });
    std::vector<Event> out;
    out.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) out.push_back(lines.value(i));
    carried.each([&](const std::string& line) {
        auto value = nlohmann::json::parse(line, nullptr, false);
        // An unreadable carried line is dropped, whereas one inside the window remains as a null
        // event.
        if (!value.is_discarded()) out.push_back(std::move(value));
    });
    return out;
}

std::vector<KillGroup> group_kills(std::span<const Event* const> kills) {
    std::vector<KillGroup> groups;
    std::int64_t base = 0;
    for (const Event* kill : kills) {
        const auto start = fight_start(*kill);
        if (!start) continue;
        const std::int64_t ts = storage::event_ts(*kill);
        // The span runs from the first kill's fight start to this kill's time. With a base of 0, a
        // kill at 900,000 still joins and one at 900,001 opens a new group.
        if (groups.empty() || sat_sub(ts, base) > kGroupSpanMs || groups.back().kills.size() >= kGroupMostKills) {
            groups.push_back(
                KillGroup{{}, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()});
            base = start->start_ms;
        }
        auto& g = groups.back();
        g.kills.push_back(kill);
        // A later kill may have an earlier fight start, hence the minimum. A fight from 1,000,000
        // to its kill at 1,060,000 needs the window 340,000 to 1,080,000.
        g.from = std::min(g.from, sat_sub(start->start_ms, kWindowBeforeMs));
        g.to = std::max(g.to, sat_add(ts, kWindowAfterMs));
    }
    return groups;
}

LiveKills::LiveKills(const storage::EventJournal& journal) {
    static constexpr std::array<std::string_view, 2> kTypes = {"npc_kill", "boss_kc"};
    events = journal.events(storage::TimeRange::all(), kTypes);
    // The index is built from `events`, which must be filled first and left unchanged afterwards.
    index = storage::index_events_by_type(events);
}

void LiveReports::prepare(std::span<const Event* const> kills) {
    std::vector<const Event*> pending;
    for (const Event* kill : kills) {
        if (memo_.contains(kill)) continue;
        if (!fight_start(*kill)) {
            // Remembering the failure keeps the kill from being examined again on the next call.
            memo_.emplace(kill, std::nullopt);
            continue;
        }
        pending.push_back(kill);
    }
    // group_kills compares each kill only with the newest group, so it depends on this order.
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Event* a, const Event* b) { return storage::event_ts(*a) < storage::event_ts(*b); });
    pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
    for (const auto& group : group_kills(pending)) {
        const auto events = journal_window(journal_, group.from, group.to);
        const auto index = storage::index_events_by_type(events);
        for (const Event* kill : group.kills) memo_.emplace(kill, fight_of_kill(index, *kill));
    }
}

// A kill not prepared before costs a journal walk of its own here, so callers with many kills
// should hand them to `prepare` together first.
std::optional<FightReport> LiveReports::report(const Event& kill) {
    prepare(std::span<const Event* const>(std::array{&kill}));
    auto it = memo_.find(&kill);
    return it == memo_.end() ? std::nullopt : it->second;
}

}  // namespace tickreel::pvm
