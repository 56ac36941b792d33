/*
 * Pins down how a boss's name becomes a key or a slug. loose_key and boss_key squeeze a name to
 * bare lower-case letters, boss_slug finds the slug for a name or one of its other names, and
 * is_run_slug tells runs from other bosses. The last test feeds the table's own names back through
 * loose_key and boss_slug, so a new row that clashes with another fails here.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "game/bosses.h"

namespace tickreel::game {
namespace {

TEST(BossNames, LooseKeys) {
    EXPECT_EQ(loose_key("The Corrupted Gauntlet"), "corruptedgauntlet");
    EXPECT_EQ(loose_key("Barrows Chests"), "barrowschest");
    // One final s goes even when it marks no plural, so the key is fit for comparing but not for
    // showing.
    EXPECT_EQ(loose_key("Scurrius"), "scurriu");
    EXPECT_EQ(loose_key("K'ril Tsutsaroth"), "kriltsutsaroth");
    EXPECT_EQ(loose_key("Theatre of Blood: Hard Mode"), "theatreofbloodhardmode");
    // The article goes only with white space after it: "THE " leaves nothing, a bare "The" stays
    // whole, and "Theatre" above keeps its first letters.
    EXPECT_EQ(loose_key("THE "), "");
    EXPECT_EQ(loose_key("The"), "the");
}

TEST(BossNames, BossKeys) {
    struct Case {
        const char* name;
        const char* key;
    } cases[] = {
        {"Zulrah", "zulrah"},
        {"  The Leviathan ", "leviathan"},
        {"Leviathan", "leviathan"},
        {"Barrows Chests", "barrowschests"},
        {"K'ril Tsutsaroth", "kriltsutsaroth"},
        {"Theatre of Blood: Hard Mode", "theatreofbloodhardmode"},
        {"\xE2\x80\x83The Nightmare", "nightmare"},  // an em space is white space too
        {"!!!", ""},
        {"", ""},
    };
    // Unlike loose_key, boss_key keeps the final s, and white space before the article doesn't
    // stop the article from being dropped.
    for (const auto& c : cases) EXPECT_EQ(boss_key(c.name), c.key) << c.name;
}

TEST(BossNames, SlugsOfNamesAndOtherNames) {
    const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases{
        {"The Corrupted Gauntlet", "the-corrupted-gauntlet"},
        {"Corrupted Hunllef", "the-corrupted-gauntlet"},
        {"Crystalline Hunllef", "the-gauntlet"},
        {"Theatre of Blood: Hard Mode", "theatre-of-blood-hard-mode"},
        {"Theatre of Blood: Story Mode", "theatre-of-blood"},
        {"Tombs of Amascut: Expert Mode", "tombs-of-amascut-expert"},
        {"Tombs of Amascut Entry Mode", "tombs-of-amascut"},
        {"Tombs of Amascut: Entry Mode", "tombs-of-amascut"},
        {"Vet'ion", "vetion"},
        {"Calvar'ion", "calvarion"},
        {"KREE'ARRA", "kreearra"},
        {"Barrows", "barrows-chests"},
        {"Barrows Chests", "barrows-chests"},
        {"Moons of Peril", "lunar-chests"},
        {"Lunar Chests", "lunar-chests"},
        {"Fortis Colosseum", "sol-heredit"},
        {"Colosseum", "sol-heredit"},
        {"Inferno", "tzkal-zuk"},
        {"Fight Caves", "tztok-jad"},
        {"Scurrius", "scurrius"},
        {"Vorkath", "vorkath"},
        {"Dagannoth Kings", std::nullopt},
        {"", std::nullopt},
        {"?!", std::nullopt},
        {" The Gauntlet", std::nullopt},
    };
    // Story and entry modes share the slug of the plain raid, while hard and expert modes have
    // their own. The last case shows that one leading space is enough to find no slug.
    for (const auto& [name, slug] : cases) {
        EXPECT_EQ(boss_slug(name), slug) << name;
    }
}

TEST(BossNames, RunSlugs) {
    for (std::string_view slug : {"chambers-of-xeric-challenge-mode", "theatre-of-blood-hard-mode",
                                  "tombs-of-amascut-expert", "barrows-chests", "tzkal-zuk", "lunar-chests"}) {
        EXPECT_TRUE(is_run_slug(slug)) << slug;
    }
    // The match is exact on case: "TzTok-Jad" is no slug, as the table spells it "tztok-jad".
    for (std::string_view slug : {"nightmare", "the-hueycoatl", "TzTok-Jad"}) {
        EXPECT_FALSE(is_run_slug(slug)) << slug;
    }
}

TEST(BossNames, TheTableHasNoRepeatedSlugsOrLooseKeys) {
    std::set<std::string_view> slugs;
    std::set<std::string> keys;
    for (const BossRow& row : boss_table()) {
        EXPECT_TRUE(slugs.insert(row.slug).second) << row.slug;
        // Two rows with one loose key could not be told apart by name, so insert must report each
        // key as new.
        EXPECT_TRUE(keys.insert(loose_key(row.name)).second) << row.name;
        EXPECT_EQ(boss_slug(row.name), row.slug) << row.name;
    }
    // A row added to or taken from the table means changing this count too.
    EXPECT_EQ(boss_table().size(), 71u);
}

}  // namespace
}  // namespace tickreel::game
