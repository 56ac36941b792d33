/*
 * Ties the import's range checks to a table of edges kept with the replay data code. For each
 * tabled field it supplies a function that builds a document with a given number in that place,
 * reads it and tells whether the number was taken. The shared helper then tries the edges, so the
 * limits themselves aren't repeated here.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "import/read.h"
#include "replaydata/range_edges.h"

namespace tickreel::import {
namespace {

namespace edges = replaydata::range_edges;

// A friend's replay data of 30 s whose pvm block holds only the moments panel given.
std::expected<CheckedReplayData, ReplayDataError> read_with_moments(const std::string& panel) {
    return read_replay_data(
        fmt::format(R"({{"v":1,"app":"1.7.1","clip":{{"duration":30}},"pvm":{{"moments":{}}}}})", panel), std::nullopt);
}

// Whether a fight holding only `moment` keeps it.
bool import_keeps_moment(const std::string& moment) {
    auto read = read_with_moments(R"({"fights":[{"name":"Zulrah","ts":0,"tick":1,"startTs":0,"startTick":0,)"
                                  R"("gapsKnown":true,"moments":[)" +
                                  moment + "]}],\"rules\":" + edges::rules + "}");
    // A moment can be dropped while the document still reads, so success alone proves nothing; the
    // moment has to be found in the result.
    return read && read->pvm.moments && read->pvm.moments->fights.size() == 1 &&
           read->pvm.moments->fights[0].moments.size() == 1;
}

// For list lengths the question is whether the whole document is accepted, because a list over its
// cap refuses everything.
bool import_reads(const std::string& fights) {
    return read_with_moments(R"({"fights":)" + fights + ",\"rules\":" + edges::rules + "}").has_value();
}

std::map<std::string, edges::Takes> import_checks() {
    std::map<std::string, edges::Takes> out;
    for (const char* rule : edges::rule_names) {
        // The rule is captured by value because the function is called after the loop has ended.
        // It looks for the moments panel and not just a successful read, since a bad panel can be
        // dropped on its own.
        out[std::string("pvm.moments.rules.") + rule] = [rule](std::int64_t n) {
            auto read = read_with_moments(R"({"fights":[],"rules":)" + edges::rules_with(rule, n) + "}");
            return read && read->pvm.moments.has_value();
        };
    }
    out["pvm.moments.fights"] = [](std::int64_t n) { return import_reads(edges::list_text(n, "null")); };
    // Nulls are enough here: entries count towards the cap even when they would be dropped later.
    out["pvm.moments.fights[].moments"] = [](std::int64_t n) {
        return import_reads(R"([{"moments":)" + edges::list_text(n, "null") + "}]");
    };
    out["pvm.moments.fights[].moments[].rank"] = [](std::int64_t n) {
        return import_keeps_moment(edges::close_call_ranked(n));
    };
    out["pvm.moments.fights[].moments[].speed"] = [](std::int64_t n) {
        return import_keeps_moment(edges::gap_of_speed(n));
    };
    // Too many hits refuse the document, unlike a bad rank or speed, so this asks import_reads and
    // not import_keeps_moment.
    out["pvm.moments.fights[].moments[].hits"] = [](std::int64_t n) {
        return import_reads(R"([{"moments":[)" + edges::big_hit_of(n) + "]}]");
    };
    return out;
}

TEST(PanelRanges, TheImportsCheckKeepsEachTabledEdgeAndRefusesPastIt) { edges::expect_table_edges(import_checks()); }

}  // namespace
}  // namespace tickreel::import
