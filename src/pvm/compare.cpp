/*
 * Sets a kill beside the earlier kills of a boss and works out the fastest one and the averages.
 * reply_for_kill drives it: earlier_kills picks saved replays from the library and gets their
 * reports through SavedFightCache, then live kills not yet counted are added, and
 * compare_with_earlier reduces them all to a FightCompare. The cache is the shared state here. Its
 * mutex guards the entries but is not held while a replay is being read.
 */
#include "pvm/compare.h"

#include <sys/stat.h>
#include <algorithm>
#include <compare>
#include <set>

#include "base/sat.h"
#include "game/bosses.h"
#include "kept/kept_meta_events.h"
#include "state/storage/event_journal.h"

namespace tickreel::pvm {

namespace {

// Used both to spot a live kill that a saved replay already covers and to tie a report to a
// replay's focus, so changing it moves both.
constexpr std::int64_t kSameKillMs = 2'000;

std::optional<double> as_figure(const std::optional<std::int64_t>& v) {
    return v ? std::optional(static_cast<double>(*v)) : std::nullopt;
}

// meta.json's change time and size, to tell a rewritten file from the one read before.
std::optional<std::pair<std::int64_t, std::uint64_t>> meta_stamp(const std::filesystem::path& folder) {
    struct stat st {};
    if (::stat((folder / "meta.json").c_str(), &st) != 0) return std::nullopt;
    return std::pair{static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                     static_cast<std::uint64_t>(st.st_size)};
}

// The replay's focus time and boss key pick the kill out of its events. The report's own kill
// count wins, and the summary's fills in only when the report has none.
std::optional<FightReport> fight_in_events(const kept::KeptSummary& summary, std::span<const Event> events) {
    const auto index = storage::index_events_by_type(events);
    const Event* kill = find_kill_event(index, std::nullopt, summary.focus_ms, summary.boss_key);
    if (kill == nullptr) return std::nullopt;
    auto report = fight_of_kill(index, *kill);
    if (!report) return std::nullopt;
    if (!report->kc) report->kc = summary.kc;
    report->kept_id = summary.id;
    return report;
}

// With `own`, live kills are matched on the killed NPC's own boss key. Otherwise the comparison
// runs under another boss name, and kills_of_boss looks them up by `key`.
std::vector<const Event*> live_candidates(const EventIndex& kills, const FightReport& report, std::string_view key,
                                          bool own) {
    if (!own) return kills_of_boss(kills, key);
    std::vector<const Event*> out;
    for (const Event* e : events_of_type(kills, "npc_kill"))
        if (boss_key_of(*e, "name") == report.boss_key) out.push_back(e);
    return out;
}

// A kill the saved replays count already: by its id, or, without one, by lying within 2 s of theirs.
bool counted_already(const Event& kill, std::span<const FightReport> saved, const std::set<std::string>& seen) {
    if (auto id = string_field(kill, "killId")) return seen.contains(*id);
    const std::int64_t ts = storage::event_ts(kill);
    return std::any_of(saved.begin(), saved.end(), [&](const FightReport& r) { return within(ts, r.ts, kSameKillMs); });
}

}  // namespace

// Positions follow kSummaryKeys. Figure 0 is always set, from the ticks when there is no game time
// (150 ticks give 90.0), and compare_with_earlier dereferences it unchecked. Missing damage or
// supplies leave their figures empty rather than 0, which keeps them out of the averages.
FightSummary fight_summary(const FightReport& r) {
    FightSummary s;
    s.figures[0] = r.game_secs ? *r.game_secs : static_cast<double>(r.ticks) * 600.0 / 1000.0;
    s.figures[1] = r.uptime.percent;
    if (r.damage) {
        s.figures[2] = static_cast<double>(r.damage->dealt);
        s.figures[3] = static_cast<double>(r.damage->taken);
    }
    s.figures[4] = as_figure(r.prayer_switches);
    if (r.supplies) {
        s.figures[5] = static_cast<double>(r.supplies->food);
        s.figures[6] = static_cast<double>(r.supplies->doses);
    }
    return s;
}

std::optional<FightCompare> compare_with_earlier(std::int64_t ts, std::span<const FightReport> fights) {
    std::vector<const FightReport*> earlier;
    std::vector<FightSummary> summaries;
    for (const auto& f : fights) {
        // Strictly earlier, so the kill being compared never counts against itself even if
        // `fights` holds it.
        if (f.ts >= ts) continue;
        earlier.push_back(&f);
        summaries.push_back(fight_summary(f));
    }
    if (earlier.empty()) return std::nullopt;
    std::size_t best = 0;
    for (std::size_t i = 1; i < earlier.size(); ++i) {
        // strong_order gives doubles a total order. Equal times go to the older kill, so a later
        // tie does not take over the best.
        const auto order = std::strong_order(*summaries[i].figures[0], *summaries[best].figures[0]);
        if (order < 0 || (order == 0 && earlier[i]->ts < earlier[best]->ts)) best = i;
    }
    FightCompare c;
    c.earlier = earlier.size();
    c.pb = summaries[best];
    c.pb_ts = earlier[best]->ts;
    c.pb_kc = earlier[best]->kc;
    c.pb_kept_id = earlier[best]->kept_id;
    for (std::size_t k = 0; k < kSummaryKeys.size(); ++k) {
        // Adding to -0.0 leaves every value as it is, including -0.0 itself. Each figure is
        // divided by the number of fights that have it: uptimes of 90, none and 80 average 85.
        double sum = -0.0;
        std::size_t count = 0;
        for (const auto& s : summaries) {
            if (!s.figures[k]) continue;
            sum += *s.figures[k];
            ++count;
        }
        if (count > 0) c.average.figures[k] = sum / static_cast<double>(count);
    }
    return c;
}

std::optional<FightReport> SavedFightCache::fight_of_saved_replay(const kept::KeptSummary& summary,
                                                                  const std::filesystem::path& folder) {
    // Taken before the events are read: if meta.json is rewritten meanwhile, the entry carries the
    // old stamp and the next call reads again.
    const auto stamp = meta_stamp(folder);
    if (!stamp) return std::nullopt;
    const std::string key = folder.string();
    {
        // Held for the lookup alone, so a slow read does not block other replays. Two threads may
        // read the same replay at once, and the later one then overwrites the entry.
        std::lock_guard hold(mutex_);
        auto it = entries_.find(key);
        if (it != entries_.end() && it->second.mtime_ns == stamp->first && it->second.size == stamp->second)
            return it->second.report;
    }
    auto events = read_events(folder);
    if (!events) return std::nullopt;
    auto report = fight_in_events(summary, *events);
    if (!report) return std::nullopt;
    std::lock_guard hold(mutex_);
    entries_.insert_or_assign(key, Entry{stamp->first, stamp->second, *report});
    return report;
}

Result<std::vector<Event>> SavedFightCache::read_events(const std::filesystem::path& folder) {
    // Counted before the read, so failed reads count too, while cache hits do not.
    ++replays_read_;
    return kept::MetaEvents::deserialize(folder);
}

std::vector<FightReport> earlier_kills(const kept::LibraryCell& library, SavedFightCache& cache,
                                       std::string_view boss_key, std::int64_t ts) {
    std::vector<std::pair<kept::KeptSummary, std::filesystem::path>> picked;
    library.with([&](const kept::KeptLibrary& l) {
        for (auto& s : kept::clone_entries(l.own_entries)) {
            if (s.boss_key != boss_key || s.focus_ms >= ts) continue;
            // The folder is built from s.id before `s` is moved away. Reading the replays waits
            // until the library callback has returned.
            auto folder = l.folder / s.id;
            picked.emplace_back(std::move(s), std::move(folder));
        }
    });
    std::vector<FightReport> reports;
    for (const auto& [summary, folder] : picked)
        if (auto r = cache.fight_of_saved_replay(summary, folder)) reports.push_back(std::move(*r));
    return reports;
}

FightReply reply_for_kill(const kept::LibraryCell& library, SavedFightCache& cache, FightReport report,
                          std::string_view key, const std::string& title, const LiveFights& live) {
    auto fights = earlier_kills(library, cache, key, report.ts);
    const bool own = names_overlap(key, report.boss_key);
    std::set<std::string> seen;
    for (const auto& f : fights)
        if (f.kill_id) seen.insert(*f.kill_id);
    // The saved reports fill the front of `fights`. Live kills are checked against that part
    // alone, and their reports are appended behind it.
    const std::size_t saved_count = fights.size();
    std::vector<const Event*> candidates;
    for (const Event* e : live_candidates(live.kills, report, key, own)) {
        if (storage::event_ts(*e) >= report.ts) continue;
        if (counted_already(*e, std::span(fights).first(saved_count), seen)) continue;
        candidates.push_back(e);
    }
    live.reports.prepare(candidates);
    for (const Event* e : candidates)
        if (auto r = live.reports.report(*e)) fights.push_back(std::move(*r));
    FightReply reply;
    reply.compare = compare_with_earlier(report.ts, fights);
    reply.report = std::move(report);
    // The title is given when the comparison ran under a name that does not overlap the killed
    // NPC's.
    if (!own) reply.boss = title;
    return reply;
}

// A report outside the range is left untouched: with the focus at 10,000 ms, a kill at 12,500 ms
// is not tied.
bool tie_to_replay(FightReport& report, const kept::KeptSummary& summary) {
    if (!within(report.ts, summary.focus_ms, kSameKillMs)) return false;
    if (!report.kc) report.kc = summary.kc;
    report.kept_id = summary.id;
    return true;
}

}  // namespace tickreel::pvm
