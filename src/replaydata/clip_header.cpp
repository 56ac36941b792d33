/*
 * Builds the JSON header of a clip from one record, which is either the saved replay's summary or
 * one made from the clip's events. header_record tries boss kills, then chests, then deaths, and
 * turns the winning job into a summary. clip_header then decides between a header that takes its
 * kind, title and focus from that record and a "manual" one that takes title and focus from the
 * request. Both forms carry the same keys, with null where there is no value.
 */
#include "replaydata/clip_header.h"

#include <cmath>
#include <vector>

#include "base/sat.h"
#include "base/text.h"
#include "game/bosses.h"
#include "kept/kept.h"
#include "kept/kept_folders.h"
#include "kept/kept_save.h"
#include "kept/kept_titles.h"
#include "state/storage/event_journal.h"
#include "state/storage/marks.h"

namespace tickreel::replaydata {

namespace {

// boss_kc events are read from 2 s before the clip to 18 s after it, because matching a kill to
// its fight can give a job with another focus. A clip from 100,000 to 160,000 looks at events from
// 98,000 to 178,000.
constexpr std::int64_t kKcBeforeClip = 2'000;
constexpr std::int64_t kKcAfterClip = 18'000;
constexpr std::int64_t kSameKillMs = 20'000;

bool is_type(const Value& event, std::string_view type) {
    const Value& t = member(event, "type");
    return t.is_string() && t.get_ref<const std::string&>() == type;
}

kept::KeptSummary summary_of(const kept::KeepJob& job) {
    kept::KeptSummary s;
    s.kind = job.kind;
    s.title = job.title;
    s.detail = job.detail;
    s.icon = job.icon;
    s.focus_ms = job.focus_ms;
    if (job.report) {
        s.kc = job.report->kc;
        s.stats = job.report->stats;
    }
    s.fight_secs = kept::fight_secs_of(job.report);
    return kept::kc_from_detail(std::move(s));
}

// Goes through the events in order and keeps one candidate: a kill that can't be merged but has
// its focus in the clip replaces the earlier one, so the last group of kills wins.
std::optional<kept::KeepJob> boss_kills(std::span<const Value> events, std::int64_t start, std::int64_t end) {
    std::optional<kept::KeepJob> candidate;
    std::vector<std::int64_t> used;
    for (const auto& event : events) {
        const std::int64_t t = storage::event_ts(event);
        if (!is_type(event, "boss_kc") || t < sat_sub(start, kKcBeforeClip) || t > sat_add(end, kKcAfterClip)) continue;
        auto job = kept::title_for_event(event, std::nullopt, t);
        if (!job) continue;
        if (auto fight = kept::fight_of_kill(*job, events, used)) {
            // The deaths of fights already matched are handed to the later fight_of_kill calls.
            if (fight->report && fight->report->death) used.push_back(*fight->report->death);
            job = std::move(fight);
        }
        // Merging is tried before the range test, so a kill focused outside the clip can still
        // join. With the clip's end at 160,000 and a candidate at 150,000, a kill of the same boss
        // at 168,000 is merged (18,000 apart), while one at 171,000 is dropped.
        if (candidate && std::llabs(sat_sub(job->focus_ms, candidate->focus_ms)) <= kSameKillMs &&
            kept::same_boss_as(*candidate, job->icon, job->title)) {
            kept::merge_pending_saves(*candidate, std::move(*job));
        } else if (start <= job->focus_ms && job->focus_ms <= end) {
            candidate = std::move(job);
        }
    }
    return candidate;
}

// Walks backwards, so the first event that gets a title is the latest one; events without a title
// are passed over.
std::optional<kept::KeepJob> last_titled(std::span<const Value> events, std::string_view type, std::int64_t start,
                                         std::int64_t end) {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        const std::int64_t t = storage::event_ts(*it);
        if (!is_type(*it, type) || t < start || t > end) continue;
        if (auto job = kept::title_for_event(*it, std::nullopt, t)) return job;
    }
    return std::nullopt;
}

Value or_null(const auto& optional) { return optional ? Value(*optional) : Value(nullptr); }

// JSON has no form for NaN or infinity, so those become null.
Value finite_or_null(const std::optional<double>& v) { return v && std::isfinite(*v) ? Value(*v) : Value(nullptr); }

std::string_view header_kind(const kept::KeptSummary& record) {
    return kept::is_friend(record) ? "manual" : kept::kind_word(record.kind);
}

void put_record_values(Value& header, const kept::KeptSummary* record) {
    header["icon"] = record ? or_null(record->icon) : Value(nullptr);
    header["bossKey"] = record ? or_null(record->boss_key) : Value(nullptr);
    header["kc"] = record ? or_null(record->kc) : Value(nullptr);
    header["fightSecs"] = record ? finite_or_null(record->fight_secs) : Value(nullptr);
    header["stats"] = record ? or_null(record->stats) : Value(nullptr);
}

std::string request_title(const std::string& title, std::span<const Value> events, std::int64_t start,
                          std::int64_t end) {
    if (!title.empty()) return title;
    return storage::encounter_at(events, start, end).value_or("Clip");
}

}  // namespace

std::optional<kept::KeptSummary> header_record(std::span<const Value> events, std::int64_t start, std::int64_t end) {
    auto job = boss_kills(events, start, end);
    if (!job) job = last_titled(events, "chest", start, end);
    if (!job) job = last_titled(events, "player_death", start, end);
    if (!job) return std::nullopt;
    return summary_of(*job);
}

Value clip_header(std::optional<std::int64_t> focus, const std::string& title, const kept::KeptSummary* saved,
                  std::span<const Value> events, std::int64_t start, std::int64_t end) {
    std::optional<kept::KeptSummary> record;
    // Both ends count as inside. A saved replay focused elsewhere is ignored, and the events are
    // asked instead.
    if (saved && start <= saved->focus_ms && saved->focus_ms <= end) record = *saved;
    if (!record) record = header_record(events, start, end);
    Value header = Value::object();
    // A requested focus makes the header "manual" even when a record was found; the record then
    // lends only its detail and the values of put_record_values.
    if (focus || !record) {
        header["kind"] = "manual";
        header["title"] = request_title(title, events, start, end);
        header["detail"] = record && focus ? record->detail : std::string();
        header["focus"] = or_null(focus);
        // Without a focus this branch has no record either, so all five values are null.
        put_record_values(header, focus ? (record ? &*record : nullptr) : nullptr);
        return header;
    }
    header["kind"] = header_kind(*record);
    header["title"] = record->title;
    header["detail"] = record->detail;
    header["focus"] = record->focus_ms;
    put_record_values(header, &*record);
    return header;
}

}  // namespace tickreel::replaydata
