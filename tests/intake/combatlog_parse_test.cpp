/*
 * Feeds single combat-log lines to parse_line and its helpers and checks the typed result. A line
 * is a header with a tick and a time stamp, a TAB, then a body whose form decides which kind the
 * variant holds. Two sorts of failure are kept apart throughout: no result at all for a bad header
 * or an unusable value in a recognised body, and the kind Other for a body whose form isn't
 * recognised.
 */
#include <gtest/gtest.h>

#include "intake/combatlog_parse.h"

namespace tickreel::combatlog {
namespace {

// 18:22:05 at an offset of +0100 is 17:22:05 UTC, which gives the 1710523325000 ms expected below.
constexpr const char* kStamp = "03-15-2024 18:22:05 Z+0100";

// Joins header and body with the one TAB that ends the header; TABs inside `body` separate its own
// fields.
std::string line(std::string_view body, std::string_view header = "12 03-15-2024 18:22:05 Z+0100") {
    return std::string(header) + "\t" + std::string(body);
}

// std::get throws if the line holds another kind, which fails the test. The reference points into
// `l`, so callers that parse a temporary line copy the result with `auto` before the statement
// ends.
template <typename Kind>
const Kind& as(const CombatLine& l) {
    return std::get<Kind>(l.kind);
}

TEST(CombatLineParser, WorkedExampleGivesTickTimeAndBareName) {
    auto parsed = parse_line(line("Logged in player is <col=ff0000>Zezima</col>"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->tick, 12);
    EXPECT_EQ(parsed->time, 1710523325000);
    EXPECT_EQ(as<LoggedIn>(*parsed).name, "Zezima");
}

TEST(CombatLineParser, HeaderRules) {
    EXPECT_FALSE(parse_line("12 03-15-2024 18:22:05 Z+0100 no tab"));
    EXPECT_FALSE(parse_line("12\tLogged in player is x"));
    EXPECT_FALSE(parse_line(line("x dies", "+ 03-15-2024 18:22:05 Z+0100")));
    EXPECT_FALSE(parse_line(line("x dies", "- 03-15-2024 18:22:05 Z+0100")));
    // The tick alone carries a line: an unreadable stamp leaves the time empty and the body is
    // still parsed. A bare sign isn't a tick, and neither is a header of just "12" enough.
    auto negative = parse_line(line("x dies", "-5 garbage"));
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->tick, -5);
    EXPECT_FALSE(negative->time);
    EXPECT_EQ(as<Dies>(*negative).name, "x");
}

TEST(CombatLineParser, TimeStamps) {
    EXPECT_EQ(parse_time_stamp(kStamp), 1710523325000);
    EXPECT_EQ(parse_time_stamp("03-15-2024 18:22:05 Z-0500"), 1710544925000);  // 23:22:05 UTC
    EXPECT_FALSE(parse_time_stamp("03-15-2024 18:22:05 +0100"));
    EXPECT_FALSE(parse_time_stamp("03-15-2024 18:22:05 Z+0100 x"));
    // The date must exist in the calendar, so 30 February is refused although its digits are well
    // formed.
    EXPECT_FALSE(parse_time_stamp("02-30-2024 18:22:05 Z+0100"));
}

// A '<' without a closing '>' is ordinary text and stays in the name.
TEST(CombatLineParser, MarkupTags) {
    EXPECT_EQ(as<Dies>(*parse_line(line("a<b dies"))).name, "a<b");
    EXPECT_EQ(as<Dies>(*parse_line(line("<col=1>Vorkath</col> dies"))).name, "Vorkath");
    // A tag spanning the TAB joins two fields into one.
    auto joined = parse_line(line("Zuk<x\ty> dies"));
    ASSERT_TRUE(joined);
    EXPECT_EQ(as<Dies>(*joined).name, "Zuk");
}

TEST(CombatLineParser, OneFieldBodies) {
    EXPECT_EQ(as<PlayerRegion>(*parse_line(line("Player region   12345  "))).regionId, 12345);
    EXPECT_FALSE(parse_line(line("Player region abc")));
    // The first separator splits the line, so later ones belong to the target's name.
    auto target = as<TargetChange>(*parse_line(line("A changes target to B changes target to C")));
    EXPECT_EQ(target.source, "A");
    EXPECT_EQ(target.target, "B changes target to C");
    EXPECT_EQ(as<Dies>(*parse_line(line(" dies"))).name, "");
    EXPECT_EQ(as<FightStart>(*parse_line(line("8026-1 FIGHT_START"))).npc, "8026-1");
    // FIGHT_START needs an NPC key such as 8026-1 before it; a plain name makes the line Other.
    EXPECT_TRUE(std::holds_alternative<Other>(parse_line(line("Vorkath FIGHT_START"))->kind));
    EXPECT_TRUE(std::holds_alternative<Other>(parse_line(line("hello"))->kind));
}

TEST(CombatLineParser, AttackAnimations) {
    auto bare = as<AttackAnimation>(*parse_line(line("Vorkath attack animation 7952")));
    EXPECT_EQ(bare.actor, "Vorkath");
    EXPECT_EQ(bare.animation, 7952);
    EXPECT_FALSE(bare.target);
    EXPECT_FALSE(bare.extra);
    auto full = as<AttackAnimation>(*parse_line(line("Vorkath attack animation 7952\t\t 42 ")));
    // An empty field between TABs gives a target that is present but empty, unlike the missing one
    // above.
    EXPECT_EQ(full.target, "");
    EXPECT_EQ(full.extra, 42);
    EXPECT_FALSE(parse_line(line("Vorkath attack animation x")));
}

TEST(CombatLineParser, ListsAndThreeFieldLines) {
    EXPECT_EQ(parse_number_list("[]")->size(), 0u);
    EXPECT_FALSE(parse_number_list("[1,2,]"));
    EXPECT_FALSE(parse_number_list("1,2"));
    EXPECT_FALSE(parse_line(line("Me\tPRAYERS\t[1,]")));
    EXPECT_EQ(as<Prayers>(*parse_line(line("Me\tPRAYERS\t[ 1, 2 ]"))).ids, (std::vector<std::int64_t>{1, 2}));
    // An item without a count gets 1. Spaces are fine after the bracket or a comma, but not around
    // the colon.
    EXPECT_EQ(as<Inventory>(*parse_line(line("Me\tINVENTORY\t[995:1000, 4151]"))).items,
              (std::vector<InventoryItem>{{995, 1000}, {4151, 1}}));
    EXPECT_FALSE(parse_line(line("Me\tINVENTORY\t[995 : 1000]")));
    EXPECT_FALSE(parse_line(line("Me\tBASE_STATS\t[1,2,3,4,5,6]")));
    auto stats = as<Stats>(*parse_line(line("Me\tBASE_STATS\t[1,2,3,4,5,6,7]")));
    EXPECT_TRUE(stats.base);
    EXPECT_EQ(stats.values.size(), 7u);
    // A null list is treated differently by kind: EQUIPMENT becomes Other, while INVENTORY and
    // SPECIAL_ATTACK give no result.
    EXPECT_TRUE(std::holds_alternative<Other>(parse_line(line("Me\tEQUIPMENT\tnull"))->kind));
    EXPECT_FALSE(parse_line(line("Me\tINVENTORY\tnull")));
    EXPECT_FALSE(parse_line(line("Me\tSPECIAL_ATTACK\tnull")));
    EXPECT_EQ(as<SpecialAttack>(*parse_line(line("Me\tSPECIAL_ATTACK\t 500 "))).value, 500);
    auto changed = as<NpcChanged>(*parse_line(line("8026-1\tNPC_CHANGED\t8027-1")));
    EXPECT_EQ(changed.to, "8027-1");
    EXPECT_TRUE(std::holds_alternative<Other>(parse_line(line("Vork\tNPC_CHANGED\t8027-1"))->kind));
}

TEST(CombatLineParser, HitsplatsAndFieldCounts) {
    auto hit = as<Hitsplat>(*parse_line(line("Me\tDAMAGE_ME\tVorkath\t+25")));
    EXPECT_EQ(hit.amount, 25);
    EXPECT_EQ(hit.target, "Vorkath");
    // One extra field after the amount is tolerated; two make the line Other.
    EXPECT_TRUE(std::holds_alternative<Hitsplat>(parse_line(line("Me\tDAMAGE_ME\tVorkath\t25\textra"))->kind));
    EXPECT_TRUE(std::holds_alternative<Other>(parse_line(line("Me\tDAMAGE_ME\t(1)\t25"))->kind));
    EXPECT_TRUE(std::holds_alternative<Other>(parse_line(line("Me\tDAMAGE_ME\tV\t25\tx\ty"))->kind));
    EXPECT_TRUE(std::holds_alternative<Other>(parse_line(line("Me\tDAMAGE-ME\tV\t25"))->kind));
    EXPECT_TRUE(std::holds_alternative<Despawned>(parse_line(line("Vorkath\tDESPAWNED"))->kind));
    EXPECT_TRUE(std::holds_alternative<Other>(parse_line(line("Vorkath\tdespawned"))->kind));
}

TEST(CombatLineParser, IntegersAndNpcKeys) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    } cases[] = {{"7", 7},
                 {"+7", 7},
                 {"-7", -7},
                 {"", std::nullopt},
                 {"+", std::nullopt},
                 {"+-7", std::nullopt},
                 {"1a", std::nullopt},
                 {"9223372036854775808", std::nullopt},
                 {"-9223372036854775808", INT64_MIN}};
    // The limits are exact: 9223372036854775808 is one past the largest 64-bit value and is
    // refused, while the smallest value is accepted.
    for (const auto& c : cases) EXPECT_EQ(parse_integer(c.text), c.value) << c.text;
    EXPECT_TRUE(is_npc_key("8026-1"));
    EXPECT_FALSE(is_npc_key("8026-1-2"));
    EXPECT_FALSE(is_npc_key("-1"));
    EXPECT_FALSE(is_npc_key("8026-"));
}

}  // namespace
}  // namespace tickreel::combatlog
