/*
 * Turns a JSON game event, given either as an object or as a list of key and value pairs, into a
 * SplitEvent. Both entry points pass a lookup function to one template, read_split_event, so the
 * two forms follow the same rules. A missing or unknown type, or a time that isn't a positive
 * integer, rejects the event; any other field of the wrong kind just stays at its default.
 */
#include "history/split_events.h"

#include <array>
#include <cmath>
#include <limits>

#include "game/raid_rooms.h"

namespace tickreel::splits {

namespace {

using nlohmann::json;

// npc_kill and npc_death map to one kind, so code that reads a SplitEvent can't tell which of the
// two it was.
constexpr std::array<std::pair<std::string_view, SplitKind>, 7> kKinds = {{
    {"instance", SplitKind::instance},
    {"region", SplitKind::region},
    {"room_start", SplitKind::room_start},
    {"npc_kill", SplitKind::npc},
    {"npc_death", SplitKind::npc},
    {"boss_kc", SplitKind::kill_count},
    {"chest", SplitKind::chest},
}};

// Accepts JSON integers only: 5 passes, while 5.0 is held as a float and gives none. Unsigned
// values are tested first because is_number_integer is true for them too, and a plain get would
// turn one above the int64 maximum into a negative number.
std::optional<std::int64_t> integer(const json& v) {
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::string> text(const json& v) {
    if (!v.is_string() || v.get_ref<const std::string&>().empty()) return std::nullopt;
    return v.get<std::string>();
}

// Reads the event through `member`, which gives the value under a key or null when it is missing.
template <typename Member>
std::optional<SplitEvent> read_split_event(Member&& member) {
    const json* type = member("type");
    if (!type || !type->is_string()) return std::nullopt;
    auto kind = kind_of_type(type->get_ref<const std::string&>());
    if (!kind) return std::nullopt;
    const json* ts = member("ts");
    auto time = ts ? integer(*ts) : std::nullopt;
    if (!time || *time <= 0) return std::nullopt;
    SplitEvent e;
    e.kind = *kind;
    e.ts = *time;
    auto int_of = [&](std::string_view key) {
        const json* v = member(key);
        return v ? integer(*v) : std::nullopt;
    };
    auto text_of = [&](std::string_view key) {
        const json* v = member(key);
        return v ? text(*v) : std::nullopt;
    };
    e.tick = int_of("tick");
    e.region_id = int_of("regionId");
    e.kc = int_of("kc");
    // Integers count here as well, so 90 and 90.0 give the same duration; zero and negative values
    // leave it unset.
    if (const json* d = member("duration"); d && d->is_number()) {
        const double secs = d->get<double>();
        if (std::isfinite(secs) && secs > 0) e.duration = secs;
    }
    e.encounter = text_of("encounter");
    e.name = text_of("name");
    // For a chest, name and boss both come from "name", and a "boss" key on it is ignored.
    e.boss = text_of(*kind == SplitKind::chest ? "name" : "boss");
    if (const json* r = member("resumed"); r && r->is_boolean()) e.resumed = r->get<bool>();
    if (const json* i = member("inInstance"); i && i->is_boolean()) e.in_instance = i->get<bool>();
    return e;
}

}  // namespace

std::optional<SplitKind> kind_of_type(std::string_view type) {
    for (const auto& [word, kind] : kKinds)
        if (word == type) return kind;
    return std::nullopt;
}

std::optional<SplitKind> event_kind(const json& event) {
    if (!event.is_object()) return std::nullopt;
    auto type = event.find("type");
    if (type == event.end() || !type->is_string()) return std::nullopt;
    return kind_of_type(type->get_ref<const std::string&>());
}

std::optional<SplitEvent> split_event_of_object(const json& event) {
    if (!event.is_object()) return std::nullopt;
    return read_split_event([&](std::string_view key) -> const json* {
        auto it = event.find(key);
        return it == event.end() ? nullptr : &*it;
    });
}

std::optional<SplitEvent> split_event_of_fields(std::span<const std::pair<std::string, json>> fields) {
    return read_split_event([&](std::string_view key) -> const json* {
        for (const auto& [k, v] : fields)
            if (k == key) return &v;
        return nullptr;
    });
}

std::string npc_key(const SplitEvent& event) { return event.name ? game::name_key(*event.name) : std::string(); }

}  // namespace tickreel::splits
