// The drawing record: which JSON values are drawings, their JSON form, and cutting lists to a range.
#include <gtest/gtest.h>

#include "drawings/drawing.h"
#include "drawings/short_name.h"
#include "json/writer.h"

namespace tickreel::drawings {
namespace {

using nlohmann::json;

// Starts from a record that parse_drawing takes and lets a test swap single fields. Overrides
// replace a top-level key whole, so "points" is never merged with the two default points, and no
// key can be removed this way.
json pen(json overrides = json::object()) {
    json d = {{"id", "a1"},
              {"ts", 1000},
              {"dur", 2000},
              {"tool", "pen"},
              {"color", "red"},
              {"width", 2},
              {"points", json::array({json::array({0.1, 0.1}), json::array({0.2, 0.2})})}};
    for (auto& [key, value] : overrides.items()) d[key] = value;
    return d;
}

TEST(DrawingRecord, ValuesAreTakenOrRefusedByEachCheck) {
    struct Case {
        const char* what;
        json overrides;
        bool taken;
    };
    // The range checks look at the raw numbers, before rounding: 99.6 would round to 100 and
    // 60000.4 to 60000, yet both are refused, and so is the coordinate 1.00001, which would round
    // to 1. Both ends of the ts range count as inside. A width may be written as 2.0, because only
    // its value has to be whole.
    const Case cases[] = {
        {"as made", json::object(), true},
        {"ts at lo", {{"ts", 500}}, true},
        {"ts at hi", {{"ts", 5000}}, true},
        {"ts a millisecond before lo", {{"ts", 499}}, false},
        {"ts a millisecond after hi", {{"ts", 5001}}, false},
        {"ts as text", {{"ts", "1000"}}, false},
        {"dur 99.6", {{"dur", 99.6}}, false},
        {"dur 100.4", {{"dur", 100.4}}, true},
        {"dur 60000.4", {{"dur", 60000.4}}, false},
        {"id of 33 bytes", {{"id", std::string(33, 'a')}}, false},
        {"id with a dot", {{"id", "a.b"}}, false},
        {"id with a non-ASCII letter", {{"id", "\xC3\xA9"}}, false},
        {"unknown tool", {{"tool", "brush"}}, false},
        {"tool in upper case", {{"tool", "Pen"}}, false},
        {"unknown colour", {{"color", "pink"}}, false},
        {"width 2.0", {{"width", 2.0}}, true},
        {"width 2.5", {{"width", 2.5}}, false},
        {"width as text", {{"width", "2"}}, false},
        {"width 4", {{"width", 4}}, false},
        {"a point past 1", {{"points", json::array({json::array({0.5, 1.00001})})}}, false},
        {"a point of three numbers", {{"points", json::array({json::array({0.5, 0.5, 0.5})})}}, false},
        {"a pen without points", {{"points", json::array()}}, false},
        {"an arrow with one point", {{"tool", "arrow"}, {"points", json::array({json::array({0.1, 0.1})})}}, false},
        {"an arrow with two points", {{"tool", "arrow"}}, true},
        {"a circle with three points",
         {{"tool", "circle"}, {"points", json::array({json::array({0, 0}), json::array({1, 1}), json::array({1, 0})})}},
         false},
        {"129 points", {{"points", json::array()}}, false},
    };
    for (const auto& c : cases) {
        json value = pen(c.overrides);
        // The match is on the row's text, so the two strings must change together. Without the
        // loop the list would stay empty and the row would still pass, but because a pen needs a
        // point and not because 129 are too many.
        if (std::string(c.what) == "129 points") {
            for (int i = 0; i < 129; ++i) value["points"].push_back(json::array({0.5, 0.5}));
        }
        // The base record's ts of 1000 lies inside 500 to 5000, so rows that leave ts alone can't
        // fail on time.
        EXPECT_EQ(parse_drawing(value, 500, 5000).has_value(), c.taken) << c.what;
    }
    EXPECT_FALSE(parse_drawing(json::array(), 0, kMaxTs));
}

TEST(DrawingRecord, IdsAreShortWordsOfLettersDigitsDashesAndUnderscores) {
    EXPECT_TRUE(is_drawing_id("Ab_9-z"));
    EXPECT_TRUE(is_drawing_id(std::string(32, 'x')));
    // 32 bytes is the longest id taken, and an empty one is refused.
    for (std::string bad : {std::string(33, 'x'), std::string(), std::string("a b"), std::string("a.b")})
        EXPECT_FALSE(is_drawing_id(bad)) << bad;
}

TEST(DrawingRecord, TimesRoundHalfUpAndPointsToFourDecimals) {
    // 1000.5 goes up to 1001, 59999.6 to 60000 and 0.123456 to 0.1235.
    auto d = parse_drawing(
        pen({{"ts", 1000.5}, {"dur", 59999.6}, {"points", json::array({json::array({0.123456, -0.0})})}}), 0, kMaxTs);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->ts, 1001);
    EXPECT_EQ(d->dur, 60000);
    ASSERT_EQ(d->points.size(), 1u);
    EXPECT_EQ(d->points[0].first, 0.1235);
    // Negative zero compares equal to zero, so only its sign bit shows whether the minus was
    // dropped.
    EXPECT_FALSE(std::signbit(d->points[0].second));
    auto shortest = parse_drawing(pen({{"dur", 100.4}}), 0, kMaxTs);
    ASSERT_TRUE(shortest);
    EXPECT_EQ(shortest->dur, 100);
    // Above 2^52 a moment is kept as it was written, not moved to the next even millisecond.
    auto late = parse_drawing(pen({{"ts", 4503599627370497.0}}), 0, kMaxTs);
    ASSERT_TRUE(late);
    // In a double, adding 0.5 to this odd number gives a tie that goes to the even ...498, so
    // rounding by floor(x + 0.5) would be one too high.
    EXPECT_EQ(late->ts, 4503599627370497);
}

TEST(DrawingRecord, AuthorsThatLookLikePathsOrAddressesAreDropped) {
    struct Case {
        json author;
        std::optional<std::string> kept;
    };
    // A drive is one lone letter before ":/", so "see D:/x" goes while "abc:/x" stays. Percent
    // signs matter only as a pair around a name, so "100%" and "%ab" stay. Control and
    // text-direction characters become U+FFFD instead of costing the name. The limit is 40 UTF-16
    // units: the emoji takes two, so 20 + 2 + 18 fits and 20 + 2 + 19 doesn't, though that is just
    // 40 characters. The literals are split because a "b" straight after \xBD would be read as
    // another hex digit.
    const Case cases[] = {
        {"Zezima", "Zezima"},
        {"C:/Users", std::nullopt},
        {"see D:/x", std::nullopt},
        {"abc:/x", "abc:/x"},
        {"%USERPROFILE%", std::nullopt},
        {"a%_%", std::nullopt},
        {"100%", "100%"},
        {"%ab", "%ab"},
        {"http://x", std::nullopt},
        {"a\\b", std::nullopt},
        {"a\tb",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x80\xAE"
         "x",
         "\xEF\xBF\xBD"
         "x"},
        {std::string(40, 'a'), std::string(40, 'a')},
        {std::string(41, 'a'), std::nullopt},
        {std::string(20, 'a') + "\xF0\x9F\x98\x80" + std::string(18, 'a'),
         std::string(20, 'a') + "\xF0\x9F\x98\x80" + std::string(18, 'a')},
        {std::string(20, 'a') + "\xF0\x9F\x98\x80" + std::string(19, 'a'), std::nullopt},
        {"", std::nullopt},
        {7, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keep_short_name(&c.author), c.kept) << c.author.dump();
        // The same value goes through the whole record as well, to show that parse_drawing applies
        // the same rule and that a bad author costs only the name.
        auto d = parse_drawing(pen({{"author", c.author}}), 0, kMaxTs);
        ASSERT_TRUE(d) << "a refused author leaves the drawing in";
        EXPECT_EQ(d->author, c.kept);
    }
}

TEST(DrawingRecord, SerializedKeysPrintInByteOrder) {
    auto d = parse_drawing(
        pen({{"author", "Zezima"}, {"points", json::array({json::array({0, 1}), json::array({0.25, 0.5})})}}), 0,
        kMaxTs);
    ASSERT_TRUE(d);
    // Whole coordinates print as 0 and 1 without a decimal part. The sorted keys differ from
    // drawings.json, which keeps the record's own order.
    EXPECT_EQ(
        tickreel::json::dump(d->serialize()),
        R"({"author":"Zezima","color":"red","dur":2000,"id":"a1","points":[[0,1],[0.25,0.5]],"tool":"pen","ts":1000,"width":2})");
}

// Fills the record directly, so none of parse_drawing's checks run on it; width and author keep
// their defaults.
Drawing at(std::string id, std::int64_t ts, std::int64_t dur) {
    return Drawing{.id = std::move(id), .ts = ts, .dur = dur, .tool = "pen", .color = "red", .points = {{0.5, 0.5}}};
}

TEST(DrawingCut, KeepsWhatShowsAtLeast100MsInTheRange) {
    struct Case {
        const char* what;
        std::int64_t ts, dur;
        std::optional<std::pair<std::int64_t, std::int64_t>> kept;  // ts, dur after the cut (base 10'000)
    };
    // Only the start is trimmed. A drawing from 9000 lasting 1100 ends at 10100, so it is cut to
    // start at 10000 with 100 ms left, and the base makes that 0. One from 19950 has just 50 ms
    // before the range ends but keeps its full 5000, so the 100 ms minimum is measured after the
    // start cut and not against the end.
    const Case cases[] = {
        {"ends exactly at from", 9000, 1000, std::nullopt},
        {"starts exactly at to", 20000, 1000, std::nullopt},
        {"overlaps the start by 99 ms", 9000, 1099, std::nullopt},
        {"overlaps the start by 100 ms", 9000, 1100, std::pair{0, 100}},
        {"starts 50 ms before to, runs past it", 19950, 5000, std::pair{9950, 5000}},
        {"inside", 12000, 2000, std::pair{2000, 2000}},
    };
    for (const auto& c : cases) {
        const Drawing list[] = {at("x", c.ts, c.dur)};
        auto cut = clip_drawings_to_range(list, 10'000, 20'000, 10'000);
        if (!c.kept) {
            EXPECT_TRUE(cut.drawings.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(cut.drawings.size(), 1u) << c.what;
        EXPECT_EQ(cut.drawings[0].ts, c.kept->first) << c.what;
        EXPECT_EQ(cut.drawings[0].dur, c.kept->second) << c.what;
        EXPECT_EQ(cut.left_out, 0u);
    }
}

TEST(DrawingCut, KeepsTheEarliest300) {
    std::vector<Drawing> list;
    // Added latest first, so the cut has to order by ts before it applies the limit; keeping the
    // first 300 as given would lose d0 to d49.
    for (int i = 349; i >= 0; --i) list.push_back(at("d" + std::to_string(i), 1000 + i * 10, 1000));
    auto cut = clip_drawings_to_range(list, 0, 100'000, 0);
    ASSERT_EQ(cut.drawings.size(), 300u);
    // left_out counts what the limit removed: 350 drawings in range less 300 kept.
    EXPECT_EQ(cut.left_out, 50u);
    EXPECT_EQ(cut.drawings.front().id, "d0");
    EXPECT_EQ(cut.drawings.back().id, "d299");
}

TEST(DrawingLists, DifferInAnyFieldOrLength) {
    const Drawing a = at("a", 1, 200);
    // Each changed copy differs from the original in one field, so the comparison has to reach
    // down to a single coordinate and to the optional author.
    Drawing moved = a;
    moved.points[0].second = 0.6;
    Drawing signed_by = a;
    signed_by.author = "x";
    const std::vector<Drawing> one{a};
    EXPECT_FALSE(drawings_differ(one, std::vector<Drawing>{a}));
    EXPECT_TRUE(drawings_differ(one, std::vector<Drawing>{moved}));
    EXPECT_TRUE(drawings_differ(one, std::vector<Drawing>{signed_by}));
    EXPECT_TRUE(drawings_differ(one, std::vector<Drawing>{a, a}));
}

}  // namespace
}  // namespace tickreel::drawings
