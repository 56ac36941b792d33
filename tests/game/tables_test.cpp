/*
 * Checks the lookup tables for NPCs, items, regions, prayers, attack animations and weapon speeds,
 * both through known rows and through the parser that reads id and name rows. Small hand-written
 * tables show how bad rows, extra tabs, carriage returns and repeated ids are treated, and the
 * embedded tables are then held to the sorted, unique order. The last two tests tie tables
 * together: the NPC names must produce the keys and slugs that the raid rooms and the boss table
 * use.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/bosses.h"
#include "game/raid_rooms.h"
#include "game/tables.h"

namespace tickreel::game {
namespace {

// Scans the whole NPC table, because the callers look for a name by a key or slug made from it and
// have no id to search with. It stops at the first name that passes.
template <typename Test>
bool some_npc_name(Test test) {
    for (const IdName& npc : build_npc_names()) {
        if (test(npc.name)) return true;
    }
    return false;
}

TEST(GameTables, NpcNamesByIdIncludingTheTypedInSupplement) {
    EXPECT_EQ(npc_name(8026), "Vorkath");
    // Several ids may share a name, so a name can't be turned back into one id.
    EXPECT_EQ(npc_name(8061), "Vorkath");
    EXPECT_EQ(npc_name(1), "Molanisk");
    EXPECT_EQ(npc_name(123), std::nullopt);
    // The largest 32-bit id has no row, and it must come back empty like the gap at 123.
    EXPECT_EQ(npc_name(4294967295u), std::nullopt);
}

// Rows the game's own data gives, ids added after 2024 among them.
TEST(GameTables, TheTablesHoldTheGamesNamesForOldAndNewIds) {
    struct Case {
        std::uint32_t id;
        std::string_view name;
    };
    // Id 0 is a real row and must not be taken for "no NPC". The accented name checks that bytes
    // outside ASCII come through unchanged.
    const Case npcs[] = {{0, "Tool Leprechaun"}, {2, "Aberrant spectre"}, {26, "Zombie"},          {68, "Zombie"},
                         {5521, "Le-sabrè"},     {8058, "Vorkath"},       {16233, "Maxilla beast"}};
    for (const Case& c : npcs) EXPECT_EQ(npc_name(c.id), c.name) << c.id;
    const Case items[] = {{33800, "Silvthrill ballista"}, {34027, "Hallowfell"}};
    for (const Case& c : items) EXPECT_EQ(item_name(c.id), c.name) << c.id;
}

TEST(GameTables, ItemNamesById) {
    EXPECT_EQ(item_name(0), "Dwarf remains");
    EXPECT_EQ(item_name(995), "Coins");
    EXPECT_EQ(item_name(4151), "Abyssal whip");
    EXPECT_EQ(item_name(20997), "Twisted bow");
    EXPECT_EQ(item_name(6685), "Saradomin brew(4)");
    EXPECT_EQ(item_name(-1), std::nullopt);
    // The id is wider than 32 bits here. 4294967296 is 2 to the power 32, so cutting it to 32 bits
    // would give 0 and wrongly find "Dwarf remains"; it has to be refused before any such cut.
    EXPECT_EQ(item_name(4294967296), std::nullopt);
}

TEST(GameTables, AreasByRegion) {
    struct Case {
        std::int64_t region;
        std::optional<std::pair<std::string_view, std::string_view>> area;
    };
    const std::vector<Case> cases{
        {12889, {{"Chambers of Xeric", "raid"}}},
        {7216, {{"Fortis Colosseum", "minigame"}}},
        {12613, {{"Theatre of Blood", "raid"}}},
        {15700, {{"Tombs of Amascut", "raid"}}},
        {11851, {{"Abyssal Sire", "boss"}}},
        {9023, {{"Vorkath", "boss"}}},
        {7512, {{"The Gauntlet", "minigame"}}},
        {0, std::nullopt},
        {-12889, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto area = boss_region(c.region);
        // Both sides must agree on whether there is an area, and the assert ends the test if they
        // don't, so c.area can be read below whenever area is set. The negative case is a known
        // region with its sign turned, which must not match.
        ASSERT_EQ(area.has_value(), c.area.has_value()) << c.region;
        if (area) {
            EXPECT_EQ(area->name, c.area->first) << c.region;
            EXPECT_EQ(area->kind, c.area->second) << c.region;
        }
    }
}

TEST(GameTables, PrayerNamesKeepTheOrderOfTheIds) {
    std::vector<std::string_view> names;
    // 99 has no name and is left out, so the two names around it close up in the order of their
    // ids.
    for (std::int64_t id : {4104, 99, 4116}) {
        if (auto name = prayer_name(id)) names.push_back(*name);
    }
    EXPECT_EQ(names, (std::vector<std::string_view>{"Thick Skin", "Protect from Magic"}));
    EXPECT_EQ(prayer_name(4112), "Protect Item");
    // Two ids may stand for the same prayer, here 4112 and 14966.
    EXPECT_EQ(prayer_name(14966), "Protect Item");
    EXPECT_EQ(prayer_name(16091), "Mystic Vigour");
}

TEST(GameTables, AttackAnimationStyles) {
    EXPECT_EQ(anim_style(7592), "magic");
    EXPECT_EQ(anim_style(8125), "ranged");
    EXPECT_EQ(anim_style(12416), "melee");
    EXPECT_EQ(anim_style(1), std::nullopt);
    // A missing animation may be passed straight in and gives no style, so a caller need not test
    // for it first.
    EXPECT_EQ(anim_style(std::nullopt), std::nullopt);
}

TEST(GameTables, TwoFieldRowsThatDoNotReadArePassedOver) {
    // One row of five survives: "+7" reads as 7, while -3 is negative, "x" is no number, "9" has
    // no tab and name, and 4294967296 is one more than 32 bits can hold. A bad row doesn't stop
    // the rows around it from being read.
    const IdList list = parse_id_name_table("+7\ta\n-3\tb\nx\tc\n9\n4294967296\td\n");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, 7u);
    EXPECT_EQ(list[0].name, "a");
}

TEST(GameTables, ASecondTabStaysInTheName) {
    // The row is split at its first tab only, so what follows belongs to the name, further tabs
    // included.
    const IdList list = parse_id_name_table("5\ta\tb\n");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, 5u);
    EXPECT_EQ(list[0].name, "a\tb");
}

TEST(GameTables, RowsAreSortedAndCarriageReturnsDropped) {
    // The rows come out of order and the last has no line feed, yet it is still read. Had a
    // carriage return stayed, the name would be "c\r" and the comparison below would fail.
    const IdList list = parse_id_name_table("30\tc\r\n10\ta\r\n20\tb");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(find_by_id(list, 10), "a");
    EXPECT_EQ(find_by_id(list, 20), "b");
    EXPECT_EQ(find_by_id(list, 30), "c");
    // 15 lies between two ids that exist, so a search that settles for the nearest row would fail
    // here.
    EXPECT_EQ(find_by_id(list, 15), std::nullopt);
    EXPECT_EQ(find_by_id(IdList{}, 1), std::nullopt);
}

TEST(GameTables, AnIdGivenTwiceFindsTheLastOfThem) {
    // Built by hand and already in id order, with the two rows for id 2 side by side; the later
    // one wins.
    const IdList list{{1, "a"}, {2, "first"}, {2, "second"}, {3, "c"}};
    EXPECT_EQ(find_by_id(list, 2), "second");
}

TEST(GameTables, EmbeddedTablesAreSortedUniqueAndEndWithALineFeed) {
    for (const IdList* list : {&build_npc_names(), &build_item_names()}) {
        ASSERT_FALSE(list->empty());
        for (std::size_t i = 1; i < list->size(); ++i) {
            // Strictly less covers both rules at once: an equal pair is a repeated id and a
            // falling pair is a wrong order. The assert stops at the first bad pair, so one
            // misplaced row doesn't flood the output.
            ASSERT_LT((*list)[i - 1].id, (*list)[i].id);
        }
    }
    EXPECT_TRUE(weapon_speeds_text().ends_with('\n'));
}

TEST(GameTables, WeaponSpeedsHoldTicksAndTheRapidMark) {
    const std::string text(weapon_speeds_text());
    // The line feeds on both sides tie the match to a whole row: without the first, id 14151 would
    // match as well, and without the last, a row with a third field would pass. The rows below
    // carry that third field, "r".
    EXPECT_NE(text.find("\n4151\t4\n"), std::string::npos);
    EXPECT_NE(text.find("\n11785\t6\tr\n"), std::string::npos);
    EXPECT_NE(text.find("\n11235\t9\tr\n"), std::string::npos);
}

// Every NPC that shows a raid room must be nameable, or the combat log could never report its death.
TEST(GameTables, EveryRaidRoomNpcKeyResolvesToAnNpcName) {
    for (std::string_view key : game::raid_room_npc_keys()) {
        // Goes from the NPC names to the key, the same way round as a death seen by name, so a
        // misspelt key in the room table matches nothing and is printed.
        EXPECT_TRUE(some_npc_name([&](std::string_view name) { return game::name_key(name) == key; })) << key;
        EXPECT_TRUE(game::shows_raid_room(key)) << key;
    }
}

// Boss rows that name one creature (not a raid, a run, a chest or a group) resolve to an NPC name.
TEST(GameTables, BossTableNpcsResolve) {
    // Written out by hand and not drawn from boss_table(), so a new row for a single creature is
    // checked only once its slug is added here.
    const std::vector<std::string_view> bosses{"abyssal-sire",
                                               "alchemical-hydra",
                                               "araxxor",
                                               "artio",
                                               "bryophyta",
                                               "callisto",
                                               "calvarion",
                                               "cerberus",
                                               "chaos-elemental",
                                               "chaos-fanatic",
                                               "commander-zilyana",
                                               "corporeal-beast",
                                               "crazy-archaeologist",
                                               "dagannoth-prime",
                                               "dagannoth-rex",
                                               "dagannoth-supreme",
                                               "deranged-archaeologist",
                                               "duke-sucellus",
                                               "general-graardor",
                                               "giant-mole",
                                               "hespori",
                                               "kalphite-queen",
                                               "king-black-dragon",
                                               "kraken",
                                               "kreearra",
                                               "kril-tsutsaroth",
                                               "mimic",
                                               "nex",
                                               "nightmare",
                                               "phosanis-nightmare",
                                               "obor",
                                               "phantom-muspah",
                                               "sarachnis",
                                               "scorpia",
                                               "scurrius",
                                               "skotizo",
                                               "sol-heredit",
                                               "spindel",
                                               "the-leviathan",
                                               "the-whisperer",
                                               "thermonuclear-smoke-devil",
                                               "tzkal-zuk",
                                               "tztok-jad",
                                               "vardorvis",
                                               "venenatis",
                                               "vetion",
                                               "vorkath",
                                               "zalcano",
                                               "zulrah"};
    for (std::string_view slug : bosses) {
        // An NPC name counts if boss_slug accepts it in any form, so it may match through one of
        // the boss's other names.
        EXPECT_TRUE(some_npc_name([&](std::string_view name) { return game::boss_slug(name) == slug; })) << slug;
    }
}

}  // namespace
}  // namespace tickreel::game
