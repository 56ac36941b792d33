/*
 * Checks the keys that NPC names are compared by, the raid number found from a raid's name, and
 * the list of NPC keys that show which raid room the player is in.
 */
#include <gtest/gtest.h>

#include "game/raid_rooms.h"

namespace tickreel::game {
namespace {

TEST(RaidRooms, NameKeys) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"The Nightmare", "nightmare"},
        {"  The Nightmare ", "nightmare"},
        {"Ba-Ba", "baba"},
        {"Great Olm (Left claw)", "greatolmleftclaw"},
        {" the ", "the"},
        {"the\u00a0Nightmare", "nightmare"},
        {"\u212aephri", "kephri"},  // a Kelvin sign lower-cases to "k"
    };
    // A no-break space ends the article as a plain space does, but " the " alone keeps its word.
    for (const auto& [name, key] : cases) EXPECT_EQ(name_key(name), key) << name;
}

TEST(RaidRooms, RaidOfName) {
    EXPECT_EQ(raid_of_name("Chambers of Xeric: Challenge Mode"), 2);
    EXPECT_EQ(raid_of_name("Tombs of Amascut: Expert Mode"), 3);
    EXPECT_EQ(raid_of_name("Theatre of Blood: Hard Mode"), 1);
    // Neither a boss inside a raid nor a raid's short name counts as the raid's name.
    EXPECT_EQ(raid_of_name("Verzik Vitur"), std::nullopt);
    EXPECT_EQ(raid_of_name("ToB"), std::nullopt);
}

TEST(RaidRooms, TheWatchListIsEveryShowKeyInTableOrder) {
    const auto keys = raid_room_npc_keys();
    // The count and both ends are fixed, so a room added to the table changes this test.
    ASSERT_EQ(keys.size(), 28u);
    EXPECT_EQ(keys.front(), "maidenofsugadinti");
    EXPECT_EQ(keys.back(), "elidiniswarden");
    EXPECT_TRUE(shows_raid_room("abyssalportal"));
    EXPECT_EQ(final_room(raid(2)).name, "Olm");
}

}  // namespace
}  // namespace tickreel::game
