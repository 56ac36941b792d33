/*
 * Checks the event journal: how events become lines of events.jsonl, how those lines are read
 * back, and what happens when events are removed, the file is damaged or the drive is full. Many
 * tests open a journal in a temporary folder, append or edit, then compare the file's text with
 * what `read` and `events()` give. A second journal opened on the same path stands for a restart
 * and shows what reached the disk. Removals and rewrites go through `edit`, whose callback gets
 * the entries. The tests of single lines need no journal and call the line functions directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "log_capture.h"
#include "state/app_state.h"
#include "state/storage/event_journal.h"
#include "state/storage/event_line.h"
#include "support/scratch_file_system.h"
#include "support/test_support.h"

namespace tickreel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// `std::getline` drops the line feeds, so a file with and one without a final line feed give the
// same list. Tests that care about that last byte compare `read_text` instead.
std::vector<std::string> file_lines(const fs::path& path) {
    std::istringstream in(testing::read_text(path));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Goes through `read`, so it shows the lines a reader gets, in the order the journal holds them.
// An empty `types` filters nothing out. Each line is copied into a string because it is used after
// the callback has returned.
std::vector<std::string> kept_lines(const storage::EventJournal& journal,
                                    storage::TimeRange span = storage::TimeRange::all(),
                                    std::span<const std::string_view> types = {}) {
    std::vector<std::string> out;
    journal.read(span, types, [&](const storage::JournalEvent& e) { out.emplace_back(e.line); });
    return out;
}

// The path starts at the source tree, so the test finds its fixtures whatever folder it is run
// from.
std::string fixture(const std::string& name) {
    return testing::read_text(fs::path(TICKREEL_SOURCE_DIR) / "tests/state/fixtures" / name);
}

// 0 doubles as the answer for "no usable time": a fraction, a text, a missing member and a value
// that isn't an object all give it. 18'000'000'000'000'000'000 is an integer too, but above the
// signed 64-bit limit of about 9.22e18, so it gives 0 rather than a wrapped negative time.
TEST(JournalTs, OnlyIntegerTimesInRangeCount) {
    EXPECT_EQ(storage::event_ts(json{{"ts", 5}}), 5);
    EXPECT_EQ(storage::event_ts(json{{"ts", -7}}), -7);
    EXPECT_EQ(storage::event_ts(json{{"ts", 1.5}}), 0);
    EXPECT_EQ(storage::event_ts(json{{"ts", "x"}}), 0);
    EXPECT_EQ(storage::event_ts(json{{"ts", 18'000'000'000'000'000'000ull}}), 0);
    EXPECT_EQ(storage::event_ts(json{{"type", "x"}}), 0);
    EXPECT_EQ(storage::event_ts(json::array({1})), 0);
}

TEST(JournalAppend, StampsWritesSortedCompactLinesAndKeepsOrder) {
    testing::TempDir dir;
    storage::EventJournal journal(dir / "events.jsonl");
    ASSERT_TRUE(journal.file_open());
    // The second argument is the time used when the event has no integer "ts" of its own. Here 5
    // is kept, while the events "a", "b" and "c" (no time, 1.5 and "x") become 1000.
    journal.append_event(
        json{{"type", "instance"}, {"ts", 5}, {"inInstance", false}, {"source", "app"}, {"reason", "app restarted"}},
        1000);
    journal.append_event(json{{"type", "a"}}, 1000);
    journal.append_event(json{{"type", "b"}, {"ts", 1.5}}, 1000);
    journal.append_event(json{{"type", "c"}, {"ts", "x"}}, 1000);
    // A negative integer is a usable time on append and isn't replaced by 1000, unlike the
    // fraction and the text before it.
    journal.append_event(json{{"type", "d"}, {"ts", -3}}, 1000);
    // Neither a text nor an array is an event: both calls leave no line behind, so seven appends
    // give five lines.
    journal.append_event(json("not an object"), 1000);
    journal.append_event(json::array(), 1000);

    // Members come out in key order without spaces, whatever order the event listed them in:
    // "type" was given first above and is printed last.
    const std::vector<std::string> lines{
        R"({"inInstance":false,"reason":"app restarted","source":"app","ts":5,"type":"instance"})",
        R"({"ts":1000,"type":"a"})", R"({"ts":1000,"type":"b"})", R"({"ts":1000,"type":"c"})",
        R"({"ts":-3,"type":"d"})"};
    EXPECT_EQ(file_lines(dir / "events.jsonl"), lines);
    EXPECT_EQ(kept_lines(journal), lines);
    // The list is in append order, not in time order, so the event at -3 is last although its time
    // is the lowest.
    EXPECT_EQ(journal.events().back()["ts"], -3);

    // Read back: events whose "ts" is not positive are left out.
    storage::EventJournal again(dir / "events.jsonl");
    // Five lines are on disk; only the one at -3 is missing here, so index 1 is still the "a"
    // event with the time it was stamped with.
    ASSERT_EQ(again.size(), 4u);
    EXPECT_EQ(again.events()[1], (json{{"ts", 1000}, {"type", "a"}}));
}

TEST(JournalRead, OneCorruptLineKeepsEveryOtherLine) {
    testing::TempDir dir;
    // Nine lines, of which three are kept. The bad ones stand between good ones, so a reader that
    // stopped at the first would lose "b" and "c". The last line has no line feed and must still
    // count as a line.
    testing::write_text(dir / "events.jsonl",
                        "{\"ts\":1,\"type\":\"a\"}\n"
                        "\n"
                        "not json\n"
                        "{\"ts\":2,\"type\":\"\xff\"}\n"
                        "{\"type\":\"no ts\"}\n"
                        "{\"ts\":0,\"type\":\"zero\"}\n"
                        "[1,2]\n"
                        "{\"ts\":3,\"type\":\"b\"}\n"
                        "{\"ts\":4,\"type\":\"c\"}");
    storage::EventJournal journal(dir / "events.jsonl");
    auto events = journal.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["type"], "a");
    EXPECT_EQ(events[1]["type"], "b");
    EXPECT_EQ(events[2]["type"], "c");
    // Six lines were passed over, the blank one among them, but only three count as skipped.
    EXPECT_EQ(journal.skipped_lines(), 3u);
    // A path without a file is an ordinary first start: the journal is empty.
    EXPECT_EQ(storage::EventJournal(dir / "missing.jsonl").size(), 0u);
}

TEST(JournalAppend, ALastLineWithoutItsLineFeedIsEndedBeforeTheNextAppend) {
    testing::TempDir dir;
    testing::write_text(dir / "events.jsonl", "{\"ts\":1,\"type\":\"a\"}");
    storage::EventJournal journal(dir / "events.jsonl");
    journal.append_event(json{{"ts", 2}, {"type", "b"}}, state::now_ms());
    // Without the added line feed both events would share one line, which is not valid JSON, and
    // the next start would lose both. The whole text is compared because a list of lines would not
    // show the final line feed.
    EXPECT_EQ(testing::read_text(dir / "events.jsonl"), "{\"ts\":1,\"type\":\"a\"}\n{\"ts\":2,\"type\":\"b\"}\n");
    EXPECT_EQ(storage::EventJournal(dir / "events.jsonl").size(), 2u);
}

TEST(JournalRewrite, WritesTheListAndClearsTheCountersThenAppendsGoOn) {
    testing::TempDir dir;
    storage::EventJournal journal(dir / "events.jsonl");
    for (int i = 1; i <= 3; ++i) journal.append_event(json{{"ts", i}}, state::now_ms());
    // `remove_if` asks about positions in the list, not about events, and returns how many went.
    // Its second argument is the time of the removal, which `dirty_since` reports until a rewrite
    // succeeds.
    journal.edit([](storage::JournalEntries& e) {
        EXPECT_EQ(e.remove_if([](std::size_t i) { return i == 0; }, 42), 1u);
        // The rewrite puts the file level with the list, so nothing removed is left to clear out
        // of it: the count goes back to 0 and the time to none.
        e.write_jsonl();
        EXPECT_EQ(e.removed(), 0u);
        EXPECT_FALSE(e.dirty_since());
    });
    // This append has to land in the rewritten file, behind the events at 2 and 3.
    journal.append_event(json{{"ts", 4}}, state::now_ms());
    EXPECT_EQ(file_lines(dir / "events.jsonl"),
              (std::vector<std::string>{R"({"ts":2})", R"({"ts":3})", R"({"ts":4})"}));
}

// The counter moves by one for each event that is added or removed. Readers can compare two values
// to learn whether the list changed, so a dropped append, a removal that matches nothing and a
// plain reading must leave it alone.
TEST(JournalChanges, EveryEventKeptOrRemovedCountsAndNothingElseDoes) {
    storage::EventJournal journal;
    const auto before = journal.changes();
    journal.append_event(json{{"type", "a"}, {"ts", 1}}, state::now_ms());
    journal.append_event(json::array(), state::now_ms());  // not an event: dropped
    journal.append_event(json{{"type", "b"}, {"ts", 2}}, state::now_ms());
    EXPECT_EQ(journal.changes(), before + 2);
    journal.edit([](storage::JournalEntries& e) { e.remove_if([](std::size_t) { return false; }, 1); });
    (void)kept_lines(journal);
    EXPECT_EQ(journal.changes(), before + 2);
    // One event goes, so the count rises by one more: two appends and one removal make `before +
    // 3`. It doesn't fall back when the list gets shorter.
    journal.edit([](storage::JournalEntries& e) { e.remove_if([](std::size_t i) { return i == 0; }, 1); });
    EXPECT_EQ(journal.changes(), before + 3);
}

// What a reader that carries on from its mark reads: the events added since, or none when a removal since may
// have taken one it holds or one added since.
TEST(JournalMarks, AReaderCarriesOnFromItsMarkUnlessARemovalTookWhatItHolds) {
    // Builds a change to run later, so `gone` is captured by value: the returned function outlives
    // this call. The innermost predicate may capture by reference, since it runs while `gone` is
    // still in scope.
    const auto remove_ts = [](std::int64_t gone) {
        return [gone](storage::EventJournal& j) {
            j.edit(
                [gone](storage::JournalEntries& e) { e.remove_if([&](std::size_t i) { return e.ts(i) == gone; }, 1); });
        };
    };
    const auto append_ts = [](std::int64_t ts) {
        return [ts](storage::EventJournal& j) { j.append_event(json{{"type", "a"}, {"ts", ts}}, state::now_ms()); };
    };
    struct Case {
        const char* name;
        // Run in this order between the marked reading and the one that carries on from it.
        std::vector<std::function<void(storage::EventJournal&)>> changes;
        // An empty list and none differ: the empty list says there is nothing new, none says the
        // reader can't carry on and must start over.
        std::optional<std::vector<std::int64_t>> added;  // none: read it all again
    };
    // The journal holds events at 10, 20 and 30 when the reader marks it; it reads from 15 on.
    const std::vector<Case> cases{
        {"nothing changed", {}, std::vector<std::int64_t>{}},
        {"events appended, one before the window", {append_ts(40), append_ts(5), append_ts(35)},
         std::vector<std::int64_t>{40, 35}},
        {"an event before the window removed", {append_ts(40), remove_ts(10)}, std::vector<std::int64_t>{40}},
        {"an event in the window removed", {remove_ts(20)}, std::nullopt},
        {"a late event appended, then removed", {append_ts(5), append_ts(40), remove_ts(5)}, std::nullopt},
    };
    for (const auto& c : cases) {
        storage::EventJournal journal;
        for (std::int64_t ts : {10, 20, 30}) journal.append_event(json{{"type", "a"}, {"ts", ts}}, state::now_ms());
        std::vector<std::int64_t> whole;
        // The mark stands for all the journal held at this moment. It also covers the event at 10,
        // which was not handed out because it lies before 15.
        const auto mark = journal.read_marked(storage::TimeRange::since(15),
                                              [&](const storage::JournalEvent& e) { whole.push_back(e.ts); });
        EXPECT_EQ(whole, (std::vector<std::int64_t>{20, 30})) << c.name;
        for (const auto& change : c.changes) change(journal);
        std::vector<std::int64_t> added;
        const auto now = journal.read_added(mark, storage::TimeRange::since(15),
                                            [&](const storage::JournalEvent& e) { added.push_back(e.ts); });
        EXPECT_EQ(now.has_value(), c.added.has_value()) << c.name;
        // With none on either side there is no list to compare and no new mark to carry on from.
        // If only one side is none, the check above has already failed.
        if (!now || !c.added) continue;
        EXPECT_EQ(added, *c.added) << c.name;
        // Carrying on again from the new mark finds nothing more.
        added.clear();
        // A new mark must cover what `read_added` just handed out, or the reader would get the
        // same events twice.
        EXPECT_TRUE(journal.read_added(*now, storage::TimeRange::since(15), [&](const storage::JournalEvent& e) {
            added.push_back(e.ts);
        })) << c.name;
        EXPECT_TRUE(added.empty()) << c.name;
    }
}

// With a folder at the journal's path neither the appends nor the rewrite can reach a file, yet
// the list in memory goes on working. The removal's count and time have to survive the failure, or
// the journal would no longer know that a rewrite is due.
TEST(JournalRewrite, AFailedRewriteIsLoggedAndKeepsTheCounters) {
    testing::TempDir dir;
    fs::create_directories(dir / "events.jsonl/inside");  // a folder where the file should be
    storage::EventJournal journal(dir / "events.jsonl");
    journal.append_event(json{{"ts", 1}}, state::now_ms());
    journal.append_event(json{{"ts", 9}}, state::now_ms());
    journal.edit([](storage::JournalEntries& e) { e.remove_if([](std::size_t i) { return i == 1; }, 7); });
    // One event of two has been removed, so there is something to write. The failure is logged in
    // a single line that names the path.
    auto lines = testing::logged_lines([&] { journal.write_if_changed(); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Can't write " + (dir / "events.jsonl").string() + ": ")) << lines[0];
    // A second failed attempt, so the checks below also show that trying again neither clears nor
    // adds to the counters: still one removal, still since 7.
    journal.write_if_changed();
    journal.edit([](storage::JournalEntries& e) {
        EXPECT_EQ(e.removed(), 1u);
        EXPECT_EQ(e.dirty_since(), 7);
    });
    EXPECT_FALSE(journal.file_open());
    // Two events came in, one was removed and this one is added: the list holds two without a file
    // behind it.
    journal.append_event(json{{"ts", 2}}, state::now_ms());
    EXPECT_EQ(journal.size(), 2u);
}

TEST(JournalRewrite, AFileOfAwkwardLinesIsRewrittenAsBefore) {
    testing::TempDir dir;
    testing::write_text(dir / "events.jsonl", fixture("events_mixed.jsonl"));
    storage::EventJournal journal(dir / "events.jsonl");
    // Nothing was removed, yet `write_jsonl` writes the file anew. The result is compared byte for
    // byte with a second fixture.
    journal.edit([](storage::JournalEntries& e) { e.write_jsonl(); });
    EXPECT_EQ(testing::read_text(dir / "events.jsonl"), fixture("events_mixed_rewritten.jsonl"));
}

TEST(JournalLines, LinesStayByteForByteThroughAppendRemovalRewriteAndRestart) {
    testing::TempDir dir;
    const std::vector<std::string> written{
        R"({"a":{"b":[1,-2,0.5,null,true]},"name":"Café \"q\" \\ \u001f","ts":10,"type":"loot"})",
        R"({"hp":90,"tick":7,"ts":11,"type":"tick"})",
        R"({"ts":12,"type":"gone"})",
        R"({"energy":1.0,"ts":13,"type":"spec"})",
    };
    std::string text;
    for (const auto& line : written) text += line + "\n";
    testing::write_text(dir / "events.jsonl", text);
    {
        // The block ends this journal before the file is opened again below, as a restart would.
        storage::EventJournal journal(dir / "events.jsonl");
        EXPECT_EQ(kept_lines(journal), written);
        journal.append_event(json{{"type", "late"}, {"ts", 14}, {"x", 0.1}}, state::now_ms());
        journal.edit([](storage::JournalEntries& e) {
            e.remove_if([&](std::size_t i) { return e.type(i) == "gone"; }, 1);
            e.write_jsonl();
        });
    }
    // The third line, "gone", is missing. The appended event was given as type, ts, x and stands
    // here in key order.
    std::vector<std::string> expected{written[0], written[1], written[3], R"({"ts":14,"type":"late","x":0.1})"};
    EXPECT_EQ(file_lines(dir / "events.jsonl"), expected);
    storage::EventJournal restarted(dir / "events.jsonl");
    EXPECT_EQ(kept_lines(restarted), expected);
}

// Lines are read from the file a piece at a time: a line longer than a piece and a file of many pieces
// come back whole, at start and to a reader.
TEST(JournalLines, LongLinesAndLargeFilesComeBackWhole) {
    testing::TempDir dir;
    std::vector<std::string> written;
    std::string text;
    for (int i = 1; i <= 30'000; ++i) {
        const std::string padding(i == 15'000 ? 200'000 : i % 97, 'p');
        written.push_back(fmt::format(R"({{"pad":"{}","ts":{},"type":"t{}"}})", padding, i, i % 5));
        text += written.back() + "\n";
    }
    testing::write_text(dir / "events.jsonl", text);
    storage::EventJournal journal(dir / "events.jsonl");
    // The line feeds count too: the sum equals the size of the whole file, not just of the text in
    // its lines.
    EXPECT_EQ(journal.line_bytes(), text.size());
    EXPECT_TRUE(kept_lines(journal) == written);  // (a mismatch would print megabytes)
    const std::array<std::string_view, 1> types{"t0"};
    // Type "t0" belongs to the multiples of 5. Between 14,990 and 15,010 these are 14,990, 14,995,
    // 15,000, 15,005 and 15,010, each at the index one lower. The third is the 200,000-byte line,
    // so a filtered reading has to get past it as well.
    const std::vector<std::string> picked{written[14'989], written[14'994], written[14'999], written[15'004],
                                          written[15'009]};
    EXPECT_TRUE(kept_lines(journal, storage::TimeRange::through(14'990, 15'010), types) == picked);
}

// The program owns events.jsonl; when something else cuts it short anyway, the events it no longer holds
// are passed over (told once), and the next rewrite keeps the others.
TEST(JournalLines, EventsAFileCutShortNoLongerHoldsArePassedOverAndDroppedAtTheRewrite) {
    testing::TempDir dir;
    storage::EventJournal journal(dir / "events.jsonl");
    for (int ts = 1; ts <= 3; ++ts) journal.append_event(json{{"ts", ts}, {"type", "a"}}, state::now_ms());
    const std::string first = R"({"ts":1,"type":"a"})";
    // Each line is 19 bytes and a line feed. Cutting the file from 60 to 25 bytes leaves the first
    // line whole, five bytes of the second and nothing of the third.
    fs::resize_file(dir / "events.jsonl", first.size() + 1 + 5);
    // Both readings run into the same missing lines; the one logged line shows that the second
    // stays quiet.
    auto lines = testing::logged_lines([&] {
        kept_lines(journal);
        kept_lines(journal);
    });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "Can't read events back from " + (dir / "events.jsonl").string() + ": something else changed the file");
    EXPECT_EQ(kept_lines(journal), std::vector<std::string>{first});
    // Only the first event can still be read, so only it is written. The broken piece of the
    // second line has to go as well, or the next append would be glued to it.
    journal.edit([](storage::JournalEntries& e) { e.write_jsonl(); });
    journal.append_event(json{{"ts", 4}, {"type", "a"}}, state::now_ms());
    EXPECT_EQ(file_lines(dir / "events.jsonl"), (std::vector<std::string>{first, R"({"ts":4,"type":"a"})"}));
    EXPECT_EQ(kept_lines(journal), file_lines(dir / "events.jsonl"));
    // The two lost events have left the list too: one survivor and one append make two.
    EXPECT_EQ(journal.size(), 2u);
}

// `read_canonical_line` answers only for a line that can be kept byte for byte. None doesn't mean
// that the event is lost: a valid line in another form is parsed and printed again, as the
// out-of-order "prayers" line in the JournalLatest test is.
TEST(JournalLines, OnlyTheWritersOwnFormIsKeptAsItStands) {
    struct Case {
        std::string_view line;
        bool as_written;
    } cases[] = {
        {R"({"ts":1,"type":"a"})", true},
        {R"({"type":"a","ts":1})", false},  // keys out of order
        {R"({"ts": 1,"type":"a"})", false},
        {R"({"ts":1,"ts":2})", false},
        {R"({"ts":1,"x":-0})", false},
        {R"({"ts":1,"x":1.50})", false},
        {R"({"ts":1,"x":1E2})", false},
        {R"({"ts":1,"x":100.0})", true},
        {R"({"ts":1,"x":"\u0041"})", false},
        {R"({"ts":1,"x":"\/"})", false},
        {R"({"ts":1,"x":"\u001f\n"})", true},
        {R"({"ts":1,"x":"\u000a"})", false},
        {R"({"ts":1,"x":18446744073709551616})", false},
        {"{\"ts\":1,\"x\":\"\xc3\xa9\"}", true},
        {"{\"ts\":1,\"x\":\"\xc3\"}", false},
        {R"({"ts":1,"x":{}})", true},
        {R"({"ts":1,"x":[]})", true},
        {R"([1])", false},
        {R"({"ts":1,"x":-9223372036854775808})", true},
        {R"({"ts":1,"x":-9223372036854775809})", false},
        {R"({"ts":1,"x":18446744073709551615})", true},
        {R"({"ts":1,"x":-1234567890123456789})", true},
        {R"({"ts":1,"x":-01})", false},
        {R"({"ts":1,"x":01})", false},
        {R"({"a":1,"ab":2,"ts":1})", true},
        {R"({"ab":1,"a":2,"ts":1})", false},
        {R"({"a\"b":1,"ts":1})", false},  // a key with an escape
        {R"({"ts":1,"x":true,"y":null})", true},
        {R"({"ts":1,"x":tru})", false},
        {R"({"ts":1,"x":nul)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(storage::read_canonical_line(c.line).has_value(), c.as_written) << c.line;
}

// Plain bytes are looked at several at a time: whatever ends a run of them, at any place in such a group
// and in the group the line ends in, answers as it does alone.
TEST(JournalLines, TheWritersOwnFormIsFoundWhereverAStringsSpecialByteFalls) {
    struct Case {
        std::string_view inner;  // bytes between the padding and the closing quote
        bool as_written;
        std::string_view type;  // the type read, when as written
    } cases[] = {
        {"", true, ""},
        {R"(\n)", true, "\n"},
        {R"(\")", true, "\""},
        {R"(\u001f)", true, "\x1f"},
        {R"(\/)", false, ""},
        {"\x7f", true, "\x7f"},
        {"\xc3\xa9", true, "\xc3\xa9"},
        {"\xc3", false, ""},
        {"\x01", false, ""},
        {"\x1f", false, ""},
        {" ", true, " "},
        {"!#", true, "!#"},
        {"[]", true, "[]"},
        {"\"", false, ""},  // a quote inside ends the string early
    };
    for (const auto& c : cases) {
        // Up to 16 bytes before and up to 8 after move the special byte through each place of a
        // group of 8 or 16 bytes and over its edge. With 14 cases that makes 14 x 17 x 9 = 2142
        // lines.
        for (std::size_t before = 0; before < 17; ++before) {
            for (std::size_t after = 0; after < 9; ++after) {
                const std::string text = std::string(before, 'a') + std::string(c.inner) + std::string(after, 'b');
                const std::string line = R"({"ts":1,"type":")" + text + R"("})";
                const auto facts = storage::read_canonical_line(line);
                // Stops the test at the first wrong answer, since one mistake would otherwise
                // repeat for many of the paddings.
                ASSERT_EQ(facts.has_value(), c.as_written) << line;
                // The type is given with its escapes resolved: the two characters of \n in the
                // line are one byte here, and the padding on both sides must come through
                // untouched.
                if (facts) EXPECT_EQ(facts->type, std::string(before, 'a') + std::string(c.type) + std::string(after, 'b'));
                // Cut inside the string, the line never reads as the writer's, nor past its end.
                EXPECT_FALSE(storage::read_canonical_line(std::string_view(line).substr(0, line.size() - 2))) << line;
            }
        }
    }
}

// The time is found in the text without building the JSON value, so it has to agree with
// `event_ts` on the parsed line, also where that gives 0. 9223372036854775807 still fits, one more
// doesn't. In the last line the outer 12 counts and not the 34 nested in "x".
TEST(JournalLines, ATimeIsReadFromTheLineAsFromItsValue) {
    for (const std::string_view line : {
             R"({"ts":1797506320520})",
             R"({"ts":-5})",
             R"({"ts":0})",
             R"({"ts":999999999999999999})",
             R"({"ts":-999999999999999999})",
             R"({"ts":9223372036854775807})",
             R"({"ts":9223372036854775808})",
             R"({"ts":-9223372036854775808})",
             R"({"ts":18446744073709551615})",
             R"({"ts":100.0})",
             R"({"ts":1.5e+20})",
             R"({"ts":{"a":5}})",
             R"({"a":7,"ts":[3]})",
             R"({"a":7,"ts":"5"})",
             R"({"b":3,"ts":true})",
             R"({"ts":12,"x":{"ts":34}})",
         }) {
        const auto facts = storage::read_canonical_line(line);
        ASSERT_TRUE(facts) << line;
        EXPECT_EQ(facts->ts, storage::event_ts(json::parse(line))) << line;
    }
}

// One text per pair, as source|type|newest time. They are sorted here so that the tests don't
// depend on the order `sources_heard` gives them in.
std::vector<std::string> heard(const storage::EventJournal& journal) {
    std::vector<std::string> out;
    for (const auto& seen : journal.sources_heard()) {
        out.push_back(fmt::format("{}|{}|{}", seen.source, seen.type, seen.newest));
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(JournalSources, EachTextSourceAndTypeIsNotedWithItsNewestTimeFromTheFileAndAppends) {
    testing::TempDir dir;
    // "dink" has the times 5, 9 and 7, so the newest is the highest and not the last one read. A
    // line without a type is noted under an empty one, and a line with its keys out of order
    // counts like the others. The source 7 isn't text and the event at 0 isn't kept, so neither is
    // noted.
    testing::write_text(dir / "events.jsonl", R"({"source":"dink","ts":5,"type":"boss_kc"}
{"source":"dink","ts":9,"type":"boss_kc"}
{"source":"dink","ts":7,"type":"boss_kc"}
{"source":"a\"b","ts":3}
{"ts":4,"source":"combatlog","type":"hit"}
{"source":7,"ts":6,"type":"x"}
{"source":"late","ts":0,"type":"x"}
)");
    storage::EventJournal journal(dir / "events.jsonl");
    EXPECT_EQ(heard(journal), (std::vector<std::string>{"a\"b||3", "combatlog|hit|4", "dink|boss_kc|9"}));
    journal.append_event(json{{"source", "app"}, {"type", "instance"}, {"ts", 20}}, state::now_ms());
    journal.append_event(json{{"source", "dink"}, {"type", "boss_kc"}, {"ts", 30}}, state::now_ms());
    // Arrives after the event at 30 but is older, so the noted time stays at 30.
    journal.append_event(json{{"source", "dink"}, {"type", "boss_kc"}, {"ts", 25}}, state::now_ms());
    EXPECT_EQ(heard(journal),
              (std::vector<std::string>{"a\"b||3", "app|instance|20", "combatlog|hit|4", "dink|boss_kc|30"}));
}

// A large file is read back in stretches, each with type numbers of its own.
TEST(JournalSources, StretchesReadApartAddUp) {
    testing::TempDir dir;
    std::string text;
    const int lines = 40'000;
    for (int i = 1; i <= lines; ++i) {
        // Odd lines carry "a" and even ones "b" up to 19,999; from 20,000 on odd lines carry "c"
        // and even ones "a". A type number from one stretch used in another could put a time under
        // the wrong type.
        const std::string type = i < lines / 2 ? (i % 2 ? "a" : "b") : (i % 2 ? "c" : "a");
        text += fmt::format(R"({{"pad":"{}","source":"s{}","ts":{},"type":"{}"}})", std::string(80, 'p'), i % 3, i,
                            type) + "\n";
    }
    testing::write_text(dir / "events.jsonl", text);
    storage::EventJournal journal(dir / "events.jsonl");
    std::map<std::string, std::int64_t> expected;
    for (int i = 1; i <= lines; ++i) {
        const std::string type = i < lines / 2 ? (i % 2 ? "a" : "b") : (i % 2 ? "c" : "a");
        // Later lines overwrite earlier ones, and as times rise with `i` the newest stays. For
        // example "s0|b" ends at 19,998, the last even multiple of 3 in the first half, and "s1|a"
        // at 40,000.
        expected[fmt::format("s{}|{}", i % 3, type)] = i;
    }
    std::vector<std::string> want;
    // The map is walked in key order, which matches the sorting done in `heard`.
    for (const auto& [pair, newest] : expected) want.push_back(fmt::format("{}|{}", pair, newest));
    EXPECT_EQ(heard(journal), want);
}

// Each stretch of a large file knows only its own newest states: the journal's is the newest of all, the
// later of two with the same time.
TEST(JournalLatest, TheNewestStateOfEachTypeIsFoundAcrossStretches) {
    testing::TempDir dir;
    const int lines = 40'000;
    std::map<int, std::string> states{
        {1'000, R"({"n":"equipment newest","ts":900000,"type":"equipment"})"},
        {12'000, R"({"n":"prayers first","ts":800000,"type":"prayers"})"},
        {25'000, R"({"type":"prayers","ts":800000,"n":"prayers later, printed again"})"},
        {30'000, R"({"n":"equipment older","ts":800000,"type":"equipment"})"},
        {38'000, R"({"n":"prayers older","ts":700000,"type":"prayers"})"},
        {39'000, R"({"n":"special attack","ts":5,"type":"spec"})"},
    };
    std::string text;
    for (int i = 1; i <= lines; ++i) {
        // `contains` is asked first because `states[i]` alone would add an empty entry for each
        // ordinary line.
        text += states.contains(i) ? states[i]
                                   : fmt::format(R"({{"pad":"{}","ts":{},"type":"t{}"}})", std::string(80, 'p'), i, i % 3);
        text += "\n";
    }
    testing::write_text(dir / "events.jsonl", text);
    storage::EventJournal journal(dir / "events.jsonl");
    ASSERT_EQ(journal.size(), static_cast<std::size_t>(lines));
    EXPECT_EQ((*journal.latest_state("equipment"))["n"], "equipment newest");
    EXPECT_EQ((*journal.latest_state("prayers"))["n"], "prayers later, printed again");
    EXPECT_EQ((*journal.latest_state("spec"))["n"], "special attack");
    EXPECT_FALSE(journal.latest_state("inventory"));
    // The line with its keys out of order is held in the writer's form, so its own length is
    // swapped for that of the printed one.
    EXPECT_EQ(journal.line_bytes(), text.size() - states[25'000].size() +
                                        std::string_view(R"({"n":"prayers later, printed again","ts":800000,"type":"prayers"})").size());
}

TEST(JournalRange, TimeAndTypeBoundsHoldBothEnds) {
    storage::EventJournal journal;
    for (std::int64_t ts : {10, 20, 20, 30, 40})
        journal.append_event(json{{"ts", ts}, {"type", ts == 30 ? "b" : "a"}}, state::now_ms());
    // Appended last with a time in the middle and a type that is a number, not text.
    journal.append_event(json{{"ts", 25}, {"type", 5}}, state::now_ms());
    auto times = [&](storage::TimeRange span, std::vector<std::string_view> types) {
        std::vector<std::int64_t> out;
        journal.read(span, types, [&](const storage::JournalEvent& e) { out.push_back(e.ts); });
        return out;
    };
    using T = std::vector<std::int64_t>;
    // Both ends belong to the range, and the events come in append order: 25 is last because it
    // was added last.
    EXPECT_EQ(times(storage::TimeRange::through(20, 30), {}), (T{20, 20, 30, 25}));
    EXPECT_EQ(times(storage::TimeRange::through(21, 29), {}), (T{25}));
    EXPECT_EQ(times(storage::TimeRange::through(20, 30), {"a"}), (T{20, 20}));
    // The event with type 5 is missing: once types are named, only events whose type is one of
    // those texts match.
    EXPECT_EQ(times(storage::TimeRange::all(), {"b", "a"}), (T{10, 20, 20, 30, 40}));
    EXPECT_EQ(times(storage::TimeRange::all(), {"c"}), T{});
    EXPECT_EQ(times(storage::TimeRange::through(41, 50), {}), T{});
    // A range with its ends the wrong way round holds nothing; the ends are not swapped.
    EXPECT_EQ(times(storage::TimeRange::through(30, 20), {}), T{});
    EXPECT_EQ(kept_lines(journal, storage::TimeRange::through(25, 25)),
              (std::vector<std::string>{R"({"ts":25,"type":5})"}));
}

TEST(JournalMembers, AMembersTextIsTakenFromTheLine) {
    // The nested "ts" of 9 must not be taken for the line's own 5, and the comma, the escaped
    // quote and the brace inside "b" must not end its value early.
    const std::string_view line = R"({"a":{"ts":9},"b":"x,\"}","c":[1,[2]],"ts":5})";
    EXPECT_EQ(storage::member_text(line, "a"), R"({"ts":9})");
    // The text is given as it stands in the line, with its quotes and escapes, not as a decoded
    // value.
    EXPECT_EQ(storage::member_text(line, "b"), R"("x,\"}")");
    EXPECT_EQ(storage::member_text(line, "c"), "[1,[2]]");
    EXPECT_EQ(storage::member_text(line, "ts"), "5");
    EXPECT_FALSE(storage::member_text(line, "d"));
    EXPECT_FALSE(storage::member_text("{}", "ts"));

    // Several at once, in any order, read as one at a time reads them.
    const std::array<std::string_view, 5> keys{"ts", "d", "a", "c", "b"};
    std::array<std::optional<std::string_view>, keys.size()> texts;
    storage::member_texts(line, keys, texts);
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(texts[i], storage::member_text(line, keys[i])) << keys[i];
}

TEST(JournalMembers, ALineTheWriterDidntPrintIsNeverReadPastItsEnd) {
    // A line of events.jsonl changed on disk after it was indexed.
    for (std::string_view line : {R"({"ts)", R"({"a":1,"b)", R"({"a")", R"({"a"1})", R"({"")", R"({"a":)"}) {
        std::optional<std::string_view> ts;
        EXPECT_NO_THROW(ts = storage::member_text(line, "ts")) << line;
        EXPECT_FALSE(ts) << line;
        // For "b" this asks only that nothing is thrown.
        EXPECT_NO_THROW((void)storage::member_text(line, "b")) << line;
    }
    EXPECT_FALSE(storage::member_text(R"({"a":1,"b)", "b"));
}

TEST(JournalRepeat, StaleStatesAreRepeatedOnceWithTheCurrentTime) {
    testing::TempDir dir;
    storage::EventJournal journal(dir / "events.jsonl");
    const std::int64_t now = 10'000'000;
    // Noting a state makes it the latest of its type without adding an event. The ages are
    // 300,000, 239,999 and 240,000, and a state is repeated from 240,000 on, so "spec" misses it
    // by one.
    journal.note_latest_state(json{{"type", "prayers"}, {"ts", now - 300'000}, {"tick", 12}, {"active", {"piety"}}});
    journal.note_latest_state(json{{"type", "spec"}, {"ts", now - 239'999}});
    journal.note_latest_state(json{{"type", "equipment"}, {"ts", now - 240'000}});

    journal.repeat_stale_states(now);
    auto events = journal.events();
    ASSERT_EQ(events.size(), 2u) << json(events).dump();
    // The copies come in another order than the states were noted in, "equipment" before
    // "prayers". Each gets the current time and a "repeat" mark, and "tick" is left out of the
    // "prayers" copy while "active" stays.
    EXPECT_EQ(events[0], (json{{"type", "equipment"}, {"ts", now}, {"repeat", true}}));
    EXPECT_EQ(events[1], (json{{"type", "prayers"}, {"ts", now}, {"repeat", true}, {"active", {"piety"}}}));
    EXPECT_EQ((*journal.latest_state("prayers"))["ts"], now);
    EXPECT_EQ(file_lines(dir / "events.jsonl").size(), 2u);

    // The repeated states are now the latest of their types with an age of 0, and "spec" is still
    // one short, so nothing is added.
    journal.repeat_stale_states(now);
    EXPECT_EQ(journal.size(), 2u);
}

// An event keeps a negative "ts" it came with; the age of the lowest one must not wrap round to "just now".
TEST(JournalRepeat, AStateFromTheFarPastIsRepeatedToo) {
    testing::TempDir dir;
    storage::EventJournal journal(dir / "events.jsonl");
    const std::int64_t now = 10'000'000;
    // The plain difference would be 9,223,372,036,864,775,808, which is 10,000,001 more than a
    // signed 64-bit integer can hold.
    journal.note_latest_state(json{{"type", "inventory"}, {"ts", std::numeric_limits<std::int64_t>::min()}});
    journal.repeat_stale_states(now);
    EXPECT_EQ(journal.events(), (std::vector<json>{{{"type", "inventory"}, {"ts", now}, {"repeat", true}}}));
}


// An event the drive has no room for waits in memory, is told once, and reaches the file once there is
// room: a journal opened afterwards, as at the next start, holds it.
TEST(JournalFullDrive, AnEventTheDriveHasNoRoomForWaitsAndIsWrittenOnceThereIs) {
    testing::TempDir dir;
    testing::ScratchFileSystem drive(dir / "drive", "256k");
    // Mounting a file system takes rights that the test may not have, so the test is skipped then
    // instead of failing.
    if (!drive.failure().empty()) GTEST_SKIP() << "No small drive to fill (mounting a tmpfs: " << drive.failure() << ")";
    (void)testing::process_log();
    const fs::path path = dir / "drive" / "events.jsonl";
    const json first{{"type", "a"}, {"ts", 1}};
    // Longer than a page, so the line needs room the full drive hasn't got.
    const json death{{"type", "player_death"}, {"ts", 2}, {"killer", std::string(9000, 'k')}};
    const json later{{"type", "b"}, {"ts", 3}};
    std::vector<std::string> told;
    {
        storage::EventJournal journal(path);
        // The mark in front keeps the start of a trouble ("+") apart from its end ("-"), so the
        // order of the two can be checked below.
        journal.set_trouble_listener(
            [&](const std::string& sentence, bool failing) { told.push_back((failing ? "+" : "-") + sentence); });
        EXPECT_EQ(journal.append_event(first, state::now_ms()), storage::Appended::written);
        drive.fill();
        EXPECT_EQ(journal.append_event(death, state::now_ms()), storage::Appended::kept_in_memory);
        // This event is short, but it has to wait behind the one before it: written first, it
        // would stand in the file ahead of an older event.
        EXPECT_EQ(journal.append_event(later, state::now_ms()), storage::Appended::kept_in_memory);
        // Not even a part of the long line is left in the file, where it would spoil the line that
        // comes after it.
        EXPECT_EQ(file_lines(path), std::vector<std::string>{storage::event_line(first)});
        ASSERT_TRUE(journal.write_trouble());
        EXPECT_EQ(journal.write_trouble()->os_code, ENOSPC);
        EXPECT_EQ(testing::log_lines_containing("Can't write " + path.string() + ": No space left on device").size(),
                  1u);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_TRUE(told[0].starts_with("+Game events can't be written to " + path.string())) << told[0];
        // The waiting events are in the list like written ones, so readers don't notice the
        // trouble.
        EXPECT_EQ(journal.events(), (std::vector<json>{first, death, later}));

        // The drive is still full, so this attempt fails and both events must go on waiting.
        journal.write_waiting();
        EXPECT_EQ(journal.waiting(), 2u);
        drive.make_room();
        journal.write_waiting();
        EXPECT_EQ(journal.waiting(), 0u);
        EXPECT_FALSE(journal.write_trouble());
        ASSERT_EQ(told.size(), 2u);
        // The end of the trouble is told with the same sentence, so whoever listens can tell which
        // one is over.
        EXPECT_EQ(told[1], "-" + told[0].substr(1));
        EXPECT_EQ(journal.events(), (std::vector<json>{first, death, later}));
    }
    storage::EventJournal reopened(path);
    EXPECT_EQ(reopened.events(), (std::vector<json>{first, death, later}));
}

// A file that can't be opened at all (a folder stands in its place) leaves the events in memory, and the
// journal says so rather than taking them as written.
TEST(JournalFullDrive, EventsWithoutAFileToWriteToAreNotTakenAsWritten) {
    testing::TempDir dir;
    fs::create_directories(dir / "events.jsonl" / "inside");
    storage::EventJournal journal(dir / "events.jsonl");
    EXPECT_EQ(journal.append_event(json{{"type", "a"}, {"ts", 1}}, state::now_ms()), storage::Appended::kept_in_memory);
    ASSERT_TRUE(journal.write_trouble());
    EXPECT_EQ(journal.write_trouble()->os_code, EISDIR);
    // With the folder gone the next append can create the file. It writes the waiting event first
    // and then its own, so the file has both in the order they came.
    fs::remove_all(dir / "events.jsonl");
    EXPECT_EQ(journal.append_event(json{{"type", "b"}, {"ts", 2}}, state::now_ms()), storage::Appended::written);
    EXPECT_EQ(file_lines(dir / "events.jsonl"),
              (std::vector<std::string>{R"({"ts":1,"type":"a"})", R"({"ts":2,"type":"b"})"}));
}

}  // namespace
}  // namespace tickreel
