// Fitting a document within its caps: exact cap edges, thinning by buckets, and the message when nothing
// fits.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "json/writer.h"
#include "replaydata/gzip.h"
#include "replaydata/packing.h"

namespace tickreel::replaydata {
namespace {

using nlohmann::json;

// The fixed seed gives the same text on each run, and a shorter call gives the start of a longer
// one. A hex digit carries 4 random bits, so gzip can't bring the text much below half its length.
std::string random_hex(std::size_t n, unsigned seed = 7) {
    std::mt19937 random(seed);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s(n, '0');
    for (auto& c : s) c = kHex[random() % 16];
    return s;
}

// {"pad":"…"} is the pad's length plus 10 bytes of JSON.
json padded(std::string pad) { return {{"pad", std::move(pad)}}; }

// Gives 0 when the document is refused, a size no packed document has.
std::size_t gz_size(const json& doc) {
    auto packed = thin_states(doc);
    return packed ? packed->gz_bytes.size() : 0;
}

// A document of random text whose gzip form is exactly `target` bytes (found by searching the pad length).
std::optional<json> with_gzip_size(std::size_t target) {
    // The pad that packs to the target is near twice the target long, since hex packs to about
    // half, so the search runs from one to three times the target.
    std::size_t low = target, high = target * 3;
    auto size_at = [](std::size_t n) { return gzip_pack(tickreel::json::dump(padded(random_hex(n))))->size(); };
    while (low + 1 < high) {
        const std::size_t mid = (low + high) / 2;
        (size_at(mid) < target ? low : high) = mid;
    }
    // The packed size doesn't grow evenly with the pad, so the halving only gets close. From there
    // single lengths are tried, up to 63 past the upper end, and nothing is returned if none hits
    // the target exactly.
    for (std::size_t n = low; n < high + 64; ++n)
        if (size_at(n) == target) return padded(random_hex(n));
    return std::nullopt;
}

TEST(ThinStates, TheJsonCapHoldsToTheByte) {
    // The pad and its 10 bytes of JSON come to exactly the cap. A run of one letter packs very
    // small, so only the JSON cap is in play.
    auto fits = thin_states(padded(std::string(kMaxJsonBytes - 10, 'a')));
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->json_len, kMaxJsonBytes);
    EXPECT_FALSE(fits->thinning);
    // One byte more is refused, as there are no states to thin. In whole KB the size still reads
    // the same as the cap.
    auto over = thin_states(padded(std::string(kMaxJsonBytes - 9, 'a')));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message,
              "it's too big (4096 KB; at most 4096 KB), even with its inventory and gear changes thinned to one a "
              "minute");
}

TEST(ThinStates, TheGzipCapHoldsToTheByte) {
    auto at_cap = with_gzip_size(kMaxGzipBytes);
    ASSERT_TRUE(at_cap) << "no pad length packs to exactly the cap";
    EXPECT_EQ(gz_size(*at_cap), kMaxGzipBytes);
    // A little more random text packs to one byte over.
    std::string pad = (*at_cap)["pad"];
    std::optional<json> over;
    // One more digit need not add one byte, so longer pads are tried until one packs to exactly a
    // byte over.
    for (std::size_t n = pad.size() + 1; n < pad.size() + 256 && !over; ++n) {
        json doc = padded(random_hex(n));
        if (gzip_pack(tickreel::json::dump(doc))->size() == kMaxGzipBytes + 1) over = doc;
    }
    ASSERT_TRUE(over);
    auto refused = thin_states(*over);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "it's too big (448 KB gzipped; at most 448 KB), even with its inventory and gear changes thinned to one "
              "a minute");
}

json rows_at(std::initializer_list<json> times) {
    json rows = json::array();
    // The explicit array matters: a braced pair that starts with a string would become a JSON
    // object.
    for (const auto& t : times) rows.push_back(json::array({t, "x"}));
    return rows;
}

json times_of(const json& rows) {
    json times = json::array();
    for (const auto& r : rows) times.push_back(r[0]);
    return times;
}

// With a width of 1200, 100 and 1100 share bucket 0 and only 1100 stays, while 1300 is in bucket
// 1. Times -1 and 0 stay apart, so buckets round down and not towards zero. In 100, 5000, 200 the
// outer two share a bucket but aren't neighbours, so all three stay.
TEST(ThinRows, KeepsTheLastOfEachRunOfNeighboursInOneBucket) {
    struct Case {
        json rows;
        std::int64_t width;
        json kept;
    } cases[] = {
        {rows_at({5}), 1200, {5}},
        {rows_at({100, 1100}), 1200, {1100}},
        {rows_at({1100, 1300}), 1200, {1100, 1300}},
        {rows_at({-1, 0}), 60000, {-1, 0}},
        {rows_at({100, 5000, 200}), 1200, {100, 5000, 200}},
        {rows_at({2.5, 100}), 1200, {100}},
        {rows_at({"t", 100}), 1200, {100}},
        {rows_at({2900, 3100}), 1200, {3100}},
        {rows_at({2900, 3100}), 3000, {2900, 3100}},
    };
    for (const auto& c : cases) EXPECT_EQ(times_of(thin_rows(c.rows, c.width)), c.kept) << c.rows << " " << c.width;
}

TEST(ThinStates, ThinsInventoryAndGearUntilTheDocumentFits) {
    json inventory = json::array();
    // About 1.2 million hex digits stay under the JSON cap but pack to some 600 KB, over the gzip
    // cap. Seeding by row keeps the rows from repeating, which gzip would shrink.
    for (int i = 0; i < 4000; ++i) inventory.push_back(json::array({i * 100, random_hex(300, i)}));
    json doc = {{"states", {{"inventory", inventory}, {"prayers", json::array({json::array({0, "p"})})}}}};
    auto packed = thin_states(doc);
    ASSERT_TRUE(packed) << packed.error().message;
    ASSERT_TRUE(packed->thinning);
    EXPECT_EQ(packed->thinning->bucket_ms, 1200);
    // The sum is the inventory's 4000 rows alone, so the prayers row isn't counted.
    EXPECT_EQ(packed->thinning->rows_removed + packed->thinning->rows_left, 4000u);
    // Rows 100 ms apart fall 12 to a bucket of 1200 ms, and 4000 / 12 rounds up to 334.
    EXPECT_EQ(packed->thinning->rows_left, 334u);
    EXPECT_LE(packed->gz_bytes.size(), kMaxGzipBytes);
    EXPECT_EQ(doc["states"]["inventory"].size(), 4000u) << "the input is never changed";
}

}  // namespace
}  // namespace tickreel::replaydata
