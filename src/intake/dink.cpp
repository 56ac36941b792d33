/*
 * Turns one notification's JSON into at most one game event. to_game_event gathers the player, the
 * time and the "extra" object into a Notification and hands it to the builder for its type, which
 * starts from Notification::event and adds its own members. The builders read through helpers that
 * accept null and wrong types, so a bad member ends as null, a default or no event instead of an
 * exception. Pointers and text views refer into the notification, which must outlive the
 * conversion.
 */
#include "intake/dink.h"

#include <limits>
#include <string>

#include "base/sat.h"
#include "base/text.h"
#include "base/time.h"
#include "game/bosses.h"
#include "game/tables.h"

namespace tickreel::dink {
namespace {

// ---- reading the notification's members ----

const Value* member(const Value* obj, std::string_view key) {
    // Accepting null lets lookups be chained: a missing outer object makes the inner lookup null
    // too.
    if (obj == nullptr || !obj->is_object()) {
        return nullptr;
    }
    const auto it = obj->find(std::string(key));
    return it == obj->end() ? nullptr : &*it;
}

}  // namespace

// Takes only numbers stored as integers, so 5.0 is refused. An unsigned value above the signed
// maximum, such as 9223372036854775808, gives nothing, where a plain cast would turn it negative.
std::optional<std::int64_t> whole_number(const Value* v) {
    if (v == nullptr || !v->is_number_integer()) {
        return std::nullopt;
    }
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(u);
    }
    return v->get<std::int64_t>();
}

namespace {

// Only a JSON true counts; the text "true" and the number 1 both give false.
bool flag(const Value* v) { return v != nullptr && v->is_boolean() && v->get<bool>(); }

// The most of a text member that an event takes: a player's name is 12 characters, a boss's or an item's
// a few dozen. The post is unauthenticated, and an event's texts are written into its journal line, its
// source id and its repeat key.
constexpr std::size_t kMaxTextScalars = 256;

// A text member as far as an event may hold it.
std::optional<std::string_view> text(const Value* v) {
    if (v == nullptr || !v->is_string()) {
        return std::nullopt;
    }
    const std::string_view whole = v->get_ref<const std::string&>();
    std::size_t end = 0;
    // Steps by whole characters, not bytes, so the cut can't split a multi-byte one.
    for (std::size_t n = 0; n < kMaxTextScalars && end < whole.size(); ++n) text::next_scalar(whole, end);
    return whole.substr(0, end);
}

// A blank text counts as absent. The length cut comes before the trim, so a name that follows 256
// blanks is lost as well.
std::optional<std::string> trimmed_text(const Value* v) {
    const auto t = text(v);
    if (!t) {
        return std::nullopt;
    }
    const std::string_view cut = text::trim(*t);
    if (cut.empty()) {
        return std::nullopt;
    }
    return std::string(cut);
}

Value whole_or_null(const std::optional<std::int64_t>& v) { return v.has_value() ? Value(v.value()) : Value(nullptr); }

// The embed's own time when it lies from 60 s before receipt to 5 s after; else the time of receipt.
std::int64_t event_time(const Value& notification, std::int64_t received_ms) {
    const Value* embeds = member(&notification, "embeds");
    if (embeds == nullptr || !embeds->is_array() || embeds->empty()) {
        return received_ms;
    }
    const auto stamp = text(member(&(*embeds)[0], "timestamp"));
    const auto ms = stamp ? time::parse_rfc3339_ms(*stamp) : std::nullopt;
    // Both limits are inclusive: a receipt at 1,000,000 accepts 940,000 to 1,005,000. The
    // saturating arithmetic keeps an extreme receipt time from overflowing.
    if (ms && *ms >= sat_sub<std::int64_t>(received_ms, 60'000) && *ms <= sat_add<std::int64_t>(received_ms, 5'000)) {
        return *ms;
    }
    return received_ms;
}

// ---- the five notification types ----

struct Notification {
    std::string player;
    std::int64_t ts = 0;
    const Value* extra = nullptr;  // an object, or none

    const Value* detail(std::string_view key) const { return member(extra, key); }

