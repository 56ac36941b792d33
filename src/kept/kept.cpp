/*
 * Decides for each recorded game event whether it notes a highlight clip, a saved replay or both.
 * The entry point at the bottom picks the rules by event type; each rule builds a candidate and
 * compares it with what is already waiting or saved, which ends in a merge, a drop or a new entry
 * in a list. Nothing is cut or written to the replay folders here. Moments and footage windows are
 * in event time, while the times at which entries are noted come from the steady clock, so the two
 * must not be compared with each other.
 */
#include "kept/kept.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "base/sat.h"
#include "game/bosses.h"
#include "kept/kept_highlights.h"
#include "kept/kept_titles.h"
#include "state/core/log.h"

namespace tickreel::kept {

namespace {

using clips::ClipLists;
using clips::HighlightKind;
using clips::PendingClip;
using nlohmann::json;

constexpr std::int64_t kHighlightAgeLimitMs = 600'000;  // older moments make no clip
// Measured on the steady clock from the time of saving; after that the saved highlight no longer
// stops a new clip.
constexpr std::int64_t kSavedHighlightLifeMs = 600'000;
constexpr std::int64_t kHighlightSlackMs = 3'000;
constexpr std::int64_t kMergeDistanceMs = 20'000;
constexpr std::int64_t kSameKillMs = 20'000;
// How long after a boss save's focus a chest still counts as part of that kill.
constexpr std::int64_t kChestAfterKillMs = 300'000;
constexpr std::int64_t kHourMs = 3'600'000;

// A missing or non-text type gives an empty string, which matches none of the rules' types, so
// such an event is passed over.
std::string type_of(const json& event) {
    auto type = event.find("type");
    return type != event.end() && type->is_string() ? type->get<std::string>() : std::string();
}

std::optional<std::string> text_of(const json& event, const char* key) {
    auto it = event.find(key);
    if (it == event.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool one_of(std::string_view type, std::initializer_list<std::string_view> types) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// An event without a positive timestamp counts as happening now.
std::int64_t event_time(const json& event, std::int64_t now) {
    const std::int64_t ts = storage::event_ts(event);
    return ts > 0 ? ts : now;
}

// The window already lies (with 3 s to spare on either side) in a clip holding the moment.
bool covered_by(std::int64_t start, std::int64_t end, const Highlight& h) {
    // A clip from 100 000 to 130 000 covers a window of 98 000 to 132 000 if the focus lies inside
    // the clip, but not a window that starts at 96 000, which is below 97 000.
    return start <= h.focus_ms && h.focus_ms <= end && h.start_ms >= sat_sub(start, kHighlightSlackMs) &&
           h.end_ms <= sat_add(end, kHighlightSlackMs);
}

// Drops expired saved highlights from the list before looking, so the check also changes
// `lists.saved`. Pending clips count only once taken; those still waiting are left to the merge in
// note_highlight.
bool already_in_a_clip(ClipLists& lists, const Highlight& h, std::int64_t steady_now) {
    std::erase_if(lists.saved, [&](const clips::SavedHighlight& s) {
        return sat_sub(steady_now, s.saved_at) >= kSavedHighlightLifeMs;
    });
    for (const auto& saved : lists.saved) {
        if (covered_by(saved.start_ms, saved.end_ms, h)) return true;
    }
    return std::any_of(lists.pending.begin(), lists.pending.end(), [&](const PendingClip& clip) {
        return clip.highlight && clip.taken && covered_by(clip.start_ms, clip.end_ms, h);
    });
}

bool overlaps_moment(const PendingClip& clip, const Highlight& h) {
    // The smaller focus is taken from the larger, so the gap is never negative, and the
    // subtraction saturates instead of overflowing.
    const std::int64_t gap =
        clip.focus_ms > h.focus_ms ? sat_sub(clip.focus_ms, h.focus_ms) : sat_sub(h.focus_ms, clip.focus_ms);
    // Any one of three is enough: the focuses are at most 20 s apart, or either focus lies in the
    // other's window.
    return gap <= kMergeDistanceMs || (clip.start_ms <= h.focus_ms && h.focus_ms <= clip.end_ms) ||
           (h.start_ms <= clip.focus_ms && clip.focus_ms <= h.end_ms);
}

// Widens the clip to hold both windows. The order of HighlightKind is the ranking: a higher kind
// takes over the highlight, title and focus and moves the old kind to `also`, while a lower one is
// only listed there. For equal kinds the longer title wins. The clip must have a highlight, which
// the caller's search ensures.
void take_in(PendingClip& clip, const Highlight& h) {
    clip.start_ms = std::min(clip.start_ms, h.start_ms);
    clip.end_ms = std::max(clip.end_ms, h.end_ms);
    if (h.kind > *clip.highlight) {
        clip.also.push_back(*clip.highlight);
        clip.highlight = h.kind;
        clip.title = h.title;
        clip.focus_ms = h.focus_ms;
    } else if (h.kind < *clip.highlight) {
        clip.also.push_back(h.kind);
    } else if (h.title.size() > clip.title.size()) {
        clip.title = h.title;
    }
    // Sorted first, because unique only removes duplicates that stand side by side.
    std::sort(clip.also.begin(), clip.also.end());
    clip.also.erase(std::unique(clip.also.begin(), clip.also.end()), clip.also.end());
}

PendingClip new_highlight_clip(const Highlight& h, std::int64_t steady_now) {
    PendingClip clip;
    clip.id = clips::next_clip_id();
    clip.title = h.title;
    clip.noted_at = steady_now;
    clip.start_ms = h.start_ms;
    clip.end_ms = h.end_ms;
    clip.focus_ms = h.focus_ms;
    clip.highlight = h.kind;
    return clip;
}

// Notes the clip, merged into a waiting one that shares its moment when there is one.
bool note_highlight(ClipLists& lists, const Highlight& h, std::int64_t steady_now) {
    // Tested before the search for a waiting clip, so a moment already covered neither widens
    // another clip nor starts a second one.
    if (already_in_a_clip(lists, h, steady_now)) {
        state::write_log_line(fmt::format("\"{}\" is in a highlight clip already", h.title));
        return false;
    }
    // Takes the first match in list order. A clip already taken is left as it is, so a moment that
    // goes beyond its window gets a clip of its own.
    auto waiting = std::find_if(lists.pending.begin(), lists.pending.end(), [&](const PendingClip& clip) {
        return clip.highlight && !clip.taken && overlaps_moment(clip, h);
    });
    if (waiting != lists.pending.end()) {
        take_in(*waiting, h);
        state::write_log_line(fmt::format("Highlight clip \"{}\" takes in another moment ({} s now)",
                                          clips::clip_title(*waiting), (waiting->end_ms - waiting->start_ms) / 1000));
        return true;
    }
    state::write_log_line(
        fmt::format("Will save a highlight clip \"{}\" ({} s)", h.title, (h.end_ms - h.start_ms) / 1000));
    lists.pending.push_back(new_highlight_clip(h, steady_now));
    return true;
}

void highlight_rules(const RuleParts& parts, const json& event, std::int64_t now) {
    if (!parts.state || !parts.clips) return;
    const std::int64_t t = event_time(event, now);
    // Tested against the event's own time, so an event that reaches the rules late does not ask
    // for old footage.
    if (t < sat_sub(now, kHighlightAgeLimitMs)) return;
    auto highlight = highlight_for_event(event, t, state::read_settings(*parts.state));
    if (!highlight) return;
    const std::int64_t steady_now = parts.clock->steady_ms();
    parts.clips->change([&](ClipLists& lists) { return note_highlight(lists, *highlight, steady_now); });
}

bool within(std::int64_t focus, std::int64_t from, std::int64_t to) { return from <= focus && focus <= to; }

// The saves of the rules' view: the waiting jobs and the own saved replays, each with kind, focus,
// title and icon.
struct SaveView {
    KeptKind kind;
    std::int64_t focus_ms;
    // Title and icon are borrowed from the job or library entry, so a view is valid only while its
    // source list stays unchanged and locked.
    const std::string* title;
    const std::optional<std::string>* icon;
};

std::vector<SaveView> saved_views(const KeptLibrary& library) {
    std::vector<SaveView> out;
    for (const auto& entry : library.own_entries)
        out.push_back({entry.kind, entry.focus_ms, &entry.title, &entry.icon});
    return out;
}

std::vector<SaveView> waiting_views(const std::vector<KeepJob>& jobs) {
    std::vector<SaveView> out;
    for (const auto& job : jobs) out.push_back({job.kind, job.focus_ms, &job.title, &job.icon});
    return out;
}

bool any_of_kind_within(std::span<const SaveView> saves, KeptKind kind, std::int64_t from, std::int64_t to) {
    return std::any_of(saves.begin(), saves.end(),
                       [&](const SaveView& s) { return s.kind == kind && within(s.focus_ms, from, to); });
}

// The latest boss save's focus more than 20 s before `t`, or the instance entry when that is later.
std::optional<std::int64_t> previous_kill_bound(std::span<const SaveView> waiting, std::span<const SaveView> saved,
                                                std::optional<std::int64_t> entered, std::int64_t t) {
    // Saves from the last 20 s are passed over as the same kill. With t at 100 000 and boss saves
    // at 50 000 and 85 000 the bound is 50 000; an instance entry at 60 000 would move it to 60
    // 000. With neither a save nor an entry there is no bound.
    std::optional<std::int64_t> bound;
    for (auto list : {waiting, saved}) {
        for (const auto& s : list) {
            if (s.kind == KeptKind::boss && s.focus_ms < sat_sub(t, kSameKillMs) && (!bound || s.focus_ms > *bound))
                bound = s.focus_ms;
        }
    }
    if (entered && (!bound || *entered > *bound)) return entered;
    return bound;
}

bool setting_allows(KeptKind kind, const state::Config& settings) {
    // A bookmark is kept whatever the settings say; a kind that is neither bookmark nor death
    // follows the boss setting.
    if (kind == KeptKind::bookmark) return true;
    if (kind == KeptKind::death) return settings.auto_keep_deaths;
    return settings.auto_keep_bosses;
}

// A later death in the same raid completes the waiting save of the first instead of making its own.
// Answers whether the death was taken care of (true also when the first one is saved already).
bool fold_raid_death(std::vector<KeepJob>& jobs, std::span<const SaveView> saved, const KeepJob& job,
                     std::optional<std::int64_t> entered, std::int64_t t, bool& changed) {
    // The raid is taken to begin at the instance entry; when that is unknown or later than the
    // death, the search goes back one hour instead.
    const std::int64_t begin = entered && *entered <= t ? *entered : sat_sub(t, kHourMs);
    const std::int64_t end = sat_add(t, kSameKillMs);
    KeepJob* first = nullptr;
    for (auto& waiting : jobs) {
        // Among several waiting deaths in the range, the one with the latest focus is chosen.
        if (waiting.kind == KeptKind::death && within(waiting.focus_ms, begin, end) &&
            (!first || waiting.focus_ms >= first->focus_ms))
            first = &waiting;
    }
    if (first) {
        // A detail already there is kept. The death is then still taken care of, but `changed`
        // stays false because the list is as it was.
        if (first->detail.empty()) {
            first->detail = job.detail;
            changed = true;
        }
        return true;
    }
    return any_of_kind_within(saved, KeptKind::death, begin, end);
}

bool same_kill(const SaveView& s, const KeepJob& job, std::int64_t t) {
    // The window is centred on the event's time and both ends count: at t = 100 000 it accepts a
    // focus from 80 000 to 120 000.
    return s.kind == job.kind && within(s.focus_ms, sat_sub(t, kSameKillMs), sat_add(t, kSameKillMs)) &&
           same_boss_as(job, *s.icon, *s.title);
}

// Queues a replay to save unless the same kill is saved already (merged into one still waiting), with both
// lists held; answers whether the journal changed.
bool note_save(std::vector<KeepJob>& jobs, const KeptLibrary& library, KeepJob job, std::optional<std::int64_t> entered,
               const json& event, std::int64_t t) {
    const auto saved = saved_views(library);
    const auto waiting = waiting_views(jobs);
    // A chest makes no save of its own when a boss save, waiting or saved, has its focus between 5
    // minutes before and 20 s after it: for a chest at 400 000 that is 100 000 to 420 000.
    if (type_of(event) == "chest" &&
        (any_of_kind_within(waiting, KeptKind::boss, sat_sub(t, kChestAfterKillMs), sat_add(t, kSameKillMs)) ||
         any_of_kind_within(saved, KeptKind::boss, sat_sub(t, kChestAfterKillMs), sat_add(t, kSameKillMs))))
        return false;
    bool changed = false;
    if (job.kind == KeptKind::death && text_of(event, "raid") && fold_raid_death(jobs, saved, job, entered, t, changed))
        return changed;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        // waiting[i] describes jobs[i], since the views were built in list order and nothing has
        // been added since. The function returns right after the merge, as the merge may leave the
        // views stale and `job` has been moved from.
        if (same_kill(waiting[i], job, t)) {
            merge_pending_saves(jobs[i], std::move(job));
            return true;
        }
    }
    // A bookmark may merge with a waiting save above, but one already saved does not stop it.
    if (job.kind != KeptKind::bookmark &&
        std::any_of(saved.begin(), saved.end(), [&](const SaveView& s) { return same_kill(s, job, t); }))
        return false;
    // Logged before the push, which moves the job's title away.
    state::write_log_line(fmt::format("Will save {} \"{}\" ({} s of footage)", kind_display_name(job.kind), job.title,
                                      (job.end_ms - job.start_ms) / 1000));
    jobs.push_back(std::move(job));
    return true;
}

void saved_replay_rules(const RuleParts& parts, const json& event, std::int64_t now) {
    if (!parts.state || !parts.pending || !parts.library) return;
    const std::int64_t t = event_time(event, now);
    const auto entered = parts.encounters ? parts.encounters->marks().entered : std::nullopt;
    const auto settings = state::read_settings(*parts.state);
    // The waiting saves and the library are read under both locks, so that a save finishing in between (leaving
    // the list for the library) is neither missed nor noted twice; taken in their one order (kept_jobs.h).
    parts.pending->change([&](std::vector<KeepJob>& jobs) {
        return parts.library->with([&](const KeptLibrary& library) {
            // The bound is worked out inside both locks from the lists that note_save checks next,
            // so the two agree. The temporary views live until the call returns, and the bound is
            // a plain number that does not point into them.
            const auto bound = previous_kill_bound(waiting_views(jobs), saved_views(library), entered, t);
            auto job = title_for_event(event, bound, now);
            if (!job || !setting_allows(job->kind, settings)) return false;
            job->made_at = parts.clock->steady_ms();
            return note_save(jobs, library, std::move(*job), entered, event, t);
        });
    });
}

}  // namespace

bool same_boss_as(const KeepJob& job, std::optional<std::string_view> icon, std::string_view title) {
    // When both have an icon the titles are not looked at, so different icons mean different
    // bosses even if the boss keys agree.
    if (job.icon && icon) return *job.icon == *icon;
    return game::boss_key(job.title) == game::boss_key(title);
}

void auto_keep_rules(const RuleParts& parts, const json& event, std::int64_t now) {
    const std::string type = type_of(event);
    // A boss_kc event is in both lists, so one kill can note a highlight clip and a saved replay.
    if (one_of(type, {"loot", "drop", "highlight", "boss_kc"})) highlight_rules(parts, event, now);
    if (one_of(type, {"chest", "boss_kc", "bookmark", "player_death"})) saved_replay_rules(parts, event, now);
}

storage::EventListener auto_keep_listener(RuleParts parts) {
    // The listener holds its own RuleParts, whose shared pointers keep the state and the lists
    // alive as long as the listener exists.
    return [parts = std::move(parts)](const json& event, std::int64_t now) { auto_keep_rules(parts, event, now); };
}

}  // namespace tickreel::kept
