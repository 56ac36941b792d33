/*
 * Runs small replay documents through read_replay_data and pins down two outcomes for bad input. A
 * list over its cap, or a states entry list that isn't a list, refuses the whole document with an
 * exact message; an entry that breaks its own rules is left out and counted in `dropped` while the
 * rest is kept. Kept values are looked up in the text of write_clean_copy, so that sorting,
 * merging and rounding show.
 */
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "import/read.h"
#include "replaydata/clean_copy.h"

namespace tickreel::import {
namespace {

// `members` must hold at least one complete "key":value pair without a trailing comma: the
// template puts its own comma before it and closes the object after it.
std::string with_section(std::string_view members, double duration = 30) {
    return fmt::format(R"({{"v":1,"app":"1.7.1","clip":{{"duration":{}}},{}}})", duration, members);
}

// rows(3, "1") gives [1,1,1], and a count of 0 gives [].
std::string rows(std::size_t n, std::string_view row) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::string(row);
    return out + "]";
}

// Several of the oversized lists also hold unusable entries, such as null prayers or a drawing
// with the id "bad id!". The message is still the one about the count, so for these the cap is
// applied before the entry rules can thin the list.
TEST(SectionChecks, RefuseASectionOfTheWrongKindOrAListOverItsCap) {
    const std::string prayer_names = rows(41, R"("Piety")");
    const struct {
        std::string members;
        std::string refusal;
    } cases[] = {
        {R"("ticks":)" + rows(10'001, "[0,1,2,3,4,5]"), "Too many game ticks (10001; at most 10000)"},
        {R"("states":{"prayers":)" + rows(10'001, "null") + "}",
         "Too many states.prayers entries (10001; at most 10000)"},
        {R"("states":{"spec":{}})", "The states.spec entries aren't a list"},
        {R"("states":{"prayers":[[0,)" + prayer_names + ",null]]}", "Too many active prayers (41; at most 40)"},
        {R"("states":{"equipment":[[0,)" + rows(13, "{}") + "]]}", "Too many worn items (13; at most 12)"},
        {R"("states":{"inventory":[[0,)" + rows(29, "{}") + "]]}", "Too many inventory items (29; at most 28)"},
        {R"("states":{"inventory":[[0,[{"id":1,"qty":1,"slots":)" + rows(29, "1") + "}]]]}",
         "Too many inventory slots (29; at most 28)"},
        {R"("tickEdges":{"edges":)" + rows(10'001, "1") + "}", "Too many tick edges (10001; at most 10000)"},
        {R"("tickEdges":{"spans":)" + rows(1'001, "[0,1]") + R"(,"edges":[]})",
         "Too many tick counter stretches (1001; at most 1000)"},
        {R"("drawings":)" + rows(301, "null"), "Too many drawings (301; at most 300)"},
        {R"("drawings":[{"id":"bad id!","points":)" + rows(129, "[0,0]") + "}]",
         "Too many points in one drawing (129; at most 128)"},
    };
    for (const auto& c : cases) {
        auto read = read_replay_data(with_section(c.members), std::nullopt);
        // ASSERT ends the test if the read succeeds, because error() below needs a failed one.
        ASSERT_FALSE(read) << c.refusal;
        EXPECT_EQ(read.error().message, c.refusal);
    }
}

// The count isn't simply the number of changes: two blank prayer names and a lower-case overhead
// vanish but count 2, merged spans count nothing, and ten edges without spans count 1. Order of
// checks matters too: 29 slots refuse the document for an item with id 1, but with id 1000000 the
// item is just dropped. Ticks keep their given order while prayers are sorted by time, and of two
// drawings with id "a" the first listed stays.
TEST(SectionChecks, DropAndCountEntriesThatBreakTheirRules) {
    const struct {
        std::string members;
        std::uint64_t dropped;
        std::string in_copy;  // a piece of the clean copy, when something is kept
    } cases[] = {
        {R"("ticks":[[0,1,2,3,4,5,6],[0,1,10001,3,4,5],[0,1.5,2,3,4,5],[12.5,1,2,3,4,5]])", 3,
         R"("ticks":[[13,1,2,3,4,5]])"},
        {R"("ticks":[[5,1,1,1,1,1],[2,1,1,1,1,1]])", 0, R"("ticks":[[5,1,1,1,1,1],[2,1,1,1,1,1]])"},
        {R"("states":{"prayers":[[null,[)" + rows(41, R"("x")") + "],null]]}", 1, ""},
        {R"("states":{"prayers":[[5,["",""],"protect from magic"],[1,[],"Smite"]]})", 2,
         R"("prayers":[[1,[],"Smite"],[5,[],null]])"},
        {R"("states":{"equipment":[[0,[{"slot":"hands","id":1},{"slot":"head","id":4,"name":")" +
             std::string(101, 'n') + R"("}]]]})",
         1, R"("equipment":[[0,[{"slot":"head","id":4,"name":null}]]])"},
        {R"("states":{"inventory":[[0,[{"id":1000000,"qty":1,"slots":)" + rows(29, "1") + "}]]]}", 1, ""},
        {R"("states":{"spec":[[0,55.5],[1,100.5]]})", 1, R"("spec":[[0,55.5]])"},
        {R"("states":{"attacks":[[0,1,-1,null],[0,1,-2,null]]})", 1, R"("attacks":[[0,1,-1,null]])"},
        {R"("states":{"damageTaken":[[0,1,5,"poison"],[0,1,5,"POISON"]]})", 1, R"("damageTaken":[[0,1,5,"POISON"]])"},
        {R"("tickEdges":{"spans":[[0,1000],[500,2000]],"edges":[100,100,2500]})", 2,
         R"("tickEdges":{"spans":[[0,2000]],"edges":[100]})"},
        {R"("tickEdges":{"spans":[[5.2,5.4]],"edges":[1,2]})", 4, ""},
        {R"("tickEdges":{"edges":[1,2,3,4,5,6,7,8,9,10]})", 1, ""},
        {R"("tickEdges":[])", 1, ""},
        {R"("drawings":[{"id":"a","ts":1,"dur":1000,"tool":"pen","color":"red","width":2.0,"points":[[0.33333,1]]},)"
         R"({"id":"a","ts":0,"dur":1000,"tool":"pen","color":"red","width":1,"points":[[0,0]]},)"
         R"({"id":"b","ts":0,"dur":1000,"tool":"arrow","color":"red","width":1,"points":[[0,0]]},)"
         R"({"id":"c","ts":0,"dur":1000,"tool":"circle","color":"red","width":1,"points":[[1.2,0.5],[0,0]]},)"
         R"({"id":"d","ts":0,"dur":1000,"tool":"pen","color":"red","width":2.5,"points":[[0,0]]}])",
         4, R"([0.3333,1])"},
        {R"("drawings":[])", 0, ""},
    };
    for (const auto& c : cases) {
        auto read = read_replay_data(with_section(c.members), std::nullopt);
        ASSERT_TRUE(read) << c.members.substr(0, 200) << ": " << read.error().message;
        // Cut to 200 characters because some fragments hold dozens of generated entries.
        EXPECT_EQ(read->dropped, c.dropped) << c.members.substr(0, 200);
        const auto copy = replaydata::replaycheck::write_clean_copy(*read);
        // An empty in_copy leaves the count as the sole check for that case.
        if (!c.in_copy.empty()) EXPECT_NE(copy.find(c.in_copy), std::string::npos) << copy;
    }
}

// Leaving a section out counts 0, unlike giving it as the wrong kind: "tickEdges":[] counts 1 in
// the test above.
TEST(SectionChecks, AllSectionsAbsentGiveNothingAndCountNothing) {
    auto read = read_replay_data(R"({"v":1,"app":"1.7.1","clip":{"duration":30}})", std::nullopt);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->ticks.empty());
    EXPECT_TRUE(read->states.prayers.empty());
    EXPECT_FALSE(read->tick_edges);
    EXPECT_FALSE(read->drawings);
    EXPECT_EQ(read->dropped, 0u);
}

}  // namespace
}  // namespace tickreel::import
