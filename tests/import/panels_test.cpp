/*
 * Checks the two ways the import treats faulty panel data. A list over its cap, or fights or
 * deaths that aren't lists, refuses the whole document with one sentence. A faulty entry within a
 * list is dropped and counted, and the rest is kept. What remains is written as a clean copy,
 * which must read back to the same text.
 */
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "import/read.h"
#include "replaydata/clean_copy.h"

namespace tickreel::import {
namespace {

std::string with_pvm(std::string_view pvm) {
    return fmt::format(R"({{"v":1,"app":"1.7.1","clip":{{"duration":30}},"pvm":{}}})", pvm);
}

// Repeats one entry as a JSON list, so 3 times "null" gives [null,null,null], and 0 gives an empty
// list.
std::string many(std::size_t n, std::string_view entry) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::string(entry);
    return out + "]";
}

// A fight report that passes the checks, so that the accepted fight below depends on nothing else.
const std::string report =
    R"({"name":"Zulrah","ts":5000,"tick":12,"startTick":3,"ticks":9,"killId":"k1",)"
    R"("uptime":{"attacks":5,"ticks":9,"basis":"weapon","weapons":[{"rapid":true,"attacks":5}]},)"
    R"("supplies":{"food":1,"doses":0,"items":[{"name":"Shark","qty":1,"kind":"food"}]}})";

TEST(PanelChecks, RefuseAListOverItsCapWithTheListsName) {
    // Each list is one entry past its cap, and its nulls count although none is a usable entry.
    // The last case has two faults, too many moments and deaths that aren't a list; the sentence
    // about the moments shows that they are checked first.
    const struct {
        std::string pvm;
        std::string refusal;
    } cases[] = {
        {R"({"moments":{"fights":[{"moments":)" + many(101, "null") + "}]}}",
         "Too many moments in one fight (101; at most 100)"},
        {R"({"moments":{"fights":[{"moments":[{"kind":"hit","hits":)" + many(21, "1") + "}]}]}}",
         "Too many hits in one big hit (21; at most 20)"},
        {R"({"splits":{"raids":)" + many(21, "null") + R"(,"watch":[]}})", "Too many raids (21; at most 20)"},
        {R"({"splits":{"raids":[{"rooms":[{"visits":)" + many(101, "null") + R"(}]}],"watch":[]}})",
         "Too many visits to one room (101; at most 100)"},
        {R"({"fights":)" + many(1'001, "null") + "}", "Too many fight reports (1001; at most 1000)"},
        {R"({"fights":{}})", "The fight reports aren't a list"},
        {R"({"deaths":"x"})", "The death recaps aren't a list"},
        {R"({"deaths":[{"ts":1,"recap":{"rows":[{"hits":)" + many(21, "null") + "}]}}]}",
         "Too many hits on one tick (21; at most 20)"},
        {R"({"moments":{"fights":[{"moments":)" + many(101, "null") + R"(}]},"deaths":{}})",
         "Too many moments in one fight (101; at most 100)"},
    };
    for (const auto& c : cases) {
        auto read = read_replay_data(with_pvm(c.pvm), std::nullopt);
        ASSERT_FALSE(read) << c.refusal;
        EXPECT_EQ(read.error().message, c.refusal);
    }
}

TEST(PanelChecks, KeepAFriendsFightReportWithItsPersonalBestAndDropWhatFails) {
    // The negative "taken" costs only that one figure. The comparison around it stays, and the
    // loss isn't part of the dropped count.
    const std::string compare = R"({"earlier":3,"pb":{"fightSecs":61.2,"dealt":500,"taken":-4},"pbTs":-86400000,)"
                                R"("pbKc":400,"average":{"fightSecs":70}})";
    const std::string fights = fmt::format(R"([{{"boss":"Zulrah","reply":{{"report":{},"compare":{}}}}},)"
                                           R"({{"reply":{{"report":{{"name":""}}}}}},7])",
                                           report, compare);
    // The attacks come with the later one first and one without a name. The band ends before it
    // starts, and "Bad Key" isn't a valid key. The moments are a list where an object belongs,
    // which drops that panel, whereas fights of the wrong kind would refuse the document.
    const std::string pvm = fmt::format(
        R"({{"fights":{},"attacks":{{"attacks":[{{"ts":2,"tick":1,"name":"Zulrah","style":"magic"}},)"
        R"({{"ts":1,"tick":1,"name":"Zulrah"}},{{"ts":1}}],"prayers":[{{"from":5,"to":4,"style":"magic"}}]}},)"
        R"("moments":[],"splits":{{"raids":[],"watch":["zulrah","Bad Key"]}}}})",
        fights);
    auto read = read_replay_data(with_pvm(pvm), std::nullopt);
    ASSERT_TRUE(read) << read.error().message;
    // Two fights, one attack, one band, one watched key, and the moments panel of the wrong kind.
    EXPECT_EQ(read->dropped, 6u);
    ASSERT_EQ(read->pvm.fights.size(), 1u);
    const auto& kept = read->pvm.fights[0].reply;
    ASSERT_TRUE(kept.compare);
    EXPECT_EQ(kept.compare->pb.fight_secs, 61.2);
    EXPECT_FALSE(kept.compare->pb.taken);
    ASSERT_TRUE(read->pvm.attacks);
    // The attack at ts 1 was second in the input, so the reader has put them in order of time.
    EXPECT_EQ(read->pvm.attacks->attacks.front().ts, 1);
    EXPECT_FALSE(read->pvm.moments);
    const auto copy = replaydata::replaycheck::write_clean_copy(*read);
    EXPECT_NE(copy.find(R"("pbKc":400)"), std::string::npos) << copy;
    // The clean copy reads back the same.
    auto again = read_replay_data(copy, std::nullopt);
    ASSERT_TRUE(again);
    // Comparing the texts covers every field the copy writes. A value that changed or was dropped
    // on the second reading would show here.
    EXPECT_EQ(replaydata::replaycheck::write_clean_copy(*again), copy);
}

}  // namespace
}  // namespace tickreel::import