    // The members that the events share. The source id comes from the builder, because what makes
    // two notifications the same differs by type.
    Value event(std::string_view type, std::string source_id) const {
        Value e = Value::object();
        e["type"] = type;
        e["ts"] = ts;
        e["player"] = player;
        e["source"] = "dink";
        e["sourceId"] = std::move(source_id);
        return e;
    }
};

std::optional<double> positive_duration(const Value* v) {
    const auto t = text(v);
    const auto secs = t ? time::parse_iso_duration(*t) : std::nullopt;
    // NaN would pass the <= 0 test, hence the check for a finite value. Zero is refused too, so
    // the event shows null rather than a duration of 0.
    if (!secs || !std::isfinite(*secs) || *secs <= 0) {
        return std::nullopt;
    }
    return secs;
}

bool is_non_boss_count(const Value* game_message) {
    const std::string lower = text::lower_for_ascii_match(text(game_message).value_or(""));
    // These phrases must stay in lower case, as they are searched for in the lowered message. A
    // missing message becomes an empty text and matches none.
    for (std::string_view words : {"harvest count is", "lap count is", "total ticket count is"}) {
        if (lower.find(words) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::optional<Value> kill_count(const Notification& n) {
    const auto boss = trimmed_text(n.detail("boss"));
    if (!boss || is_non_boss_count(n.detail("gameMessage"))) {
        return std::nullopt;
    }
    // The game's count for this boss isn't a kill count; without a count the time tells kills apart.
    Value kc = nullptr;
    // With a count of 50 the id ends in ":50" whatever the time, so the same kill posted twice
    // gets the same id. The event time stands in when there is no usable count.
    std::string kc_text = std::to_string(n.ts);
    if (*boss != "Penance Queen") {
        if (const auto count = whole_number(n.detail("count"))) {
            kc = *count;
            kc_text = std::to_string(*count);
        }
    }
    Value e = n.event("boss_kc", "dink:kc:" + n.player + ":" + *boss + ":" + kc_text);
    e["boss"] = *boss;
    e["kc"] = std::move(kc);
    const auto duration = positive_duration(n.detail("time"));
    const auto best = positive_duration(n.detail("personalBest"));
    e["duration"] = duration ? Value(*duration) : Value(nullptr);
    e["personalBest"] = best ? Value(*best) : Value(nullptr);
    e["pb"] = flag(n.detail("isPersonalBest"));
    const auto icon = game::boss_slug(*boss);
    e["icon"] = icon ? Value(std::string(*icon)) : Value(nullptr);
    return e;
}

std::optional<Value> death(const Notification& n) {
    Value e = n.event("player_death", "dink:death:" + n.player + ":" + std::to_string(n.ts));
    const auto killer = text(n.detail("killerName"));
    e["killer"] = killer ? Value(std::string(*killer)) : Value(nullptr);
    e["killerNpcId"] = whole_or_null(whole_number(n.detail("killerNpcId")));
    e["valueLost"] = whole_or_null(whole_number(n.detail("valueLost")));
    e["pvp"] = flag(n.detail("isPvp"));
    const Value* location = n.detail("location");
    const auto region = whole_number(member(location, "regionId"));
    const Value* instanced = member(location, "instanced");
    e["regionId"] = whole_or_null(region);
    // Unlike flag(), this keeps unknown apart from false: a missing or non-boolean member becomes
    // null.
    e["instanced"] = instanced != nullptr && instanced->is_boolean() ? *instanced : Value(nullptr);
    Value raid = nullptr;
    // The raid is derived from the region id; a region that is unknown or belongs to another area
    // leaves it null.
    if (const auto area = region ? game::boss_region(*region) : std::nullopt) {
        if (area->name == "Theatre of Blood" || area->name == "Tombs of Amascut") {
            raid = std::string(area->name);
        }
    }
    e["raid"] = std::move(raid);
    return e;
}

// A missing price or quantity counts as 0, which makes the stack worth nothing, and a huge product
// saturates instead of overflowing.
std::int64_t stack_value(const Value& item) {
    return sat_mul(whole_number(member(&item, "priceEach")).value_or(0),
                   whole_number(member(&item, "quantity")).value_or(0));
}

// Kept only when it is a short text: the post is unauthenticated, and any other value (a deep or huge
// structure) would be stored in the journal as it came.
Value loot_category(const Value* category) {
    constexpr std::size_t kMaxCategoryChars = 64;
    const auto t = text(category);
    // A longer category is dropped whole, not shortened: 64 characters are kept, 65 give null.
    if (t && text::count_scalars(*t) <= kMaxCategoryChars) {
        return std::string(*t);
    }
    return nullptr;
}

std::optional<Value> loot(const Notification& n) {
    const Value* items = n.detail("items");
    if (items == nullptr || !items->is_array() || items->empty()) {
        return std::nullopt;
    }
    std::int64_t total = 0;
    for (const Value& item : *items) {
        total = sat_add(total, stack_value(item));
    }
    // Loot without a positive total makes no event, so items that all lack a price are passed
    // over.
    if (total <= 0) {
        return std::nullopt;
    }
    const auto source = trimmed_text(n.detail("source"));
    Value e = n.event("drop", "dink:loot:" + n.player + ":" + source.value_or("") + ":" + std::to_string(n.ts));
    e["name"] = source ? Value(*source) : Value(nullptr);
    // The item names one stack while the value covers them all: 2 at 500 and 1 at 3,000 give the
    // second item's name and a value of 4,000.
    const auto item = get_name_field(most_valuable_item(*items));
    e["item"] = item ? Value(*item) : Value(nullptr);
    e["value"] = total;
    e["category"] = loot_category(n.detail("category"));
    return e;
}

std::optional<Value> pet(const Notification& n) {
    Value e = n.event("highlight", "dink:pet:" + n.player + ":" + std::to_string(n.ts));
    e["category"] = "Pet";
    e["title"] = trimmed_text(n.detail("petName")).value_or("Pet");
    e["duplicate"] = flag(n.detail("duplicate"));
    return e;
}

std::optional<Value> collection(const Notification& n) {
    const auto title = trimmed_text(n.detail("itemName"));
    if (!title) {
        return std::nullopt;
    }
    // The id holds no time, so the same player and item give the same id whenever the notification
    // arrives.
    Value e = n.event("highlight", "dink:clog:" + n.player + ":" + *title);
    e["category"] = "Collection log";
    e["title"] = *title;
    return e;
}

}  // namespace

// Returns a pointer into the given array, or null when it is empty or no array.
const Value* most_valuable_item(const Value& items) {
    if (!items.is_array()) {
        return nullptr;
    }
    const Value* best = nullptr;
    std::int64_t best_value = 0;
    for (const Value& item : items) {
        const std::int64_t v = stack_value(item);
        // The null test takes the first item even if its value is negative. On a tie the later
        // item wins: values 100, 300, 300 pick the third.
        if (best == nullptr || v >= best_value) {
            best = &item;
            best_value = v;
        }
    }
    return best;
}

std::optional<std::string> get_name_field(const Value* value) {
    const auto name = text(member(value, "name"));
    return name ? std::optional<std::string>(*name) : std::nullopt;
}

std::optional<Value> to_game_event(const Value& notification, std::int64_t received_ms) {
    const auto type = text(member(&notification, "type"));
    if (!type) {
        return std::nullopt;
    }
    const Value* extra = member(&notification, "extra");
    // A missing player name becomes an empty text and doesn't stop the event.
    const Notification n{std::string(text(member(&notification, "playerName")).value_or("")),
                         event_time(notification, received_ms),
                         extra != nullptr && extra->is_object() ? extra : nullptr};
    // The type must match exactly, including case; any other type falls through to no event.
    if (*type == "KILL_COUNT") return kill_count(n);
    if (*type == "DEATH") return death(n);
    if (*type == "LOOT") return loot(n);
    if (*type == "PET") return pet(n);
    if (*type == "COLLECTION") return collection(n);
    return std::nullopt;
}

}  // namespace tickreel::dink
