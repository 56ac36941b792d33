/*
 * Turns a game event or a fight report into a KeepJob with a title, a detail line, an icon and a
 * footage range padded around the moment it is about. Events enter at title_for_event; boss events
 * go on to boss_keep_job, which derives the range from the report. Merging two reports and adding
 * a combat log record also work by changing the report and running boss_keep_job again, so range
 * and detail stay in step with it. Times are in milliseconds, and the functions keep no state
 * between calls.
 */
#include "kept/kept_titles.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/sat.h"
#include "game/bosses.h"
#include "kept/kept_folders.h"
#include "state/storage/event_journal.h"

namespace tickreel::kept {

namespace {

using nlohmann::json;

constexpr std::int64_t kHourMs = 3'600'000;

// Times from outside saturate rather than overflow.
std::int64_t before(std::int64_t t, std::int64_t ms) { return sat_sub(t, ms); }
std::int64_t after(std::int64_t t, std::int64_t ms) { return sat_add(t, ms); }

// An empty string counts as missing, so the callers' fallbacks ("Boss", "Chest", the looked-up
// icon) apply to it too.
std::optional<std::string> text_field(const json& event, const char* key) {
    auto it = event.find(key);
    if (it == event.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

// A number held as floating point, such as 12.0, gives none, as does text.
std::optional<std::int64_t> integer_field(const json& event, const char* key) {
    auto it = event.find(key);
    if (it == event.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
        return static_cast<std::int64_t>(it->get<std::uint64_t>());
    return std::nullopt;
}

std::optional<std::string> icon_for(const json& event, const std::string& name) {
    if (auto icon = text_field(event, "icon")) return icon;
    if (auto slug = game::boss_slug(name)) return std::string(*slug);
    return std::nullopt;
}

bool is_run(const std::optional<std::string>& icon) { return icon && game::is_run_slug(*icon); }

// ms → truncated toward zero, saturating; not a number gives 0.
std::int64_t ms_of_secs(double secs) {
    const double ms = secs * 1000;
    if (std::isnan(ms)) return 0;
    // The limits sit just inside the 64-bit range (about 9.223e18), because casting a double
    // outside it is undefined; infinities end here too.
    if (ms >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (ms <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

// The report as the job makers may trust it: a length or start of more than 3 h is a broken report.
Report believable(Report report) {
    // An implausible length is dropped, not clamped, so start_anchor then works from the fight's
    // start or the run's bound.
    if (report.secs && !plausible_fight_secs(*report.secs)) report.secs.reset();
    return report;
}

// A timed run starts at its bound when that lies within the hour before `t`, else an hour before.
std::int64_t run_start(std::optional<std::int64_t> bound, std::int64_t t) {
    // With t = 10,000,000 the hour begins at 6,400,000: a bound of 7,000,000 is taken, while one
    // of 5,000,000, one after t or none at all gives 6,400,000.
    if (bound && *bound >= before(t, kHourMs) && *bound <= t) return *bound;
    return before(t, kHourMs);
}

// Picks where the footage should begin, before padding. The length counts back from the report's
// time, not from the death `b`: ts = 1,000,000 and 120 s give 880,000. When the fight's start is
// known as well, the earlier of the two wins. With neither, a raid goes back to its run's start
// and other fights to three minutes before `b`.
std::int64_t start_anchor(const Report& report, std::int64_t b) {
    const std::int64_t s = report.secs ? before(report.ts, ms_of_secs(*report.secs)) : 0;
    if (report.fight_start) {
        // A raid without a length reaches back to the run's start, since the fight's start alone
        // would leave out what came before it.
        if (report.raid && !report.secs) return std::min(run_start(report.entered, b), *report.fight_start);
        return report.secs ? std::min(*report.fight_start, s) : *report.fight_start;
    }
    if (report.secs) return s;
    if (!report.raid) return before(b, 180'000);
    return run_start(report.entered, b);
}

// The bound matters only when the icon is a run's; other chests get three minutes. With c =
// 1,000,000 the anchor is 820,000 and the range 810,000 to 1,010,000.
KeepJob chest_job(const json& event, std::int64_t c, std::optional<std::int64_t> bound) {
    const std::string name = text_field(event, "name").value_or("Chest");
    auto icon = icon_for(event, name);
    std::string detail = detail_text(integer_field(event, "kc"), std::nullopt, false);
    if (detail.empty()) detail = "Reward chest";
    std::int64_t anchor = before(c, 180'000);
    if (is_run(icon)) anchor = run_start(bound, c);
    return KeepJob::make(KeptKind::boss, name, std::move(detail), std::move(icon), before(std::min(c, anchor), 10'000),
                         after(c, 10'000), c);
}

// Only gathers the event's facts into a Report; boss_keep_job works out the range. A duration that
// isn't a number or isn't plausible is left unset.
KeepJob boss_kc_job(const json& event, std::int64_t c, std::optional<std::int64_t> bound) {
    const std::string name = text_field(event, "boss").value_or("Boss");
    auto icon = icon_for(event, name);
    Report report;
    report.ts = c;
    report.kc = integer_field(event, "kc");
    if (auto duration = event.find("duration"); duration != event.end() && duration->is_number()) {
        const double secs = duration->get<double>();
        if (plausible_fight_secs(secs)) report.secs = secs;
    }
    auto pb = event.find("pb");
    report.pb = pb != event.end() && pb->is_boolean() && pb->get<bool>();
    report.raid = is_run(icon);
    report.entered = bound;
    return boss_keep_job(name, std::move(icon), std::move(report));
}

// Either key may contain the other, so a short name matches a longer form. Empty keys are refused
// first because an empty string is found in any string.
bool keys_overlap(const std::string& a, const std::string& b) {
    return !a.empty() && !b.empty() && (a.find(b) != std::string::npos || b.find(a) != std::string::npos);
}

std::string name_key(const json& event) {
    auto name = event.find("name");
    return name != event.end() && name->is_string() ? game::boss_key(name->get_ref<const std::string&>()) : "";
}

}  // namespace

// An event whose time is zero or negative is placed at `now`. Only chests and boss kills use
// `bound`; bookmarks and deaths take fixed ranges.
std::optional<KeepJob> title_for_event(const json& event, std::optional<std::int64_t> bound, std::int64_t now) {
    if (!event.is_object()) return std::nullopt;
    auto type = event.find("type");
    if (type == event.end() || !type->is_string()) return std::nullopt;
    const std::int64_t ts = storage::event_ts(event);
    const std::int64_t c = ts > 0 ? ts : now;
    const std::string& kind = type->get_ref<const std::string&>();
    if (kind == "bookmark") {
        return KeepJob::make(KeptKind::bookmark, "Marked moment", "", std::nullopt, before(c, 60'000), after(c, 10'000),
                             c);
    }
    if (kind == "player_death") {
        auto killer = text_field(event, "killer");
        return KeepJob::make(KeptKind::death, "Death", killer ? "Killed by " + *killer : "", std::nullopt,
                             before(c, 60'000), after(c, 8'000), c);
    }
    if (kind == "chest") return chest_job(event, c, bound);
    if (kind == "boss_kc") return boss_kc_job(event, c, bound);
    return std::nullopt;
}

KeepJob boss_keep_job(std::string title, std::optional<std::string> icon, Report report) {
    report = believable(std::move(report));
    // The death is the better focus when known; the report's own time stands in until then.
    const std::int64_t b = report.death.value_or(report.ts);
    std::optional<double> fight_secs = report.secs;
    if (!fight_secs && !report.raid && report.fight_start)
        fight_secs = static_cast<double>(before(b, *report.fight_start)) / 1000;
    std::string detail = detail_text(report.kc, fight_secs, report.pb);
    // The inner min keeps the start from falling after the focus when the fight's start is later
    // than `b`. With ts = 1,000,000, death = 996,000 and 120 s, the anchor is 880,000, so the
    // range is 870,000 to 1,006,000.
    const std::int64_t start = before(std::min(b, start_anchor(report, b)), 10'000);
    KeepJob job =
        KeepJob::make(KeptKind::boss, std::move(title), std::move(detail), std::move(icon), start, after(b, 10'000), b);
    // The report stays with the job so that merge_pending_saves and fight_of_kill can rebuild it;
    // it is moved only after the range has been read from it.
    job.report = std::move(report);
    return job;
}

void merge_pending_saves(KeepJob& waiting, KeepJob incoming) {
    // Without two reports there is nothing to rebuild from, so the ranges are joined and the
    // longer detail is taken as the fuller one.
    if (!waiting.report || !incoming.report) {
        waiting.start_ms = std::min(waiting.start_ms, incoming.start_ms);
        waiting.end_ms = std::max(waiting.end_ms, incoming.end_ms);
        if (incoming.detail.size() > waiting.detail.size()) waiting.detail = std::move(incoming.detail);
        if (!waiting.icon) waiting.icon = std::move(incoming.icon);
        if (!waiting.report) waiting.report = std::move(incoming.report);
        return;
    }
    const auto timed = [](const Report& r) { return r.secs || r.fight_start; };
    // The waiting report is the base unless only the incoming one has timing. The base decides
    // time, death and range; the other just fills in a missing count or statistics and may add the
    // personal best.
    const bool incoming_base = timed(*incoming.report) && !timed(*waiting.report);
    Report base = incoming_base ? *incoming.report : *waiting.report;
    const Report& other = incoming_base ? *waiting.report : *incoming.report;
    if (!base.kc) base.kc = other.kc;
    base.pb = base.pb || other.pb;
    if (!base.stats) base.stats = other.stats;
    auto icon = waiting.icon ? waiting.icon : incoming.icon;
    KeepJob merged = boss_keep_job(waiting.title, std::move(icon), std::move(base));
    // The rebuilt job comes from KeepJob::make, so the waiting job's identity has to be put back.
    merged.id = waiting.id;
    merged.made_at = waiting.made_at;
    waiting = std::move(merged);
}

// Looks from 18 s before `t` to 2 s after it: for t = 100,000, from 82,000 to 102,000. A name
// match anywhere in that window beats a closer kill with another name.
std::optional<json> find_npc_kill_near(std::string_view title, std::int64_t t, std::span<const json> events,
                                       std::span<const std::int64_t> used) {
    const std::string key = game::boss_key(title);
    std::vector<const json*> candidates;
    for (const auto& event : events) {
        auto type = event.find("type");
        if (type == event.end() || *type != "npc_kill") continue;
        const std::int64_t ts = storage::event_ts(event);
        if (ts < before(t, 18'000) || ts > after(t, 2'000)) continue;
        if (std::find(used.begin(), used.end(), ts) != used.end()) continue;
        candidates.push_back(&event);
    }
    // Newest first, so both loops below can return their first hit.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const json* a, const json* b) { return storage::event_ts(*a) > storage::event_ts(*b); });
    for (const json* candidate : candidates)
        if (keys_overlap(key, name_key(*candidate))) return *candidate;
    // No name fitted: the newest kill from the last 6 s before `t` or later is accepted whatever
    // its name.
    for (const json* candidate : candidates)
        if (storage::event_ts(*candidate) >= before(t, 6'000)) return *candidate;
    return std::nullopt;
}

std::optional<KeepJob> fight_of_kill(const KeepJob& job, std::span<const json> events,
                                     std::span<const std::int64_t> used) {
    // A known death means the kill was already found, so running this on its own result changes
    // nothing.
    if (!job.report || job.report->death) return std::nullopt;
    auto kill = find_npc_kill_near(job.title, job.report->ts, events, used);
    if (!kill) return std::nullopt;
    const std::int64_t t = storage::event_ts(*kill);
    std::optional<std::int64_t> f = integer_field(*kill, "fightStartTs");
    // A start after the kill, or more than 3 h before it, is a broken record.
    if (f && (t < *f || before(t, *f) > static_cast<std::int64_t>(kLongestFightSecs * 1000))) f.reset();
    Report report = *job.report;
    report.death = t;
    // The earlier start wins: 500,000 in the report stays against 520,000 in the record, but gives
    // way to 480,000. A record without a start leaves the report's as it is.
    if (!(report.fight_start && (!f || *report.fight_start < *f))) report.fight_start = f;
    if (auto stats = kill->find("stats"); stats != kill->end() && stats->is_object()) report.stats = *stats;
    KeepJob found = boss_keep_job(job.title, job.icon, std::move(report));
    found.id = job.id;
    found.made_at = job.made_at;
    return found;
}

}  // namespace tickreel::kept
