// The moments panel's tabled keys put to a reader at the edges data/replay-data-ranges.tsv gives them: the
// moments and lists each check builds, and the loop over the table's rows. The writer's check's test and the
// import's check's test share it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "replaydata/ranges.h"

namespace tickreel::replaydata::range_edges {

// Whether the reader takes n at a key.
using Takes = std::function<bool(std::int64_t)>;

inline const std::string rules = R"({"perKind":5,"bigHitPercent":15,"closeCallPercent":20,"minGapTicks":3})";

// A JSON list of n entries of `entry`'s text.
inline std::string list_text(std::int64_t n, std::string_view entry) {
    std::string out = "[";
    for (std::int64_t i = 0; i < n; ++i) out += (i ? "," : "") + std::string(entry);
    return out + "]";
}

inline std::string close_call_ranked(std::int64_t rank) {
    return R"({"kind":"close","tick":1,"ts":0,"hp":1,"maxHp":99,"lowTick":2,"lowTs":600,"rank":)" +
           std::to_string(rank) + "}";
}

inline std::string gap_of_speed(std::int64_t speed) {
    return R"({"kind":"gap","tick":1,"ts":0,"rank":1,"endTick":3,"endTs":1200,"ticks":2,"lost":1,"spells":false,)"
           R"("last":true,"speed":)" +
           std::to_string(speed) + "}";
}

inline std::string big_hit_of(std::int64_t hits) {
    return R"({"kind":"hit","tick":1,"ts":0,"rank":1,"amount":5,"hits":)" + list_text(hits, "5") + "}";
}

// The rules with one of them set to n.
inline std::string rules_with(std::string_view rule, std::int64_t n) {
    std::string changed = rules;
    const std::string key = "\"" + std::string(rule) + "\":";
    const auto at = changed.find(key) + key.size();
    changed.replace(at, changed.find_first_of(",}", at) - at, std::to_string(n));
    return changed;
}

inline const char* const rule_names[] = {"perKind", "bigHitPercent", "closeCallPercent", "minGapTicks"};

// Each row of the table against the check of its key: the most taken and one more refused, and for a whole
// number the least taken and one less refused; and no check for a key the table lacks.
inline void expect_table_edges(const std::map<std::string, Takes>& by_key) {
    for (const auto& row : key_ranges()) {
        SCOPED_TRACE(row.key);
        const auto check = by_key.find(row.key);
        ASSERT_NE(check, by_key.end()) << "no check puts this key to the reader";
        const auto& takes = check->second;
        EXPECT_TRUE(takes(row.most));
        EXPECT_FALSE(takes(row.most + 1));
        if (row.kind == "whole") {
            EXPECT_TRUE(takes(row.least));
            EXPECT_FALSE(takes(row.least - 1));
        }
    }
    EXPECT_EQ(by_key.size(), key_ranges().size()) << "a check for a key the table lacks";
}

}  // namespace tickreel::replaydata::range_edges
