/*
 * Checks the text that a checked replay record is written out as. The first test compares a full
 * sample record with its whole expected text, so a change in member order fails it. The others
 * fill in a few members and search the text for the pieces they should give: what is left out,
 * what stays as null or an empty list, and how characters are escaped.
 */
#include <gtest/gtest.h>

#include <string>

#include "replaydata/clean_copy.h"
#include "replaydata/sample_checked.h"

namespace tickreel::replaydata::replaycheck {
namespace {

TEST(CleanCopy, WritesTheCheckedRecordInItsFixedOrders) {
    EXPECT_EQ(write_clean_copy(sample::checked_replay_data()), sample::clean_copy_text);
}

TEST(CleanCopy, LeavesOutOnlyTheMembersItsRulesLeaveOut) {
    CheckedReplayData d;
    d.clip.duration = 12.5;
    // The empty details and the absent last member leave no trace in the text, while the empty
    // drawings list below is written as [].
    d.events = {{"bookmark", -5, {}, std::nullopt}};
    d.tick_edges = TickEdges{{{0, 600}}, {0, 600}};
    d.drawings = std::vector<Drawing>{};
    std::string text = write_clean_copy(d);
    EXPECT_NE(text.find(R"("duration":12.5,)"), std::string::npos);
    EXPECT_NE(text.find(R"("events":[{"type":"bookmark","ts":-5}])"), std::string::npos);
    EXPECT_NE(text.find(R"("tickEdges":{"spans":[[0,600]],"edges":[0,600]},"drawings":[]})"), std::string::npos);
    EXPECT_NE(text.find(R"("pvm":{"attacks":null,"moments":null,"splits":null,"fights":[],"deaths":[]})"),
              std::string::npos);

    // Drawing "a" has no author, so its text ends right after its points, and whole numbers lose
    // their decimals: 1.0 becomes 1.
    d.drawings = std::vector<Drawing>{{"a", 0, 500, "arrow", "red", 2, {{0.25, 1.0}, {0.0, 0.5}}, std::nullopt},
                                      {"b", 0, 500, "pen", "red", 1, {{0.5, 0.5}}, "me"}};
    d.pvm.attacks = AttackList{};
    text = write_clean_copy(d);
    EXPECT_NE(text.find(R"("points":[[0.25,1],[0,0.5]]},{"id":"b")"), std::string::npos);
    EXPECT_NE(text.find(R"("points":[[0.5,0.5]],"author":"me"}])"), std::string::npos);
    EXPECT_NE(text.find(R"("attacks":{"from":null,"attacks":[],"prayers":[],"settled":null,"live":null})"),
              std::string::npos);
}

TEST(CleanCopy, EscapesTextsAsTheWriterDoes) {
    CheckedReplayData d;
    // The slash and the two UTF-8 bytes pass through unescaped. The expected text is in two
    // literals because \xC3 has no special meaning inside a raw string.
    d.app = std::string("a\x01\tb\\/\xC3\xA9", 8);
    EXPECT_NE(write_clean_copy(d).find(R"("app":"a\u0001\tb\\/)"
                                       "\xC3\xA9\""),
              std::string::npos);
}

}  // namespace
}  // namespace tickreel::replaydata::replaycheck
