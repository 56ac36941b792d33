/*
 * Checks how food and potions used in a fight are worked out from the changes between inventory
 * states. A case's events go through used(), which indexes them by type, builds tick rows from
 * tick 0 to 1000 and asks for the supplies used between ticks 100 and 200; names() then flattens
 * the answer into one string to compare. The cases put their first inventory at tick 90, before
 * that window, as the state to compare with, and the change at 110 falls inside it.
 */
#include <gtest/gtest.h>

#include "pvm/events.h"
#include "pvm/supplies.h"
#include "state/storage/event_index.h"

namespace tickreel::pvm {
namespace {

using namespace sample;

std::vector<SupplyItem> used(const std::vector<Event>& events) {
    const auto index = storage::index_events_by_type(events);
    const auto rows = tick_rows(index, at(0), at(1000));
    return supplies_used(index, rows, at(100), at(200));
}

std::string names(const std::vector<SupplyItem>& items) {
    std::string out;
    for (const auto& i : items)
        out += i.name + (i.potion ? "/potion/" : "/food/") + std::to_string(i.qty) + "@" + std::to_string(i.tick) + ";";
    return out;
}

TEST(Supplies, PotionDoseCountsAndJewellery) {
    struct Case {
        std::string_view name;
        std::optional<std::string> base;
    };
    // The optional keeps "no dose count" apart from "a dose count with nothing before it": a bare
    // (4) gives an empty base, while jewellery with the same ending, a count of 5 and the
    // two-digit (25) give none.
    const Case cases[] = {{"Super combat potion(4)", "Super combat potion"},
                          {"Absorption (4)", "Absorption"},
                          {"Waterskin(4)", "Waterskin"},
                          {"Saradomin brew(1)", "Saradomin brew"},
                          {"Amulet of glory(4)", std::nullopt},
                          {"Abyssal bracelet(4)", std::nullopt},
                          {"Apples(5)", std::nullopt},
                          {"Ahrim's hood (25)", std::nullopt},
                          {"(4)", ""}};
    for (const auto& c : cases) EXPECT_EQ(potion_base(c.name), c.base) << c.name;
}

TEST(Supplies, ChangesBetweenInventoryStates) {
    struct Case {
        const char* what;
        std::vector<Event> events;
        std::string expected;
    };
    // Food needs healing beside the lost item. Where damage hides it, 50 less 25 would leave 25,
    // yet tick 110 shows 30, so something healed. Five bread count when they filled five slots,
    // but not as one stack with slots given as -1. In the last case the potion goes in the state
    // without a tick, so nothing can be booked there, and the state at 110 no longer differs from
    // it.
    const Case cases[] = {
        {"a dose drunk while the next dose comes in",
         {inventory(90, {{139, "Prayer potion(3)"}}), inventory(110, {{141, "Prayer potion(2)"}})},
         "Prayer potion/potion/1@110;"},
        {"a shark eaten with healing",
         {inventory(90, {{385, "Shark", 3, 3}}), row(109, 50), row(110, 70), inventory(110, {{385, "Shark", 2, 2}})},
         "Shark/food/1@110;"},
        {"healing hidden by damage on the same tick",
         {inventory(90, {{385, "Shark", 3, 3}}), row(109, 50), row(110, 30), row(111, 48),
          event("damage_taken", 110, {{"amount", 25}}), inventory(110, {{385, "Shark", 2, 2}})},
         "Shark/food/1@110;"},
        {"no healing",
         {inventory(90, {{385, "Shark", 3, 3}}), row(109, 50), row(110, 50), row(111, 50),
          inventory(110, {{385, "Shark", 2, 2}})},
         ""},
        {"five of a stack without slots",
         {inventory(90, {{1, "Bread", 5, -1}}), row(109, 50), row(110, 70), inventory(110, {{1, "Bread", 0, -1}})},
         ""},
        {"five held one to a slot",
         {inventory(90, {{1, "Bread", 5, 5}}), row(109, 50), row(110, 70), inventory(110, {})},
         "Bread/food/5@110;"},
        {"put on", {inventory(90, {{4151, "Abyssal whip"}}), worn(110, 4151), inventory(110, {})}, ""},
        {"an unnamed dose-less item eaten",
         {inventory(90, {{123, ""}}), row(109, 10), row(110, 20), inventory(110, {})},
         "Item 123/food/1@110;"},
        {"a state without a tick is only a reference",
         {inventory(90, {{139, "Prayer potion(3)"}}), without_tick(inventory(105, {})), inventory(110, {})},
         ""},
    };
    for (const auto& c : cases) EXPECT_EQ(names(used(c.events)), c.expected) << c.what;
}

}  // namespace
}  // namespace tickreel::pvm
