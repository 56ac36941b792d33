/*
 * Turns one post from Dink into a status answer and at most one recorded event. `webhook` checks
 * the payload, its size, the JSON and its "type" in that order and answers the first failure
 * through `refuse`. What passes becomes an event, which is recorded unless `is_repeat` finds its
 * key among the recent ones; `repeat_key` builds that key from a table of rules. `RecentDinkKeys`
 * is shared between posts, so it is searched and changed under its own lock.
 */
#include "intake/dink_webhook.h"

#include <array>
#include <cstdlib>
#include <string>

#include "base/error.h"
#include "base/system_text.h"
#include "intake/dink.h"
#include "json/reader.h"
#include "state/core/log.h"

namespace tickreel::dink {
namespace {

// How a member of the event becomes a piece of its repeat key.
enum class Piece { text, whole_or_zero, whole_or_empty };

// `count` says how many of the three slots are in use; the others are blank. A rule with count 1
// gives "death:Ann" and not "death:Ann::".
struct RepeatRule {
    std::string_view type;
    std::string_view prefix;
    std::array<std::pair<std::string_view, Piece>, 3> members;
    std::size_t count;
    std::int64_t window_ms;
};

constexpr std::array<RepeatRule, 4> kRepeatRules{{
    {"drop", "drop", {{{"player", Piece::text}, {"name", Piece::text}, {"value", Piece::whole_or_zero}}}, 3, 60'000},
    {"highlight",
     "highlight",
     {{{"player", Piece::text}, {"category", Piece::text}, {"title", Piece::text}}},
     3,
     60'000},
    {"boss_kc", "kc", {{{"player", Piece::text}, {"boss", Piece::text}, {"kc", Piece::whole_or_empty}}}, 3, 180'000},
    {"player_death", "death", {{{"player", Piece::text}}}, 1, 10'000},
}};

const nlohmann::json* member(const nlohmann::json& event, std::string_view key) {
    const auto it = event.find(std::string(key));
    return it == event.end() ? nullptr : &*it;
}

// A missing or wrongly typed member doesn't cancel the key: a drop without a value ends in ":0",
// like one worth 0, and a boss kill without a count ends in ":".
std::string key_piece(const nlohmann::json& event, std::string_view name, Piece piece) {
    const nlohmann::json* v = member(event, name);
    switch (piece) {
        case Piece::text:
            return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
        case Piece::whole_or_zero:
            return std::to_string(whole_number(v).value_or(0));
        case Piece::whole_or_empty: {
            const auto n = whole_number(v);
            return n ? std::to_string(*n) : std::string();
        }
    }
    return {};
}

bool within(std::int64_t a, std::int64_t b, std::int64_t window) {
    // The 128-bit difference can't overflow, however far apart the two times are. A gap equal to
    // the window still counts as within it.
    const __int128 diff = static_cast<__int128>(a) - b;
    return (diff < 0 ? -diff : diff) <= window;
}

std::string log_name(const nlohmann::json& event) {
    for (std::string_view key : {"sourceId", "type"}) {
        const nlohmann::json* v = member(event, key);
        if (v != nullptr && v->is_string()) {
            return v->get<std::string>();
        }
    }
    return "event";
}

// Given for a repeat or a notification without an event too, not just for a recorded one.
const StatusAnswer kTaken{204, {}};

// Dink's notification is a few kilobytes even with a long loot list; a screenshot comes in a part of its
// own. Parsed, a JSON text takes many times its size, so a larger one is refused unread.
constexpr std::size_t kMaxNotificationBytes = 512u << 10;
constexpr std::string_view kNotificationTooLarge = "the notification is larger than 512 KiB";

StatusAnswer refuse(std::string reason, int status = 400) {
    state::write_log_line("Ignoring a Dink post: " + reason);
    return StatusAnswer{status, std::move(reason)};
}

}  // namespace

std::optional<RepeatKey> repeat_key(const nlohmann::json& event) {
    const nlohmann::json* type = event.is_object() ? member(event, "type") : nullptr;
    if (type == nullptr || !type->is_string()) {
        return std::nullopt;
    }
    for (const RepeatRule& rule : kRepeatRules) {
        if (rule.type != type->get_ref<const std::string&>()) {
            continue;
        }
        std::string key(rule.prefix);
        for (std::size_t i = 0; i < rule.count; ++i) {
            key += ':';
            key += key_piece(event, rule.members[i].first, rule.members[i].second);
        }
        return RepeatKey{std::move(key), rule.window_ms};
    }
    return std::nullopt;
}

// A repeat isn't noted, so the window runs from the event that was let through. Deaths of one
// player at 0, 8 and 16 s: the second lies within 10 s of the first and is held back, the third
// lies 16 s from it and counts as new.
bool is_repeat(RecentDinkKeys& recent, const nlohmann::json& event) {
    auto key = repeat_key(event);
    if (!key) {
        return false;
    }
    const std::int64_t ts = whole_number(member(event, "ts")).value_or(0);
    // Search and note share one hold of the lock; otherwise two equal posts handled at once could
    // both find nothing and both be recorded.
    std::lock_guard lock(recent.lock);
    for (const RecentDinkKeys::Entry& entry : recent.entries) {
        if (entry.key == key->key && within(entry.ts, ts, key->window_ms)) {
            return true;
        }
    }
    recent.entries.push_back({std::move(key->key), ts});
    if (recent.entries.size() > RecentDinkKeys::kCapacity) {
        recent.entries.pop_front();
    }
    return false;
}

StatusAnswer webhook(const storage::GameEvents& events, RecentDinkKeys& recent,
                     std::expected<std::string_view, std::string_view> payload, std::int64_t received_ms) {
    if (!payload) {
        return refuse(std::string(payload.error()));
    }
    if (payload->size() > kMaxNotificationBytes) {
        return refuse(std::string(kNotificationTooLarge), 413);
    }
    // Dink's own JSON has no repeated keys; a repeat takes the last value rather than refusing the post.
    auto notification = json::parse(*payload, json::ReadOptions{json::Duplicates::keep_last});
    if (!notification) {
        return refuse("not JSON: " + error_text(notification.error()));
    }
    const nlohmann::json* type = notification->is_object() ? member(*notification, "type") : nullptr;
    if (type == nullptr || !type->is_string()) {
        return refuse(std::string(kNotNotification));
    }
    auto event = to_game_event(*notification, received_ms);
    // Noted before the repeat check, so a repeat or a notification without an event still counts
    // as hearing from Dink.
    if (const auto& heard = events.records().heard_from) heard->note_heard("dink", received_ms);
    if (!event || is_repeat(recent, *event)) {
        return kTaken;
    }
    // Logged first, because recording moves the event away.
    state::write_log_line("Dink: " + log_name(*event));
    // The event is on the timeline but not on disk yet: Dink is told so rather than that all went well.
    return storage::unwritten_refusal(events, events.record_event(std::move(*event))).value_or(kTaken);
}

}  // namespace tickreel::dink
