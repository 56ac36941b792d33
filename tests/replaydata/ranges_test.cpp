/*
 * Puts the writer's moments readers to the table of key ranges, at the last value taken and the
 * first refused. Each tabled key is paired with a function that builds a panel or moment around a
 * number and says whether the reader took it; the shared loop then supplies the numbers.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "replaydata/moments.h"
#include "replaydata/range_edges.h"
#include "replaydata/ranges.h"

namespace tickreel::replaydata {
namespace {

namespace edges = range_edges;

// Whether the writer's check reads the panel's text without an error, and the panel it keeps (null when refused).
bool panel_taken(const std::string& text, Value* kept = nullptr) {
    auto ctx = ReadContext::for_clip(0, 60);
    auto read = read_moment_fights(ctx, Value::parse(text));
    if (read && *read && kept) *kept = **read;
    // A refused panel still gives true here, since only an error counts as false.
    return read.has_value();
}

bool moment_taken(const std::string& text) {
    auto ctx = ReadContext::for_clip(0, 60);
    auto read = read_moments(ctx, Value::parse(text));
    // Stricter than the panel's check: a moment that is refused without an error counts as not
    // taken.
    return read && *read;
}

std::map<std::string, edges::Takes> writer_checks() {
    std::map<std::string, edges::Takes> out;
    for (const char* rule : edges::rule_names) {
        // The rule's name is captured by value because the function outlives the loop. The kept
        // panel is compared, not the return value, since a bad rule may refuse the panel without
        // an error.
        out[std::string("pvm.moments.rules.") + rule] = [rule](std::int64_t n) {
            Value kept;
            panel_taken(R"({"fights":[],"rules":)" + edges::rules_with(rule, n) + "}", &kept);
            return kept.is_object() && kept["rules"][rule] == Value(n);
        };
    }
    out["pvm.moments.fights"] = [](std::int64_t n) {
        return panel_taken(R"({"fights":)" + edges::list_text(n, "null") + "}");
    };
    out["pvm.moments.fights[].moments"] = [](std::int64_t n) {
        // The fight needn't be whole, as only an error from an overlong list matters.
        return panel_taken(R"({"fights":[{"name":"","moments":)" + edges::list_text(n, "null") + "}]}");
    };
    out["pvm.moments.fights[].moments[].rank"] = [](std::int64_t n) {
        return moment_taken(edges::close_call_ranked(n));
    };
    out["pvm.moments.fights[].moments[].speed"] = [](std::int64_t n) { return moment_taken(edges::gap_of_speed(n)); };
    out["pvm.moments.fights[].moments[].hits"] = [](std::int64_t n) {
        auto ctx = ReadContext::for_clip(0, 60);
        // An overlong hits list shows as an error, so a plain refusal passes here.
        return read_moments(ctx, Value::parse(edges::big_hit_of(n))).has_value();
    };
    return out;
}

TEST(ReplayDataRanges, TheWritersCheckKeepsEachTabledEdgeAndRefusesPastIt) {
    edges::expect_table_edges(writer_checks());
}

TEST(ReplayDataRanges, AKeyTheTableLacksIsAMistakeInTheCode) {
    EXPECT_EQ(key_range("pvm.moments.rules.minGapTicks").most, 1000);
    EXPECT_EQ(list_cap("pvm.moments.fights"), 1000u);
    // An unknown key throws, so it can't pass for a key without limits.
    EXPECT_THROW(key_range("pvm.moments.rules.nothing"), std::logic_error);
}

}  // namespace
}  // namespace tickreel::replaydata
