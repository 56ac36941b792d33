/*
 * Turns parsed combat-log lines into JSON states of the player and drops those that bring nothing
 * new. The builders for prayers, equipment, special attack and inventory take one line and leave
 * the followed file alone; update_state then compares such an object with the last one kept for
 * its type before it appends an event. Hitpoints and prayer points go another way: set_stats
 * stores them in the file's game state, and state_row reads them back for the tick's row.
 */
#include "intake/combatlog_states.h"

#include <algorithm>
#include <array>

#include "base/sat.h"
#include "intake/combatlog_events.h"

namespace tickreel::combatlog {

namespace {

// The position decides the slot: the id at index 3 of an equipment line is the weapon, so this
// order must not change.
constexpr std::array<std::string_view, 14> kSlots = {"head", "cape", "amulet", "weapon", "body", "shield", "arms",
                                                     "legs", "hair", "gloves", "boots",  "jaw",  "ring",   "ammo"};
constexpr std::array<std::string_view, 7> kOverheads = {
    "Protect from Magic", "Protect from Missiles", "Protect from Melee", "Retribution", "Redemption", "Smite", "Wrath"};

// An unknown id gives a null name, so the item still appears in the state under its id.
Event item_name_value(std::int64_t id) {
    auto name = game::item_name(id);
    return name ? Event(std::string(*name)) : Event(nullptr);
}

Event worn_item(std::string_view slot, std::int64_t id) {
    return Event{{"slot", slot}, {"id", id}, {"name", item_name_value(id)}};
}

// Both values of a pair when both are known, else zeros.
std::pair<std::int64_t, std::int64_t> known_pair(const std::optional<std::int64_t>& a,
                                                 const std::optional<std::int64_t>& b) {
    // One known value isn't enough: hp 80 without a maximum gives 0 and 0, not 80 of 0.
    if (a && b) return {*a, *b};
    return {0, 0};
}

}  // namespace

void set_stats(FollowedFile& file, const Stats& line) {
    auto& g = file.game;
    if (line.base) {
        g.maxHp = line.values[5];
        g.maxPrayer = line.values[6];
    } else {
        g.hp = line.values[5];
        g.prayer = line.values[6];
    }
}

Event prayers_state(const Prayers& line) {
    Event active = Event::array();
    Event overhead = nullptr;
    for (auto id : line.ids) {
        auto name = game::prayer_name(id);
        if (!name) continue;
        active.push_back(std::string(*name));
        bool is_overhead = std::find(kOverheads.begin(), kOverheads.end(), *name) != kOverheads.end();
        // The first overhead in line order wins; with none the member stays null.
        if (overhead.is_null() && is_overhead) overhead = std::string(*name);
    }
    return Event{{"active", std::move(active)}, {"overhead", std::move(overhead)}};
}

Event equipment_state(const Equipment& line) {
    Event items = Event::array();
    const auto& ids = line.ids;
    if (!ids.empty()) {
        // The last id is the quiver and stays out of the pairing: 15 ids fill all 14 slots and the
        // quiver, 12 fill head to boots and the quiver. The check for an empty list must come
        // first, since size() - 1 would wrap.
        std::size_t paired = std::min(ids.size() - 1, kSlots.size());
        for (std::size_t i = 0; i < paired; ++i)
            if (ids[i] > 0) items.push_back(worn_item(kSlots[i], ids[i]));
        if (ids.back() > 0) items.push_back(worn_item("quiver", ids.back()));
    }
    return Event{{"items", std::move(items)}};
}

Event spec_state(const SpecialAttack& line) { return Event{{"energy", line.value}}; }

Event inventory_state(const Inventory& line) {
    struct Group {
        std::int64_t id;
        std::int64_t qty = 0;
        std::vector<std::int64_t> slots;
    };
    std::vector<Group> groups;
    for (std::size_t pos = 0; pos < line.items.size(); ++pos) {
        const auto& item = line.items[pos];
        // A skipped entry still uses up its position: id 7 at positions 0 and 2 with a negative id
        // between them gives one group with slots 0 and 2.
        if (item.id < 0) continue;
        auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.id == item.id; });
        if (it == groups.end()) it = groups.insert(groups.end(), Group{item.id});
        it->qty = sat_add(it->qty, item.quantity);
        it->slots.push_back(static_cast<std::int64_t>(pos));
    }
    Event items = Event::array();
    for (auto& g : groups)
        items.push_back(Event{{"id", g.id}, {"name", item_name_value(g.id)}, {"qty", g.qty}, {"slots", g.slots}});
    return Event{{"items", std::move(items)}};
}

void update_state(FollowedFile& file, std::string_view type, Event object, std::int64_t tick, Events& events) {
    auto& latest = file.game.latestStates;
    auto it = latest.find(std::string(type));
    if (it != latest.end() && it->second == object) return;
    // The event is built before the object is moved into the map.
    events.push_back(state_event(type, object, tick_time(file, tick), tick));
    latest[std::string(type)] = std::move(object);
}

Event state_row(const FollowedFile& file, std::int64_t tick) {
    const auto& g = file.game;
    auto [hp, max_hp] = known_pair(g.hp, g.maxHp);
    auto [prayer, max_prayer] = known_pair(g.prayer, g.maxPrayer);
    return Event{{"type", "tick"},
                 {"ts", tick_time(file, tick)},
                 {"tick", tick},
                 {"hp", hp},
                 {"maxHp", max_hp},
                 {"prayer", prayer},
                 {"maxPrayer", max_prayer},
                 {"source", "combatlogger"}};
}

}  // namespace tickreel::combatlog
