/*
 * Works out which potions and food were used by comparing each inventory with the one before it.
 * An item whose count fell and which isn't being worn is a potion if its name ends in a dose, and
 * food only if the hit points rose around that tick. supplies_used walks the inventories and hands
 * each pair to compare, which draws on the tick rows and the damage per tick.
 */
#include "pvm/supplies.h"

#include <array>

#include "base/sat.h"
#include "base/text.h"
#include "state/storage/event_journal.h"

namespace tickreel::pvm {

namespace {

using DamageByTick = std::map<std::int64_t, std::int64_t>;

// Sums the damage of each tick, damage over time included, since that hides healing just as well.
// The window is five seconds wider on both sides to cover ticks at its edges.
DamageByTick damage_by_tick(const EventIndex& index, std::int64_t from_ms, std::int64_t to_ms) {
    DamageByTick damage;
    for (const Event* e : events_between(index, "damage_taken", sat_sub<std::int64_t>(from_ms, 5'000),
                                         sat_add<std::int64_t>(to_ms, 5'000))) {
        auto tick = whole_field(*e, "tick");
        if (!tick) continue;
        auto amount = whole_field(*e, "amount");
        damage[*tick] = sat_add(damage[*tick], amount && *amount >= 1 ? *amount : 0);
    }
    return damage;
}

// An item that left the inventory because it was put on was not used up.
bool worn_now(const EventIndex& index, std::int64_t id, std::int64_t tick, std::int64_t ts) {
    const Event* worn = state_at(index, "equipment", tick, ts);
    if (worn == nullptr || !worn->is_object()) return false;
    auto items = worn->find("items");
    if (items == worn->end() || !items->is_array()) return false;
    for (const auto& item : *items)
        if (whole_field(item, "id") == id) return true;
    return false;
}

// One inventory event with the data needed to judge it. It holds only references, so it must not
// outlive the call it is made for.
struct Change {
    const EventIndex& index;
    const TickRows& rows;
    const DamageByTick& damage;
    std::int64_t tick = 0;
    std::int64_t ts = 0;
};

// The hit points at `x` show healing since the tick before the change, beyond the damage taken meanwhile.
bool healed_at(const Change& c, std::int64_t x, std::int64_t hp_before) {
    auto hp = hp_at_tick(c.rows, x);
    if (!hp) return false;
    std::int64_t taken = 0;
    // Adds back the hits from the change's tick up to x. From 60 hit points, 55 after a hit of 25
    // gives 80, so something healed.
    for (auto it = c.damage.lower_bound(c.tick); it != c.damage.end() && it->first <= x; ++it)
        taken = sat_add(taken, it->second);
    return sat_add(hp->hp, taken) > hp_before;
}

bool eaten(const Change& c, const HeldItem& before, std::int64_t drop) {
    // Food doesn't stack, so its count can't exceed its slots: 5 in 5 slots may be food, 500 in
    // one may not. Without slot data, exactly one must have gone from at most 28.
    const bool candidate = before.slots ? before.qty <= *before.slots : drop == 1 && before.qty <= 28;
    if (!candidate) return false;
    auto hp_before = hp_at_tick(c.rows, sat_sub<std::int64_t>(c.tick, 1));
    if (!hp_before) return false;
    // The healing may show only on the following tick's row.
    return healed_at(c, c.tick, hp_before->hp) || healed_at(c, sat_add<std::int64_t>(c.tick, 1), hp_before->hp);
}

void compare(const Change& c, const InventoryItems& previous, const InventoryItems& current,
             std::vector<SupplyItem>& out) {
    for (const auto& [id, before] : previous) {
        auto now = current.find(id);
        // An id that is gone counts as 0 now. When one "X(4)" becomes an "X(3)", the first drops
        // by 1 and is reported as X, while the second rose and is never counted.
        const std::int64_t drop = sat_sub(before.qty, now == current.end() ? 0 : now->second.qty);
        if (drop < 1 || worn_now(c.index, id, c.tick, c.ts)) continue;
        const std::string name = before.name.value_or("Item " + std::to_string(id));
        if (auto potion = potion_base(name)) {
            out.push_back(SupplyItem{std::move(*potion), true, c.tick, drop});
        } else if (eaten(c, before, drop)) {
            out.push_back(SupplyItem{name, false, c.tick, drop});
        }
    }
}

}  // namespace

InventoryItems inventory_items(const Event& event) {
    InventoryItems items;
    if (!event.is_object()) return items;
    auto list = event.find("items");
    if (list == event.end() || !list->is_array()) return items;
    for (const auto& element : *list) {
        if (!element.is_object()) continue;
        auto id = whole_field(element, "id");
        if (!id) continue;
        HeldItem held;
        if (auto slots = element.find("slots"); slots != element.end() && slots->is_array())
            held.slots = static_cast<std::int64_t>(slots->size());
        // A missing count means one item.
        held.qty = whole_field(element, "qty").value_or(1);
        held.name = string_field(element, "name");
        // When an id is listed twice, the later element replaces the earlier.
        items[*id] = std::move(held);
    }
    return items;
}

std::optional<std::string> potion_base(std::string_view name) {
    static constexpr std::array<std::string_view, 5> kJewellery = {"amulet", "necklace", "ring of", "bracelet",
                                                                   "pendant"};
    // The length test comes first because the others index back from the end.
    if (name.size() < 3 || name.back() != ')' || name[name.size() - 3] != '(') return std::nullopt;
    const char dose = name[name.size() - 2];
    if (dose < '1' || dose > '4') return std::nullopt;
    std::string_view base = name.substr(0, name.size() - 3);
    const std::string lower = text::lower_full(base);
    // Jewellery can carry a number in brackets too, so these words rule a name out.
    for (auto word : kJewellery)
        if (lower.find(word) != std::string::npos) return std::nullopt;
    const std::string_view trimmed = text::trim(base);
    if (trimmed.empty()) return std::string();
    // The trimmed view lies inside base, so the pointer difference is the leading space. That
    // space is kept and only the trailing one is cut.
    return std::string(base.substr(0, static_cast<std::size_t>(trimmed.data() - base.data()) + trimmed.size()));
}

std::vector<SupplyItem> supplies_used(const EventIndex& index, const TickRows& rows, std::int64_t from_ms,
                                      std::int64_t to_ms) {
    const auto damage = damage_by_tick(index, from_ms, to_ms);
    std::optional<InventoryItems> previous;
    if (const Event* before = inventory_before(index, from_ms)) previous = inventory_items(*before);
    std::vector<SupplyItem> out;
    for (const Event* e : events_between(index, "inventory", from_ms, to_ms)) {
        auto current = inventory_items(*e);
        auto tick = whole_field(*e, "tick");
        // With no earlier inventory there is nothing to compare, so the first one only sets the
        // baseline.
        if (previous && tick)
            compare(Change{index, rows, damage, *tick, storage::event_ts(*e)}, *previous, current, out);
        // Done even for an event without a tick, so its changes aren't blamed on the next one.
        previous = std::move(current);
    }
    return out;
}

}  // namespace tickreel::pvm
