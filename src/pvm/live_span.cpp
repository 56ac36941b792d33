/*
 * Decides whether combat is under way and when its current run began. Feeding sorts events into
 * activity and end marks, in whatever order they come; `span` sorts both by time, finds the newest
 * activity, checks the marks near it and then walks back until a long gap or an end mark. Copied
 * journal lines whose type alone doesn't prove activity are kept as positions and parsed only when
 * that walk reaches them.
 */
#include "pvm/live_span.h"

#include <algorithm>
#include <limits>

#include "base/sat.h"

namespace tickreel::pvm::attacks {

namespace {

constexpr std::int64_t kRunGapMs = 60'000;
// Marks this long before an activity are still weighed, because a stray hit can land just after
// the kill. With a kill at 50,000, a hit at 52,000 and the next at 65,000, the kill still
// separates the last two.
constexpr std::int64_t kMarkLeadMs = 3'600;
constexpr std::int64_t kKillHoldMs = 10'000;
constexpr std::int64_t kGraceMs = 5'000;

// Poison and other hits over time can go on without an opponent, so they don't count, nor do hits
// of 0.
bool is_hit_taken(const Event& event) {
    auto amount = whole_field(event, "amount");
    return amount && *amount > 0 && !is_over_time_hit(event);
}

bool is_activity_event(std::string_view type, const Event& event) {
    if (type == "attack") return true;
    if (type == "npc_attack") return whole_field(event, "tick").has_value();
    return type == "damage_taken" && is_hit_taken(event);
}

bool left_instance(const Event& event) {
    // Only an explicit false counts as leaving; a missing or non-boolean member doesn't.
    if (!event.is_object()) return false;
    auto in = event.find("inInstance");
    return in != event.end() && in->is_boolean() && !in->get<bool>();
}

}  // namespace

// buffer_live_span copies only these types, so a type newly handled in `feed` must be added here
// too.
bool LiveTracker::wants(std::string_view type) {
    return type == "attack" || type == "npc_attack" || type == "damage_taken" || type == "npc_kill" ||
           type == "npc_death" || type == "player_death" || type == "instance";
}

void LiveTracker::feed(std::int64_t ts, std::string_view type, const Event& event) {
    if (is_activity_event(type, event)) {
        activity_.push_back({ts, std::nullopt});
    } else if (type == "npc_kill" || type == "npc_death") {
        // A kill lets the run go on for a short while, whereas the player's death or leaving ends
        // it outright.
        ends_.push_back({ts, true});
    } else if (type == "player_death" || (type == "instance" && left_instance(event))) {
        ends_.push_back({ts, false});
    }
}

void LiveTracker::feed(const Event& event) {
    if (auto type = string_field(event, "type")) feed(storage::event_ts(event), *type, event);
}

void LiveTracker::feed(const JournalLines& lines, std::size_t i) {
    const auto type = lines.type(i);
    if (type == "npc_attack" || type == "damage_taken") {
        // Stored positions are resolved against the last `lines` given, so one tracker should be
        // fed from a single JournalLines.
        lines_ = &lines;
        activity_.push_back({lines.ts(i), i});
    } else if (type == "instance") {
        // Parsed at once, since a member decides whether it is an end mark at all.
        feed(lines.ts(i), type, lines.value(i));
    } else if (wants(type)) {
        // For the remaining types the type alone decides, so an empty object will do and the line
        // isn't parsed.
        feed(lines.ts(i), type, Event::object());
    }
}

bool LiveTracker::is_activity(const Activity& a) const {
    if (!a.line || lines_ == nullptr) return true;
    return is_activity_event(lines_->type(*a.line), lines_->value(*a.line));
}

std::optional<std::size_t> LiveTracker::activity_before(std::size_t i, std::int64_t ts) const {
    for (std::size_t j = i + 1; j-- > 0;) {
        // Tested before the line is parsed, so nothing beyond the gap is read. Seen from 100,000,
        // an entry at 40,001 is near enough and one at 40,000 isn't.
        if (sat_sub(ts, activity_[j].ts) >= kRunGapMs) return std::nullopt;
        if (is_activity(activity_[j])) return j;
    }
    return std::nullopt;
}

std::optional<LiveSpan> LiveTracker::span(std::int64_t now) {
    std::stable_sort(activity_.begin(), activity_.end(),
                     [](const Activity& a, const Activity& b) { return a.ts < b.ts; });
    std::stable_sort(ends_.begin(), ends_.end(), [](const EndMark& a, const EndMark& b) { return a.ts < b.ts; });
    std::optional<std::size_t> newest;
    for (std::size_t j = activity_.size(); j-- > 0 && !newest;)
        if (is_activity(activity_[j])) newest = j;
    if (!newest) return std::nullopt;
    const std::int64_t last = activity_[*newest].ts;
    std::int64_t until = sat_add(last, kRunGapMs);
    const auto marks_from = std::partition_point(ends_.begin(), ends_.end(),
                                                 [&](const EndMark& m) { return m.ts < sat_sub(last, kMarkLeadMs); });
    for (auto m = marks_from; m != ends_.end(); ++m) {
        // A death or exit at or after the newest activity means no fight is on; one shortly before
        // it belongs to an earlier run.
        if (!m->kill && m->ts >= last) return std::nullopt;
        // A kill 2 s after the last activity shortens the end from 60 s to 12 s after that
        // activity.
        if (m->kill) until = std::min(until, sat_add(m->ts, kKillHoldMs));
    }
    // The grace is added to the end: with the last activity at 100,000 and no marks, the span is
    // live up to 164,999.
    if (!(sat_sub(now, kGraceMs) < until)) return std::nullopt;
    std::int64_t since = last;
    for (std::size_t cur = *newest; cur > 0;) {
        auto prev = activity_before(cur - 1, activity_[cur].ts);
        if (!prev) break;
        const std::int64_t p = activity_[*prev].ts;
        const std::int64_t c = activity_[cur].ts;
        const auto first = std::partition_point(ends_.begin(), ends_.end(),
                                                [&](const EndMark& m) { return m.ts < sat_sub(p, kMarkLeadMs); });
        bool ended = false;
        // Between two neighbouring activities, a kill at 50,000 splits them if the later is at
        // 60,000 or beyond, but not at 58,000. Other marks split them unless they precede the
        // earlier one.
        for (auto m = first; m != ends_.end() && m->ts < c && !ended; ++m)
            ended = m->kill ? sat_sub(c, m->ts) >= kKillHoldMs : m->ts >= p;
        if (ended) break;
        since = p;
        cur = *prev;
    }
    return LiveSpan{since, sat_add(until, kGraceMs)};
}

std::optional<LiveSpan> buffer_live_span(const storage::EventJournal& journal, std::int64_t now) {
    // Declared before the tracker, which keeps a pointer to it until `span` is done.
    const JournalLines lines(journal, [](std::int64_t, std::string_view type) { return LiveTracker::wants(type); });
    LiveTracker tracker;
    for (std::size_t i = 0; i < lines.size(); ++i) tracker.feed(lines, i);
    return tracker.span(now);
}

}  // namespace tickreel::pvm::attacks
