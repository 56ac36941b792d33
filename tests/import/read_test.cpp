/*
 * Tests the strict reading of replay data, from the whole document down to single values. The
 * first tests pass texts through read_replay_data and compare the refusal's sentence, or the count
 * of dropped entries, by way of outcome. The next ones look at what a successful read keeps:
 * header values that fall back to defaults, and events that are kept, trimmed or dropped. The last
 * two call the value checks directly on hand-built loose values. Together they show three levels
 * of strictness: a fault can refuse the document, drop one entry, or replace or leave out one
 * value.
 */
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "import/read.h"
#include "import/values.h"
#include "replaydata/clean_copy.h"

namespace tickreel::import {
namespace {

// A document with the header fields the cases don't give.
std::string document(std::string_view members, std::string_view clip = R"("duration":30)") {
    // Doubled braces are fmt's escape for literal ones. With both defaults the result is
    // {"v":1,"app":"1.7.1","clip":{"duration":30}}; the comma is added only when members follow,
    // since a trailing one would be invalid JSON.
    return fmt::format(R"({{"v":1,"app":"1.7.1","clip":{{{}}}{}{}}})", clip, members.empty() ? "" : ",", members);
}

// "read" with the count of entries left out, or the refusal's sentence.
std::string outcome(std::string_view text, std::optional<double> video_secs = std::nullopt) {
    // Without a video length there is nothing to compare the clip's duration with, so most cases
    // leave it out.
    auto read = read_replay_data(text, video_secs);
    if (!read) return read.error().message;
    return fmt::format("read, {} dropped", read->dropped);
}

TEST(StrictRead, RefusesADocumentWithTheSentenceOfItsFirstFault) {
    // The header is checked in the order v, app, clip: a document with only a bad v is refused for
    // v, and one with v and app for its clip. 1.0 counts as format 1. The duration must be above 0
    // and may be exactly 14400. A null list of events reads as none, while an object is refused.
    // In the duplicate case, column 10 is the closing quote of the second "v".
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"", "The replay data isn't JSON this app can read"},
        {"   ", "The replay data isn't JSON this app can read"},
        {document("") + " x", "The replay data isn't JSON this app can read"},
        {"  " + document("") + " \n", "read, 0 dropped"},
        {"null", "This isn't Tickreel data"},
        {"[1]", "This isn't Tickreel data"},
        {"\"v\"", "This isn't Tickreel data"},
        {"3", "This isn't Tickreel data"},
        {"{}", "This isn't Tickreel data"},
        {R"({"v":1.0,"app":"1.7.1","clip":{"duration":30}})", "read, 0 dropped"},
        {R"({"v":2,"app":"1.7.1","clip":{"duration":30}})",
         "This replay data is format 2, from a newer version of Tickreel"},
        {R"({"v":1.5})", "This isn't Tickreel data"},
        {R"({"v":0})", "This isn't Tickreel data"},
        {R"({"v":-1})", "This isn't Tickreel data"},
        {R"({"v":"1"})", "This isn't Tickreel data"},
        {R"({"v":1,"app":"1.7"})", "The data doesn't say which version of the app made it"},
        {R"({"v":1,"app":"1.7.1 "})", "The data doesn't say which version of the app made it"},
        {R"({"v":1,"app":"1.7.1"})", "The data says nothing about its clip"},
        {R"({"v":1,"app":"1.7.1","clip":null})", "The data says nothing about its clip"},
        {R"({"v":1,"app":"1.7.1","clip":[]})", "The data says nothing about its clip"},
        {document("", ""), "The clip's length is missing or out of range"},
        {document("", R"("duration":0)"), "The clip's length is missing or out of range"},
        {document("", R"("duration":-3)"), "The clip's length is missing or out of range"},
        {document("", R"("duration":14400.5)"), "The clip's length is missing or out of range"},
        {document("", R"("duration":14400)"), "read, 0 dropped"},
        {document(R"("events":{})"), "The events aren't a list"},
        {document(R"("events":null)"), "read, 0 dropped"},
        {R"({"v":1,"v":1})", "The replay data can't be read (duplicate field `v` at line 1 column 10)"},
        {document(R"("ticks":{})"), "The game ticks aren't a list"},
        {document(R"("states":[])"), "The states aren't an object"},
        {document(R"("pvm":[])"), "The panels' answers aren't an object"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
    // The sentence alone doesn't show the newer flag, which callers can use to tell a later format
    // from other refusals, so it is read from the error directly.
    auto newer = read_replay_data(R"({"v":2,"app":"1.7.1","clip":{"duration":30}})", std::nullopt);
    ASSERT_FALSE(newer);
    EXPECT_TRUE(newer.error().newer);
}

TEST(StrictRead, HoldsTheTextToFourMebibytesAndReadsThroughDeepNestingUnderAnUnknownKey) {
    std::string exact = document(R"("pad":"")");
    // The text ends in a quote and a brace, so size minus 2 lies between the pad's two quotes.
    // Filling in the difference there brings the whole text to exactly the limit.
    exact.insert(exact.size() - 2, largest_replay_data - exact.size(), 'x');
    ASSERT_EQ(exact.size(), largest_replay_data);
    EXPECT_EQ(outcome(exact), "read, 0 dropped");
    // Whitespace after the document would be fine as JSON, so this one extra byte shows that the
    // size is checked over the whole text.
    EXPECT_EQ(outcome(exact + " "), "The replay data is too big");

    // The five characters before the brackets and the closing brace make six, so this text is also
    // exactly at the limit. It must be refused for its unclosed brackets and not for its size.
    std::string brackets = R"({"x":)" + std::string(largest_replay_data - 6, '[') + "}";
    EXPECT_EQ(outcome(brackets), "The replay data isn't JSON this app can read");
    // Properly closed nesting 100,000 deep under an unknown key is read through, and the refusal
    // comes from the missing v instead.
    std::string closed = R"({"x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    EXPECT_EQ(outcome(closed), "This isn't Tickreel data");
}

TEST(StrictRead, RefusesAVideoMoreThanTwoSecondsOffTheData) {
    // The clip is 30 s long, so 28 and 32 lie exactly two seconds off and still pass.
    EXPECT_EQ(outcome(document(""), 32.0), "read, 0 dropped");
    EXPECT_EQ(outcome(document(""), 28.0), "read, 0 dropped");
    EXPECT_EQ(outcome(document(""), 32.01), "The data is for a clip of 30 s, but the video is 32.01 s long");
}

TEST(StrictRead, CleansTheClipHeaderValueByValue) {
    // Each emoji takes four bytes in UTF-8 but two UTF-16 units. One hundred make 200 units and
    // are kept; one more makes 202 and is too long, so the title's limit isn't counted in bytes.
    const std::string emoji100 = [] {
        std::string s;
        for (int i = 0; i < 100; ++i) s += "\xF0\x9F\x98\x80";
        return s;
    }();
    // A bad header value doesn't refuse the document: a title falls back to "Clip", a kind to
    // "manual", and a focus is left empty. Titles that look like links or file paths count as bad,
    // whereas control and direction characters are each replaced by U+FFFD and the rest of the
    // title stays.
    const struct {
        std::string clip;
        std::string title, kind;
        bool has_focus;
    } cases[] = {
        {R"("duration":30,"title":"")", "Clip", "manual", false},
        {R"("duration":30,"title":"see https://x.y")", "Clip", "manual", false},
        {R"("duration":30,"title":"C:/Users/x")", "Clip", "manual", false},
        {R"("duration":30,"title":"a\\b")", "Clip", "manual", false},
        {R"("duration":30,"title":"%USERPROFILE%")", "Clip", "manual", false},
        {R"("duration":30,"title":"/home/me/x")", "Clip", "manual", false},
        {R"("duration":30,"title":")" + emoji100 + R"(")", emoji100, "manual", false},
        {R"("duration":30,"title":")" + emoji100 + "\xF0\x9F\x98\x80\"", "Clip", "manual", false},
        {R"("duration":30,"title":"Zul\u0007rah\u202e","kind":"boss")", "Zul\xEF\xBF\xBDrah\xEF\xBF\xBD", "boss",
         false},
        {R"("duration":30,"kind":"imported","focus":1000)", "Clip", "manual", true},
        {R"("duration":30,"focus":630001)", "Clip", "manual", false},
        {R"("duration":30,"focus":-10800000)", "Clip", "manual", true},
    };
    for (const auto& c : cases) {
        auto read = read_replay_data(document("", c.clip), std::nullopt);
        ASSERT_TRUE(read) << c.clip;
        EXPECT_EQ(read->clip.title, c.title) << c.clip;
        EXPECT_EQ(read->clip.kind, c.kind) << c.clip;
        EXPECT_EQ(read->clip.focus.has_value(), c.has_focus) << c.clip;
    }
}

TEST(StrictRead, KeepsEachEventsRowFieldsAndDropsEventsThatBreakTheirRules) {
    // A bad ts or source drops the whole event, but a bad tick only loses that field. A fraction
    // in ts is rounded, 12.5 to 13. Unknown keys vanish and the others come out in the copy's own
    // order, whatever order they were given in.
    const struct {
        std::string event;
        std::string kept;  // the event in the clean copy, or empty when dropped
    } cases[] = {
        {R"({"type":"teleport","ts":1})", ""},
        {R"({"type":"bookmark","ts":"1"})", ""},
        {R"({"type":"bookmark","ts":1,"source":null})", ""},
        {R"({"type":"bookmark","ts":1,"source":"dink"})", R"({"type":"bookmark","ts":1,"source":"dink"})"},
        {R"({"type":"region","ts":1,"tick":1.5,"regionId":-1})", R"({"type":"region","ts":1,"regionId":-1})"},
        {R"({"type":"bookmark","ts":-10800000})", R"({"type":"bookmark","ts":-10800000})"},
        {R"({"type":"bookmark","ts":630000.4})", ""},
        {R"({"type":"bookmark","ts":12.5})", R"({"type":"bookmark","ts":13})"},
        {R"({"killId":"k1","extra":1,"name":"Zulrah","type":"npc_kill","ts":5,"npcId":2042})",
         R"({"type":"npc_kill","ts":5,"npcId":2042,"name":"Zulrah","killId":"k1"})"},
    };
    for (const auto& c : cases) {
        auto read = read_replay_data(document(fmt::format(R"("events":[{}])", c.event)), std::nullopt);
        ASSERT_TRUE(read) << c.event;
        // A dropped event is only counted; the read itself still succeeds.
        EXPECT_EQ(read->dropped, c.kept.empty() ? 1u : 0u) << c.event;
        const auto copy = replaydata::replaycheck::write_clean_copy(*read);
        // The search is textual and includes both braces, so an extra field, another key order or
        // another spelling of a number in the kept event would fail it.
        if (!c.kept.empty()) EXPECT_NE(copy.find(c.kept), std::string::npos) << copy;
    }
}

TEST(ValueTests, TextVersionAndIdTestsFollowTheirRules) {
    auto text = [](std::string s) { return LooseValue{LooseValue::Kind::text, false, 0, std::move(s)}; };
    // A drive path is refused at the start of a word, so "see D:/y" fails but "aC:/x" passes.
    // Percent signs are refused around letters and underscores, not around "A1" or nothing. The
    // expected text for the tab is split in two literals because the hex escape would otherwise
    // take in the b as another digit.
    const struct {
        std::string value;
        std::size_t max_units;
        bool allow_empty;
        std::optional<std::string> kept;
    } texts[] = {
        {"", 10, false, std::nullopt},
        {"", 10, true, ""},
        {"see D:/y", 100, false, std::nullopt},
        {"aC:/x", 100, false, "aC:/x"},
        {"%A_B%", 100, false, std::nullopt},
        {"100%", 100, false, "100%"},
        {"%A1%", 100, false, "%A1%"},
        {"%%", 100, false, "%%"},
        {"a\tb", 100, false,
         "a\xEF\xBF\xBD"
         "b"},
        {"\xF0\x9F\x98\x80", 1, false, std::nullopt},
        {"\xF0\x9F\x98\x80", 2, false, "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : texts) EXPECT_EQ(clean_text(text(c.value), c.max_units, c.allow_empty), c.kept) << c.value;

    // Leading zeros and a suffix after - or + are accepted, but an empty suffix, a fourth part or
    // a seven-digit part isn't.
    for (auto v : {"1.7.1", "10.0.12-beta.3", "1.7.1+20", "0001.0.1"}) EXPECT_TRUE(is_app_version(v)) << v;
    for (auto v : {"1.7", "1.7.1-", "1.7.1.4", "1.7.1234567", "a.b.c", ""}) EXPECT_FALSE(is_app_version(v)) << v;
    // The number after k has one to six digits and no leading zero, so k999999 is the largest id.
    for (auto v : {"k1", "k999999"}) EXPECT_TRUE(is_kill_id(v)) << v;
    for (auto v : {"k0", "k01", "k1000000", "k", "x1"}) EXPECT_FALSE(is_kill_id(v)) << v;
    EXPECT_EQ(number_text(2.0), "2");
    EXPECT_EQ(number_text(30.5), "30.5");
}

TEST(ValueTests, FightStatsPassWholeAndASummaryKeepsItsGoodNumbers) {
    auto number = [](double n) { return LooseValue{LooseValue::Kind::number, true, n, {}}; };
    Lenient<FightStats> stats{Form::value, {}};
    // The statistics pass or fail as a unit, so all eight slots are filled first; one oversized or
    // missing number then makes the check fail.
    for (auto* f : {&stats.value.damage, &stats.value.hits, &stats.value.misses, &stats.value.max_hit,
                    &stats.value.attacks, &stats.value.damage_taken, &stats.value.secs, &stats.value.dps})
        *f = number(3);
    EXPECT_TRUE(check_fight_stats(stats));
    stats.value.dps = number(1e10);
    EXPECT_FALSE(check_fight_stats(stats));
    stats.value.dps = {};
    EXPECT_FALSE(check_fight_stats(stats));

    // A summary is checked number by number instead: the negative taken is left out while dealt
    // stays, and the slots never filled don't matter.
    Lenient<FightSummary> summary{Form::value, {}};
    summary.value.dealt = number(12);
    summary.value.taken = number(-1);
    auto kept = check_fight_summary(summary);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->dealt, 12);
    EXPECT_FALSE(kept->taken);
    EXPECT_FALSE(check_fight_summary(Lenient<FightSummary>{Form::null, {}}));
}

}  // namespace
}  // namespace tickreel::import
