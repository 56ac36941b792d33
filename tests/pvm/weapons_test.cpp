/*
 * Checks the attack uptime of a fight: how many ticks were lost between attacks, given the speed
 * of the weapon worn at the time. The first test pins the speed table that the measured results
 * rest on. The others build a few worn and attack events, pass them through uptime_of() and
 * compare the counts, gaps and weapons that come back. Where a speed isn't known, or there is one
 * attack alone, the result falls back to a plain count and leaves the measured values empty.
 */
#include <gtest/gtest.h>

#include "pvm/events.h"
#include "pvm/weapons.h"
#include "state/storage/event_index.h"

namespace tickreel::pvm {
namespace {

using namespace sample;

// The fight is given here as ticks, start first, but weapons_used takes the two times with the
// kill first and then the two ticks with the start first. All four are integers, so a swap would
// still compile.
Uptime uptime_of(const std::vector<Event>& events, std::int64_t start_tick, std::int64_t kill_tick) {
    const auto index = storage::index_events_by_type(events);
    return weapons_used(index, at(kill_tick), at(start_tick), start_tick, kill_tick);
}

TEST(WeaponSpeeds, TheTableGivesEachWeaponsTicksAndRapidMark) {
    struct Row {
        std::int64_t id;
        std::int64_t ticks;
        bool rapid;
    };
    const Row rows[] = {{806, 3, false},     // Bronze dart
                        {863, 3, true},      // Iron knife
                        {4151, 4, false},    // Abyssal whip
                        {861, 4, true},      // Magic shortbow
                        {22325, 5, false},   // Scythe of vitur
                        {11785, 6, true},    // Armadyl crossbow
                        {11802, 6, false},   // Armadyl godsword
                        {1307, 7, false},    // Bronze 2h sword
                        {2883, 8, true},     // Ogre bow
                        {11235, 9, true},    // Dark bow
                        {33800, 6, true},    // Silvthrill ballista, added after 2024
                        {34027, 6, false}};  // Hallowfell, added after 2024
    for (const Row& row : rows) {
        const auto found = weapon_speeds().find(row.id);
        // ASSERT leaves the test here for an id the table lacks; the two lines below would
        // otherwise dereference the end iterator.
        ASSERT_NE(found, weapon_speeds().end()) << row.id;
        EXPECT_EQ(found->second.ticks, row.ticks) << row.id;
        EXPECT_EQ(found->second.rapid, row.rapid) << row.id;
    }
}

// A weapon newer than 2024 has a known speed, so its fight's uptime is measured rather than counted.
TEST(Uptime, AWeaponAddedAfter2024IsMeasuredByItsSpeed) {
    // At speed 6 the step from 100 to 106 loses nothing and the one from 106 to 114 loses 8 - 6 =
    // 2. From 114 to the kill on 130 there are 16 ticks, less 6 for the speed and 5 free ones,
    // which leaves 5.
    const auto up = uptime_of({worn(90, 34027), attack(100), attack(106), attack(114)}, 100, 130);
    EXPECT_TRUE(up.by_weapon);
    EXPECT_EQ(up.ticks_lost, 2 + 5);
    ASSERT_EQ(up.weapons.size(), 1u);
    EXPECT_EQ(up.weapons[0].name, "Hallowfell");
    EXPECT_EQ(up.weapons[0].listed, 6);
    EXPECT_EQ(up.weapons[0].speed, 6);
}

TEST(Uptime, AWhipAttackingOnTicks100_104And110WithTheKillOn120) {
    // Both ends count, so 100 to 120 is 21 ticks. The gap from 104 to 110 loses 6 - 4 = 2, and the
    // one from 110 to the kill loses 10 - 4 - 5 = 1.
    const auto up = uptime_of({worn(90, 4151), attack(100), attack(104), attack(110)}, 100, 120);
    EXPECT_EQ(up.attacks, 3);
    EXPECT_EQ(up.ticks, 21);
    EXPECT_TRUE(up.by_weapon);
    EXPECT_EQ(up.ticks_lost, 3);
    // Three lost ticks are 3 / 4 = 0.75 of an attack, so 3.75 were possible, shown as 3.8. The
    // percentage comes from the unrounded figure: 3 / 3.75 is 80.0, whereas 3 / 3.8 would give
    // 78.9.
    EXPECT_EQ(up.possible, 3.8);
    EXPECT_EQ(up.percent, 80.0);
    ASSERT_EQ(up.gaps.size(), 2u);
    EXPECT_EQ(up.gaps[0].tick, 104);
    EXPECT_EQ(up.gaps[0].end_tick, 110);
    EXPECT_EQ(up.gaps[0].lost, 2);
    EXPECT_TRUE(up.gaps[1].last);
    EXPECT_EQ(up.gaps[1].end_tick, 120);
    ASSERT_EQ(up.weapons.size(), 1u);
    EXPECT_EQ(up.weapons[0].name, "Abyssal whip");
    EXPECT_EQ(up.weapons[0].listed, 4);
    EXPECT_EQ(up.weapons[0].attacks, 3);
}

// The free ticks start once the whip's own 4 have passed, so after an attack on 104 the first tick
// lost is for a kill on 114. They don't apply between attacks: 100 to 111 loses the full 11 - 4 =
// 7.
TEST(Uptime, FiveTicksAfterTheLastAttackAreFree) {
    EXPECT_EQ(uptime_of({worn(90, 4151), attack(100), attack(111)}, 100, 120).ticks_lost, 7);
    EXPECT_EQ(uptime_of({worn(90, 4151), attack(100), attack(104)}, 100, 113).ticks_lost, 0);
    EXPECT_EQ(uptime_of({worn(90, 4151), attack(100), attack(104)}, 100, 114).ticks_lost, 1);
}

TEST(Uptime, ARapidCrossbowIsShownAtItsRapidSpeedOnlyWhenSeenThere) {
    struct Case {
        std::int64_t every;
        std::int64_t speed;
        bool rapid;
    };
    // The listed speed is 6 in both cases. Attacks 5 ticks apart are faster than that allows,
    // which shows rapid in use; attacks 6 apart don't.
    for (const auto& c : {Case{5, 5, true}, Case{6, 6, false}}) {
        const auto up =
            uptime_of({worn(90, 11785), attack(100), attack(100 + c.every), attack(100 + 2 * c.every)}, 100, 115);
        ASSERT_EQ(up.weapons.size(), 1u);
        EXPECT_EQ(up.weapons[0].speed, c.speed) << c.every;
        EXPECT_EQ(up.weapons[0].rapid, c.rapid) << c.every;
        EXPECT_EQ(up.weapons[0].listed, 6);
    }
}

TEST(Uptime, SpellSpeedsFollowTheAnimationAndTheWornStaff) {
    struct Case {
        std::optional<std::int64_t> weapon;
        std::int64_t anim;
        std::optional<std::int64_t> speed;
    };
    // The same animation 1167 takes 4 ticks with the trident worn and 5 with nothing worn, and
    // staff 24423 is faster for 1162 but not for 708. Animation 390 is no spell, so its speed
    // isn't checked.
    const Case cases[] = {{12899, 1167, 4},  // Trident of the swamp
                          {std::nullopt, 1167, 5},
                          {24423, 1162, 4},  // Harmonised nightmare staff
                          {24423, 708, 5},
                          {4151, 390, std::nullopt}};
    for (const auto& c : cases) {
        std::vector<Event> events{attack(100, c.anim), attack(105, c.anim)};
        if (c.weapon) events.push_back(worn(90, *c.weapon));
        const auto up = uptime_of(events, 100, 110);
        ASSERT_EQ(up.weapons.size(), 1u);
        EXPECT_EQ(up.weapons[0].spells, c.speed.has_value()) << c.anim;
        if (c.speed) EXPECT_EQ(up.weapons[0].speed, c.speed) << c.anim;
    }
}

TEST(Uptime, CountBasisWithOneAttackOrAWeaponOfUnknownSpeed) {
    auto single = uptime_of({worn(90, 4151), attack(100)}, 100, 110);
    EXPECT_FALSE(single.by_weapon);
    EXPECT_EQ(single.attacks, 1);
    EXPECT_FALSE(single.percent);
    // Weapon 1 has no known speed. That one change at tick 107 puts the whole fight on the count
    // basis, although the whip's speed is known, and both weapons are still listed.
    auto unknown = uptime_of({worn(90, 4151), attack(100), attack(104), worn(107, 1), attack(108)}, 100, 110);
    EXPECT_FALSE(unknown.by_weapon);
    EXPECT_FALSE(unknown.ticks_lost);
    EXPECT_TRUE(unknown.gaps.empty());
    EXPECT_EQ(unknown.weapons.size(), 2u);
}

TEST(Uptime, OneAttackATickAndFiveTicksOfLeadAtMost) {
    // The two attacks on tick 95 count once, and the one on 94 lies six ticks before the start,
    // beyond the lead. The span then runs from 95 to 100, both included, which makes 6 ticks.
    auto up = uptime_of({worn(80, 4151), attack(95, 1), attack(95, 2), attack(94)}, 100, 100);
    EXPECT_EQ(up.attacks, 1);
    EXPECT_EQ(up.ticks, 6);
    EXPECT_EQ(uptime_of({}, 100, 100).weapons.size(), 0u);
}

TEST(Uptime, SaturatesAtTheEndsOfTheTickRange) {
    const std::vector<Event> events{worn(90, 4151), attack(100)};
    const auto index = storage::index_events_by_type(events);
    // The lowest start and the highest kill are too far apart for their difference to fit in 64
    // bits, and signed overflow is undefined in C++, so the tick count has to stop at the largest
    // value.
    const auto up =
        weapons_used(index, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                     std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(up.ticks, std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace tickreel::pvm
