// The food eaten and potion doses drunk in a window, found from the inventory states, the worn
// equipment, the per-tick hit points and the damage taken.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pvm/lookups.h"

namespace tickreel::pvm {

struct SupplyItem {
    std::string name;
    bool potion = false;  // else food
    std::int64_t tick = 0;
    std::int64_t qty = 0;
};

struct HeldItem {
    std::optional<std::int64_t> slots;
    std::int64_t qty = 1;
    std::optional<std::string> name;
};
// Item id → what one "inventory" event holds of it.
using InventoryItems = std::map<std::int64_t, HeldItem>;
InventoryItems inventory_items(const Event& event);

// The supplies used in [from_ms, to_ms], in the order found. `rows` must cover the window's ticks and the
// tick before each change.
std::vector<SupplyItem> supplies_used(const EventIndex& index, const TickRows& rows, std::int64_t from_ms,
                                      std::int64_t to_ms);

// The name before a dose count "(1)" to "(4)", trailing white space removed; none for other names and
// jewellery.
std::optional<std::string> potion_base(std::string_view name);

}  // namespace tickreel::pvm
