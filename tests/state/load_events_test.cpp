// Loading the state at start: the event journal, the instance the last run may have ended in, the sources
// heard and the latest state events; then the audio streams file.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "load_fixture.h"
#include "state/audio_streams.h"
#include "state/storage/event_journal.h"
#include "state/load.h"
#include "state/storage/marks.h"

namespace tickreel {
namespace {

namespace fs = std::filesystem;
using testing::LoadTest;
using testing::LogWatch;
using testing::read_text;

constexpr std::int64_t kMinute = 60'000;

// The line break at the end lets lines be joined into a journal, and a line the load appends then
// starts on its own.
std::string instance_line(std::int64_t ts, bool inside) {
    return fmt::format("{{\"type\":\"instance\",\"ts\":{},\"inInstance\":{}}}\n", ts, inside);
}

TEST_F(LoadTest, BrokenEventLinesAreLeftOutAndTheRestKept) {
    const std::int64_t now = clock_.wall_ms();
    const std::string valid = fmt::format("{{\"type\":\"loot\",\"ts\":{}}}", now - kMinute);
    // An empty line, one that isn't JSON, an event without ts, one with ts 0, and a valid one.
    // Only the last reaches the journal, yet the file must stay as it was: bad lines are left out
    // in memory, not cut from the disk.
    const std::string text = "\nnot json\n{\"type\":\"loot\"}\n{\"type\":\"loot\",\"ts\":0}\n" + valid + "\n";
    write("events.jsonl", text);
    auto events = load_events();

    ASSERT_EQ(events.journal->size(), 1u);
    EXPECT_EQ(events.journal->events()[0], nlohmann::json::parse(valid));
    EXPECT_EQ(read_text(data_ / "events.jsonl"), text);
    EXPECT_TRUE(events.journal->file_open());
}

TEST_F(LoadTest, StoppedInsideAnInstanceLatelyStaysInside) {
    // Nine and a half minutes is under the ten at which a visit counts as over; the log gives
    // whole minutes, so 9.
    const std::int64_t entered = clock_.wall_ms() - 9 * kMinute - 30'000;
    const std::string text = instance_line(entered, true);
    write("events.jsonl", text);
    LogWatch log;
    auto events = load_events();

    EXPECT_EQ(read_text(data_ / "events.jsonl"), text);
    EXPECT_EQ(events.encounters->marks().entered, entered);
    EXPECT_FALSE(events.encounters->marks().left.has_value());
    EXPECT_EQ(log.containing("Still in the instance entered 9 min ago").size(), 1u);
}

TEST_F(LoadTest, StoppedInsideAnInstanceLongAgoAppendsTheRestartEventAndClearsTheMarks) {
    const std::int64_t entered = clock_.wall_ms() - 120 * kMinute;
    // The leaving event is second in the file but a second older than the entry. By time the visit
    // is still open; by file order it would look left and nothing would be appended.
    const std::string text = instance_line(entered, true) + instance_line(entered - 1000, false);
    write("events.jsonl", text);
    LogWatch log;
    auto events = load_events();

    // The appended event takes the time of the newest event, not of the load. Its keys stand in
    // alphabetical order, as the JSON library sorts them, and the text is compared exactly.
    const std::string restart = fmt::format(
        "{{\"inInstance\":false,\"reason\":\"app restarted\",\"source\":\"app\",\"ts\":{},\"type\":\"instance\"}}\n",
        entered);
    EXPECT_EQ(read_text(data_ / "events.jsonl"), text + restart);
    ASSERT_EQ(events.journal->size(), 3u);
    EXPECT_EQ(events.journal->events().back()["reason"], "app restarted");
    EXPECT_EQ(events.encounters->marks(), storage::EncounterMarks{});
    EXPECT_TRUE(log.containing("Still in the instance").empty());
    // The two lines written above name no source, so this time can only come from the appended
    // event.
    EXPECT_EQ(events.heard_from->heard_at("app:instance"), entered);
}

TEST_F(LoadTest, LeftLongAgoAddsNothing) {
    // The newest event is 119 minutes old, past the limit, but it closes the visit.
    const std::int64_t t = clock_.wall_ms() - 120 * kMinute;
    const std::string text = instance_line(t, true) + instance_line(t + kMinute, false);
    write("events.jsonl", text);
    auto events = load_events();

    EXPECT_EQ(read_text(data_ / "events.jsonl"), text);
    EXPECT_EQ(events.encounters->marks(), storage::EncounterMarks{});
}

TEST_F(LoadTest, SourcesHeardAndLatestStatesAreRebuilt) {
    const std::int64_t t = clock_.wall_ms() - kMinute;
    // The second line has no type and is heard under an empty one. Two prayers events tie at t,
    // and the later line wins; the last line is 10 ms older, so its place in the file doesn't make
    // it the latest.
    write("events.jsonl", fmt::format("{{\"type\":\"boss_kc\",\"source\":\"dink\",\"ts\":{0}}}\n"
                                      "{{\"source\":\"combatlog\",\"ts\":{1}}}\n"
                                      "{{\"type\":\"prayers\",\"ts\":{0},\"on\":[\"a\"]}}\n"
                                      "{{\"type\":\"prayers\",\"ts\":{0},\"on\":[\"b\"]}}\n"
                                      "{{\"type\":\"prayers\",\"ts\":{2},\"on\":[\"old\"]}}\n",
                                      t, t + 5, t - 10));
    auto events = load_events();

    EXPECT_EQ(events.heard_from->heard_at("dink"), t);
    EXPECT_EQ(events.heard_from->heard_at("dink:boss_kc"), t);
    EXPECT_EQ(events.heard_from->heard_at("combatlog:"), t + 5);
    auto prayers = events.journal->latest_state("prayers");
    ASSERT_TRUE(prayers);
    EXPECT_EQ((*prayers)["on"][0], "b");
    EXPECT_FALSE(events.journal->latest_state("equipment"));
}

TEST(ClosedInsideInstance, NeedsAnOldNewestEventAndAnOpenVisit) {
    const std::int64_t now = 10'000'000;
    auto inst = [](std::int64_t ts, bool inside) {
        return nlohmann::json{{"type", "instance"}, {"ts", ts}, {"inInstance", inside}};
    };
    struct Case {
        std::vector<nlohmann::json> events;
        std::pair<bool, std::int64_t> answer;
    };
    // The second value is the newest event's time, or 0 for an empty journal. An age of exactly
    // 600'000 ms is already old. In the last case the visit begun at 1000 is open, but the loot
    // event 1 ms before now keeps the answer false.
    const Case cases[] = {
        {{}, {false, 0}},
        {{inst(now - 599'999, true)}, {false, now - 599'999}},
        {{inst(now - 600'000, true)}, {true, now - 600'000}},
        {{inst(1000, true), inst(2000, false)}, {false, 2000}},
        {{inst(1000, true), nlohmann::json{{"type", "loot"}, {"ts", now - 1}}}, {false, now - 1}},
    };
    for (const auto& c : cases) {
        storage::EventJournal journal;
        for (const auto& e : c.events) journal.append_event(e, state::now_ms());
        EXPECT_EQ(state::closed_inside_instance(journal, now), c.answer);
    }
}

TEST_F(LoadTest, AudioStreamsAreReadWhenTheWholeFileIsAMapOfTitleLists) {
    const std::set<std::string> runs{"run-1", "run-2", "run-3"};
    auto loaded = [&] {
        state::AudioStreams streams(data_ / "audio-streams.json");
        streams.load();
        return streams.of_runs(runs);
    };
    // Blanks around the map are allowed, and a run with an empty list keeps its entry. The unknown
    // run-3 gets none.
    write("audio-streams.json", " {\"run-1\": [\"game\", \"mic\"], \"run-2\": []} \n");
    EXPECT_EQ(loaded(), (state::StreamSources{{"run-1", {"game", "mic"}}, {"run-2", {}}}));

    // Text after the map, a number as a title, a list at the top, and an empty file. The first
    // holds a good run-1, which must not be used either.
    for (const char* bad : {"{\"run-1\": [\"game\"]} x", "{\"run-1\": [1]}", "[]", ""}) {
        write("audio-streams.json", bad);
        EXPECT_TRUE(loaded().empty()) << bad;
    }
}

TEST(AudioStreams, ARecordForgetsRunsBeganBeforeTheCutOffAndIsSaved) {
    testing::TempDir dir;
    const fs::path file = dir / "audio-streams.json";
    // With the cut-off at 3000, run 5000 stays and 1000 goes, as do the names that aren't plain
    // numbers.
    testing::write_text(file, R"({"1000":["game"],"+2000":["mic"],"old-name":[],"5000":["discord"]})");
    state::AudioStreams streams(file);
    streams.load();
    streams.record("6000", {"game", "mic"}, 3000);
    const state::StreamSources kept{{"5000", {"discord"}}, {"6000", {"game", "mic"}}};
    EXPECT_EQ(streams.of_runs({"1000", "+2000", "old-name", "5000", "6000"}), kept);
    // A second object reads the file again: the record itself must have saved it.
    state::AudioStreams reread(file);
    reread.load();
    EXPECT_EQ(reread.of_runs({"1000", "5000", "6000"}), kept);
}

}  // namespace
}  // namespace tickreel
