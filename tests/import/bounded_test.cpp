/*
 * Checks the reader of shared replay documents: which texts it refuses, where it says the fault
 * is, and how much a document's lists may hold. read_raw_document runs under an ArmedBudget, which
 * sets a limit on bytes for list entries and clears it when it goes out of scope. A refused text
 * gives an error with a message; when the budget was the cause, a flag is set too, and disarm()
 * returns it. The budget is shared state reached through entry_budget(), so a test must let one
 * ArmedBudget end before it arms the next.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include <fmt/format.h>

#include "import/bounded.h"
#include "import/raw_document.h"

namespace tickreel::import {
namespace {

// Reads a whole document under an armed budget: "read" or the error's text.
std::string read_document(const std::string& text) {
    // Must be armed before the read and outlive it, since the lists are charged while the text is
    // read.
    ArmedBudget budget;
    auto doc = read_raw_document(text);
    return doc ? "read" : doc.error().message;
}

std::string list_of(std::size_t n, std::string_view entry) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        out += entry;
    }
    return out + "]";
}

TEST(BoundedReader, RefusesARepeatedDeclaredKeyAfterItsClosingQuote) {
    // Column 40 is the closing quote of the second "secs", counted from 1. The error comes as soon
    // as the key is known, before its value is read.
    EXPECT_EQ(read_document(R"({"clip":{"stats":{"ts":1,"secs":1,"secs":2}}})"),
              "duplicate field `secs` at line 1 column 40");
    {
        Lenient<SplitBest> best;
        json::Reader r(R"({"ts":1,"ts":2})");
        auto s = SplitBest::deserialize(r, best);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message, "duplicate field `ts` at line 1 column 12");
    }
    // Each document repeats one declared key on its second line, as the last occurrence of that key.
    struct Case {
        std::string key;
        std::string members;
    } cases[] = {
        {"v", R"("v":1,
"v":1)"},
        {"boss", R"("pvm":{"fights":[{"boss":"x",
"reply":{"boss":"y"},"boss":"z"}]})"},
        {"pb", R"("pvm":{"fights":[{"reply":{"compare":{"pb":null,
"pb":{}}}}]})"},
        {"moments", R"("pvm":{"moments":{"fights":[{"moments":[],
"moments":[]}]}})"},
        {"uptime", R"("pvm":{"fights":[{"reply":{"report":{"uptime":null,
"uptime":{}}}}]})"},
        {"id", R"("pvm":{"fights":[{"reply":{"report":{"uptime":{"weapons":[{"id":1,
"id":2}]}}}}]})"},
        {"from", R"("pvm":{"deaths":[{"recap":{"rows":[{"from":null,
"from":{}}]}}]})"},
        {"hp", R"("pvm":{"moments":{"fights":[{"moments":[{"hp":null,
"hp":1}]}]}})"},
        {"kc", R"("pvm":{"splits":{"raids":[{"kc":1,
"kc":1}]}})"},
        {"slot", R"("states":{"equipment":[[1,[{"slot":0,
"slot":1}]]]})"},
        {"damageTaken", R"("states":{"damageTaken":null,
"damageTaken":[]})"},
        {"type", R"("events":[{"type":"a",
"type":"a"}])"},
        {"stats", R"("events":[{"stats":null,
"stats":{}}])"},
        {"qty", R"("pvm":{"deaths":[{"recap":{"rows":[{"consumed":[{"qty":1,
"qty":2}]}]}}]})"},
        {"to", R"("pvm":{"attacks":{"prayers":[{"to":1,
"to":2}]}})"},
        {"points", R"("drawings":[{"points":[],
"points":[]}])"},
    };
    // The expected column is computed, not written down. rfind locates the last occurrence, and
    // its end minus the start of the second line gives the closing quote's column, counted from 1.
    // In the "boss" case that is 27: the "boss" inside `reply` belongs to another object and is no
    // repeat. A first value of null still counts as an occurrence.
    for (const auto& c : cases) {
        std::string text = "{" + c.members + "}";
        std::string quoted = "\"" + c.key + "\"";
        std::size_t after_key = text.rfind(quoted) + quoted.size();
        std::size_t line_start = text.rfind('\n', after_key) + 1;
        EXPECT_EQ(read_document(text),
                  fmt::format("duplicate field `{}` at line 2 column {}", c.key, after_key - line_start))
            << text;
    }
}

TEST(BoundedReader, RefusesARepeatedKeyWhateverFollowsIt) {
    // The key is judged before its colon: no colon, a broken value or the text's end make no difference.
    for (std::string after : {R"(:2}]})", R"( 2}]})", R"(:"open)", "", ":"}) {
        EXPECT_EQ(read_document(R"({"events":[{"type":"a","type")" + after),
                  "duplicate field `type` at line 1 column 29")
            << after;
    }
}

TEST(BoundedReader, UndeclaredKeysMayRepeatAndNestWithoutLevels) {
    // Keys are compared by exact case, so "Stats" isn't the declared "stats" and may repeat like
    // the unknown "origin".
    EXPECT_EQ(read_document(R"({"origin":1,"origin":[2],"clip":{"Stats":1,"Stats":2}})"), "read");
    // A million nested brackets would exhaust the stack if the reader called itself for each one,
    // so values under unknown keys have to be skipped without recursion.
    const std::size_t deep = 1'000'000;
    std::string nested = std::string(deep, '[') + std::string(deep, ']');
    EXPECT_EQ(read_document("{\"extra\":" + nested + "}"), "read");
    EXPECT_EQ(read_document("{\"pvm\":{\"fights\":[{\"x\":" + nested + "}]}}"), "read");
    // Below a loose value only its outer bracket takes a level.
    EXPECT_EQ(read_document("{\"ticks\":[[" + nested + "]]}"), "read");
}

TEST(BoundedReader, RefusesWhatTheGrammarRefuses) {
    for (std::string bad : {"01", "1.", ".5", "+1", "NaN", "\"a\tb\"", R"("\ud83d")", "1e400", "-", "tru"}) {
        EXPECT_NE(read_document(R"({"v":)" + bad + "}"), "read") << bad;
        EXPECT_NE(read_document(R"({"ticks":[[)" + bad + "]]}"), "read") << bad;
    }
    EXPECT_NE(read_document(R"({"v":1} x)"), "read");
    EXPECT_NE(read_document(R"({"v":1,})"), "read");
    EXPECT_NE(read_document(""), "read");
}

TEST(BoundedReader, DecodesAPairOfSurrogateEscapesAsOneCharacter) {
    ArmedBudget budget;
    auto doc = read_raw_document(R"({"app":"\ud83d\ude00","v":2.5e1})");
    // Two checks are needed: the read can succeed and still hold no document, and the lines below
    // use what it holds.
    ASSERT_TRUE(doc && *doc);
    EXPECT_EQ((*doc)->app.kind, LooseValue::Kind::text);
    EXPECT_EQ((*doc)->app.text, "\xF0\x9F\x98\x80");
    EXPECT_EQ((*doc)->v.number, 25.0);
}

// The limit counts entries whatever they hold, so a null or an empty object weighs as much towards
// it as a number. 20'000 pass without setting the flag; one more fails and sets it.
TEST(EntryBudget, ListsHoldTwentyThousandEntriesAndRefuseOneMoreWithTheFlag) {
    for (std::string_view entry : {"1", "null", "{}"}) {
        {
            // The inner block ends this budget before the next one is armed.
            ArmedBudget budget;
            auto doc = read_raw_document(R"({"pvm":{"attacks":{"attacks":)" + list_of(20'000, entry) + "}}}");
            EXPECT_TRUE(doc) << entry;
            EXPECT_FALSE(budget.disarm());
        }
        ArmedBudget budget;
        auto doc = read_raw_document(R"({"pvm":{"attacks":{"attacks":)" + list_of(20'001, entry) + "}}}");
        ASSERT_FALSE(doc);
        EXPECT_EQ(doc.error().message, too_many_entries);
        EXPECT_TRUE(budget.disarm());
    }
    ArmedBudget budget;
    auto doc = read_raw_document(R"({"ticks":)" + list_of(20'001, "null") + "}");
    ASSERT_FALSE(doc);
    EXPECT_TRUE(budget.disarm());
}

// The first entry of a list is charged as four, so one null in `ticks` takes 4 *
// loose_entry_weight from the budget. A scalar such as `app` and an empty list cost nothing.
TEST(EntryBudget, OneEntryChargesFourTimesItsWeight) {
    struct Case {
        std::string text;
        std::uint64_t weight;
    } cases[] = {
        {R"({"app":0,"ticks":[null]})", loose_entry_weight},
        {R"({"drawings":[5]})", drawing_entry_weight},
        {R"({"events":[null]})", event_entry_weight},
        {R"({"pvm":{"attacks":{"prayers":[{}]}}})", sizeof(Lenient<PrayerBand>)},
        {R"({"states":{"spec":[[1,2]]}})", sizeof(SpecRow)},
        {R"({"ticks":[]})", 0},
    };
    for (const auto& c : cases) {
        ArmedBudget budget;
        ASSERT_TRUE(read_raw_document(c.text)) << c.text;
        // Read while the budget is still armed, because its end puts the counter back to
        // unlimited.
        EXPECT_EQ(entry_budget().bytes_left, armed_budget - 4 * c.weight) << c.text;
    }
}

TEST(EntryBudget, AGrowthBeyondTheBytesLeftIsRefusedWithTheFlag) {
    ArmedBudget budget;
    // The first entry takes four weights and leaves 7 bytes, so a list of five can't be paid for,
    // although it is far below the limit on entries.
    entry_budget().bytes_left = 4 * loose_entry_weight + 7;
    auto doc = read_raw_document(R"({"ticks":[1,2,3,4,5]})");
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().message, too_many_entries);
    EXPECT_TRUE(budget.disarm());
}

TEST(EntryBudget, IsUnlimitedAndClearAfterEveryRead) {
    // One text is read and the other refused for its 20'001 events, so the reset is shown after a
    // success and after a failure.
    for (const std::string& text : {std::string(R"({"ticks":[1]})"), "{\"events\":" + list_of(20'001, "0") + "}"}) {
        {
            ArmedBudget budget;
            EXPECT_EQ(entry_budget().bytes_left, armed_budget);
            (void)read_raw_document(text);
        }
        EXPECT_EQ(entry_budget().bytes_left, std::numeric_limits<std::uint64_t>::max());
        EXPECT_FALSE(entry_budget().exhausted);
    }
    // The flag must also be cleared when an exception leaves the scope, or the next read on this
    // thread would start as if its budget were spent.
    try {
        ArmedBudget budget;
        entry_budget().exhausted = true;
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {}
    EXPECT_EQ(entry_budget().bytes_left, std::numeric_limits<std::uint64_t>::max());
    EXPECT_FALSE(entry_budget().exhausted);
}

TEST(BoundedReader, QuotesAtMostFortyCharactersOfARepeatedKeyWithoutControls) {
    // The error takes its column from the reader, so the reader is first moved past a key: the
    // closing quote of "a" is column 4.
    json::Reader r(R"({"a":1})");
    ASSERT_TRUE(r.begin_object());
    ASSERT_TRUE(r.next_key());
    // The limit is in characters, not bytes. The escape character becomes one replacement
    // character, "[31m" adds four, and 35 of the 50 x's fill up the 40. The direction mark at the
    // end is cut off.
    std::string key = "\x1b[31m" + std::string(50, 'x') + "\xE2\x80\xAE";
    EXPECT_EQ(duplicate_key(r, key).message,
              "duplicate field `\xEF\xBF\xBD[31m" + std::string(35, 'x') + "` at line 1 column 4");
}

}  // namespace
}  // namespace tickreel::import
