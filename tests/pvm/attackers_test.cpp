/*
 * Checks who is named as attacking the player on a tick, and with which style, from lists of
 * made-up events. The events are indexed by type, npc_attacks() picks the attackers, and
 * described() turns the answer into one line that the case tables can compare. Attacks that can
 * land on the tick come first; failing those, the NPCs targeting the player are named. The last
 * tests cover the prayer verdict and the JSON form.
 */
#include <gtest/gtest.h>

#include "pvm/attackers.h"
#include "pvm/events.h"
#include "state/storage/event_index.h"

namespace tickreel::pvm {
namespace {

using namespace sample;

// A discarded style leaves the key out of the event altogether, which is how the cases express an
// attack whose style isn't known.
Event npc_attack(std::int64_t tick, Event style, const std::string& npc = "1-1", const std::string& name = "Jad") {
    Event e = event("npc_attack", tick, {{"npc", npc}, {"name", name}});
    if (!style.is_discarded()) e["style"] = std::move(style);
    return e;
}
const Event kNoStyle = Event::value_t::discarded;

std::string described(const std::optional<Attackers>& a) {
    if (!a) return "none";
    std::string out = a->from.by_attack ? "attack:" : "targeting:";
    for (const auto& n : a->from.names) out += n + ",";
    return out + " style " + a->style.value_or("-");
}

// The bounds reach from 10 s before the tick to one tick after it: for tick 100, at 60,000 ms,
// they are 50,000 and 60,600.
std::string attackers_at(std::vector<Event> events, std::int64_t tick = 100) {
    const auto index = storage::index_events_by_type(events);
    return described(npc_attacks(index, tick, at(tick), at(tick) - 10'000, at(tick) + 600));
}

TEST(Attackers, WhichAttacksCanLandOnTheTick) {
    struct Case {
        std::vector<Event> events;
        std::string expected;
    };
    // Tick 100 is asked about. Melee lands at once or a tick later, so 98 is too old; ranged
    // doesn't land on its own tick, and magic from 95 still can but not from 94. An unknown style
    // is accepted at both 100 and 95. Two styles that can both land leave the style open. An
    // attack that the prayer blocks gives way to one it doesn't block, but stays when there is no
    // other.
    const Case cases[] = {
        {{npc_attack(100, "melee")}, "attack:Jad, style melee"},
        {{npc_attack(100, "ranged")}, "none"},
        {{npc_attack(95, "magic")}, "attack:Jad, style magic"},
        {{npc_attack(94, "magic")}, "none"},
        {{npc_attack(98, "melee")}, "none"},
        {{npc_attack(100, kNoStyle)}, "attack:Jad, style -"},
        {{npc_attack(95, kNoStyle)}, "attack:Jad, style -"},
        {{npc_attack(99, "melee"), npc_attack(98, "ranged")}, "attack:Jad, style -"},
        {{prayers(90, "Protect from Magic"), npc_attack(98, "magic", "1-1", "A"), npc_attack(97, "ranged", "2-1", "B")},
         "attack:B, style ranged"},
        {{prayers(90, "Protect from Magic"), npc_attack(98, "magic", "1-1", "A"), npc_attack(97, "magic", "2-1", "B")},
         "attack:B,A, style magic"},
        {{prayers(90, "Protect from Melee"), npc_attack(100, "melee")}, "attack:Jad, style melee"},
    };
    for (const auto& c : cases) EXPECT_EQ(attackers_at(c.events), c.expected) << c.events.back().dump();
}

TEST(Attackers, WithoutAnAttackTheNpcsTargetingThePlayer) {
    auto target = [](std::int64_t ts, bool on, const std::string& npc) {
        return Event{
            {"type", "npc_target"}, {"ts", ts}, {"npc", npc}, {"name", npc == "1-1" ? "Jad" : "Zuk"}, {"on", on}};
    };
    const std::int64_t t = at(1000);
    struct Case {
        const char* what;
        std::vector<Event> events;
        std::string expected;
    };
    // Tick 1000 is at 600,000 ms. An attack at tick 950 is 50 ticks or 30 s old: too old to land,
    // yet recent enough to keep the target. One at 898 is 102 ticks or 61.2 s old, and the target
    // lapses.
    const Case cases[] = {
        {"an attack 30 s ago keeps a 9-minute-old target",
         {target(t - 540'000, true, "1-1"), npc_attack(950, "x")},
         "targeting:Jad, style -"},
        {"its last sign 61 s old", {target(t - 540'000, true, "1-1"), npc_attack(898, "x")}, "none"},
        {"the latest target event says off", {target(t - 5'000, true, "1-1"), target(t - 4'000, false, "1-1")}, "none"},
        {"latest first",
         {target(t - 5'000, true, "1-1"), target(t - 3'000, true, "2-1"), event("attack", 999, {{"target", "2-1"}})},
         "targeting:Zuk,Jad, style -"},
    };
    for (const auto& c : cases) EXPECT_EQ(attackers_at(c.events, 1000), c.expected) << c.what;
}

TEST(Attackers, Verdicts) {
    const auto melee = prayers(1, "Protect from Melee");
    const auto smite = prayers(1, "Smite");
    // "none" means that the prayers are known and none of them protects. An empty result means
    // that the style or the prayers are unknown, so nothing can be judged.
    EXPECT_EQ(verdict(&melee, "melee"), "right");
    EXPECT_EQ(verdict(&melee, "magic"), "wrong");
    EXPECT_EQ(verdict(&melee, std::nullopt), std::nullopt);
    EXPECT_EQ(verdict(&smite, "melee"), "none");
    EXPECT_EQ(verdict(nullptr, "melee"), std::nullopt);
}

TEST(Attackers, FromIsWrittenAsNullOrItsBasisAndNames) {
    json::TextWriter w;
    // write_from adds a key to an object that is already open, so the caller has to begin and end
    // it.
    w.begin_object();
    write_from(w, std::nullopt);
    w.end_object();
    EXPECT_EQ(w.take(), R"({"from":null})");
    json::TextWriter v;
    v.begin_object();
    write_from(v, AttackerNames{{"Jad", "Zuk"}, false});
    v.end_object();
    EXPECT_EQ(v.take(), R"({"from":{"basis":"targeting","names":["Jad","Zuk"]}})");
}

}  // namespace
}  // namespace tickreel::pvm
