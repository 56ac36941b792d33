#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "state/app_state.h"
#include "state/event_journal.h"
#include "support/test_support.h"
#include "log_capture.h"

namespace tickreel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<std::string> file_lines(const fs::path& path) {
    std::istringstream in(testing::read_text(path));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(JournalTs, OnlyIntegerTimesInRangeCount) {
    EXPECT_EQ(state::event_ts(json{{"ts", 5}}), 5);
    EXPECT_EQ(state::event_ts(json{{"ts", -7}}), -7);
    EXPECT_EQ(state::event_ts(json{{"ts", 1.5}}), 0);
    EXPECT_EQ(state::event_ts(json{{"ts", "x"}}), 0);
    EXPECT_EQ(state::event_ts(json{{"ts", 18'000'000'000'000'000'000ull}}), 0);
    EXPECT_EQ(state::event_ts(json{{"type", "x"}}), 0);
    EXPECT_EQ(state::event_ts(json::array({1})), 0);
}

TEST(JournalAppend, StampsWritesSortedCompactLinesAndKeepsOrder) {
    testing::TempDir dir;
    auto journal = state::load_event_journal(dir / "events.jsonl");
    ASSERT_TRUE(journal.file);
    state::append_event(journal, json{{"type", "instance"}, {"ts", 5}, {"inInstance", false}, {"source", "app"},
                                      {"reason", "app restarted"}},
                        1000);
    state::append_event(journal, json{{"type", "a"}}, 1000);
    state::append_event(journal, json{{"type", "b"}, {"ts", 1.5}}, 1000);
    state::append_event(journal, json{{"type", "c"}, {"ts", "x"}}, 1000);
    state::append_event(journal, json{{"type", "d"}, {"ts", -3}}, 1000);
    state::append_event(journal, json("not an object"), 1000);
    state::append_event(journal, json::array(), 1000);

    EXPECT_EQ(file_lines(dir / "events.jsonl"),
              (std::vector<std::string>{
                  R"({"inInstance":false,"reason":"app restarted","source":"app","ts":5,"type":"instance"})",
                  R"({"ts":1000,"type":"a"})", R"({"ts":1000,"type":"b"})", R"({"ts":1000,"type":"c"})",
                  R"({"ts":-3,"type":"d"})"}));
    ASSERT_EQ(journal.events.size(), 5u);
    EXPECT_EQ(journal.events[4]["ts"], -3);

    // Read back: events whose "ts" is not positive are left out.
    auto again = state::load_event_journal(dir / "events.jsonl");
    ASSERT_EQ(again.events.size(), 4u);
    EXPECT_EQ(again.events[1], (json{{"ts", 1000}, {"type", "a"}}));
}

TEST(JournalRead, OneCorruptLineKeepsEveryOtherLine) {
    testing::TempDir dir;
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
    auto read = state::read_events(dir / "events.jsonl");
    ASSERT_EQ(read.events.size(), 3u);
    EXPECT_EQ(read.events[0]["type"], "a");
    EXPECT_EQ(read.events[1]["type"], "b");
    EXPECT_EQ(read.events[2]["type"], "c");
    EXPECT_EQ(read.bad_lines, 3u);
    auto journal = state::load_event_journal(dir / "events.jsonl");
    EXPECT_EQ(journal.events.size(), 3u);
    EXPECT_EQ(journal.skipped_lines, 3u);
    EXPECT_TRUE(state::read_events(dir / "missing.jsonl").events.empty());
}

TEST(JournalAppend, ALastLineWithoutItsLineFeedIsEndedBeforeTheNextAppend) {
    testing::TempDir dir;
    testing::write_text(dir / "events.jsonl", "{\"ts\":1,\"type\":\"a\"}");
    auto journal = state::load_event_journal(dir / "events.jsonl");
    state::append_event(journal, json{{"ts", 2}, {"type", "b"}});
    EXPECT_EQ(testing::read_text(dir / "events.jsonl"), "{\"ts\":1,\"type\":\"a\"}\n{\"ts\":2,\"type\":\"b\"}\n");
    EXPECT_EQ(state::read_events(dir / "events.jsonl").events.size(), 2u);
}

TEST(JournalRewrite, WritesTheListAndClearsTheCountersThenAppendsGoOn) {
    testing::TempDir dir;
    auto journal = state::load_event_journal(dir / "events.jsonl");
    for (int i = 1; i <= 3; ++i) state::append_event(journal, json{{"ts", i}});
    journal.events.erase(journal.events.begin());
    journal.removed = 1;
    journal.dirty_since = 42;
    storage::write_jsonl(journal);
    EXPECT_EQ(journal.removed, 0u);
    EXPECT_FALSE(journal.dirty_since);
    state::append_event(journal, json{{"ts", 4}});
    EXPECT_EQ(file_lines(dir / "events.jsonl"),
              (std::vector<std::string>{R"({"ts":2})", R"({"ts":3})", R"({"ts":4})"}));
}

TEST(JournalRewrite, AFailedRewriteIsLoggedAndKeepsTheCounters) {
    testing::TempDir dir;
    fs::create_directories(dir / "events.jsonl/inside");  // a folder where the file should be
    state::EventJournal journal;
    journal.path = dir / "events.jsonl";
    journal.events = {json{{"ts", 1}}};
    journal.removed = 3;
    journal.dirty_since = 7;
    auto lines = testing::logged_lines([&] { storage::write_jsonl(journal); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Can't write " + journal.path.string() + ": ")) << lines[0];
    storage::write_jsonl(journal);
    EXPECT_EQ(journal.removed, 3u);
    EXPECT_EQ(journal.dirty_since, 7);
    EXPECT_FALSE(journal.file);
    state::append_event(journal, json{{"ts", 2}});
    EXPECT_EQ(journal.events.size(), 2u);
}

TEST(JournalRepeat, StaleStatesAreRepeatedOnceWithTheCurrentTime) {
    testing::TempDir dir;
    state::AppState st(dir.path(), state::Config{}, dir / "rec", dir / "clips");
    st.event_journal = state::load_event_journal(dir / "events.jsonl");
    const std::int64_t now = 10'000'000;
    st.latest_states["prayers"] = json{{"type", "prayers"}, {"ts", now - 300'000}, {"tick", 12}, {"active", {"piety"}}};
    st.latest_states["spec"] = json{{"type", "spec"}, {"ts", now - 239'999}};
    st.latest_states["equipment"] = json{{"type", "equipment"}, {"ts", now - 240'000}};

    state::repeat_stale_states(st, now);
    ASSERT_EQ(st.event_journal.events.size(), 2u) << json(st.event_journal.events).dump();
    EXPECT_EQ(st.event_journal.events[0],
              (json{{"type", "equipment"}, {"ts", now}, {"repeat", true}}));
    EXPECT_EQ(st.event_journal.events[1],
              (json{{"type", "prayers"}, {"ts", now}, {"repeat", true}, {"active", {"piety"}}}));
    EXPECT_EQ(st.latest_states["prayers"]["ts"], now);
    EXPECT_EQ(file_lines(dir / "events.jsonl").size(), 2u);

    state::repeat_stale_states(st, now);
    EXPECT_EQ(st.event_journal.events.size(), 2u);
}

}  // namespace
}  // namespace tickreel
