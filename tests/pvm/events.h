// Small game-event makers for the fight analysis tests: times are ticks × 600 ms unless given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tickreel::pvm::sample {

using Event = nlohmann::json;

// One game tick is 600 ms, so at(1000) is 600'000.
inline std::int64_t at(std::int64_t tick) { return tick * 600; }

// The type and tick given here overwrite those in members, but a ts in members stays, which lets a
// test set the clock apart from the tick.
inline Event event(const std::string& type, std::int64_t tick, Event members = Event::object()) {
    members["type"] = type;
    members["tick"] = tick;
    if (!members.contains("ts")) members["ts"] = at(tick);
    return members;
}

// The ts stays as it was, so the event can still be placed by time.
inline Event without_tick(Event e) {
    e.erase("tick");
    return e;
}

inline Event worn(std::int64_t tick, std::int64_t weapon) {
    return event("equipment", tick, {{"items", {{{"slot", "weapon"}, {"id", weapon}}}}});
}

inline Event attack(std::int64_t tick, std::optional<std::int64_t> anim = std::nullopt) {
    Event e = event("attack", tick, {{"target", "1-1"}});
    if (anim) e["anim"] = *anim;
    return e;
}

// The fight runs from start_tick to tick; more can add members such as "stats" or its own "ts".
inline Event kill(const std::string& name, std::int64_t start_tick, std::int64_t tick, Event more = Event::object()) {
    more["name"] = name;
    more["fightStartTick"] = start_tick;
    return event("npc_kill", tick, std::move(more));
}

inline Event row(std::int64_t tick, std::int64_t hp, std::int64_t max_hp = 99) {
    return event("tick", tick, {{"hp", hp}, {"maxHp", max_hp}});
}

// The overhead is a JSON value, not a string, so that nullptr can stand for no overhead prayer.
inline Event prayers(std::int64_t tick, Event overhead) {
    return event("prayers", tick, {{"overhead", std::move(overhead)}, {"active", Event::array()}});
}

// An "inventory" event of (id, name, qty, slots) items; slots < 0 leaves "slots" out.
struct Held {
    std::int64_t id;
    std::string name;
    std::int64_t qty = 1;
    std::int64_t slots = 1;
};
inline Event inventory(std::int64_t tick, const std::vector<Held>& items) {
    Event list = Event::array();
    for (const auto& h : items) {
        Event item{{"id", h.id}, {"qty", h.qty}};
        if (!h.name.empty()) item["name"] = h.name;
        // Just the length of the list carries meaning: slots = 3 gives [0,0,0] and 0 gives an
        // empty list. The sign is tested first because a negative count cast to size_t would ask
        // for a huge vector.
        if (h.slots >= 0) item["slots"] = std::vector<int>(static_cast<std::size_t>(h.slots), 0);
        list.push_back(std::move(item));
    }
    return event("inventory", tick, {{"items", std::move(list)}});
}

}  // namespace tickreel::pvm::sample
