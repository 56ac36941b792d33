/*
 * Checks the live timeline over a short run of real footage, from the buffer index and the event
 * journal to the JSON answer and the playlist of the snapshot that answer names. The tests change
 * the index or the journal directly, ask again over HTTP, and compare the two answers. This shows
 * that text kept from an earlier answer doesn't outlive a change. Answers that give just what
 * changed since an earlier snapshot are put back together by `put_together` and must equal a whole
 * answer. Snapshot numbers rise by one with each answer given, so the order and the number of
 * requests matter in most tests.
 */
#include <algorithm>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "buffer/buffer.h"
#include "json/writer.h"
#include "parts_builder.h"
#include "server/timeline.h"
#include "server_fixture.h"
#include "state/storage/event_journal.h"

namespace tickreel::server {
namespace {

using nlohmann::json;

// The fixture's parts with a journal the test can append to.
testing::TestParts parts_with(const std::filesystem::path& data_dir, std::shared_ptr<storage::EventJournal> journal) {
    auto parts = testing::make_parts(data_dir);
    // Swapped in before the server gets the parts, so that events a test appends are the ones the
    // route reads.
    parts.journal = std::move(journal);
    return parts;
}

// `fx` is built from `data` and `journal`, so it has to stay declared after them. The test keeps
// its own pointer to the journal and reaches the index through the fixture's parts.
class TimelineTest : public ::testing::Test {
protected:
    testing::TempDir data;
    std::shared_ptr<storage::EventJournal> journal = std::make_shared<storage::EventJournal>();
    testing::ServerFixture fx{{}, parts_with(data.path(), journal)};
    const std::string run = "1700000000000";

    // Runs the work inside the index cell's `with` and passes its result on unchanged, so tests
    // both read and change the index the server uses.
    decltype(auto) index(auto&& work) { return fx.parts().buffer_index->with(work); }

    void SetUp() override {
        ASSERT_TRUE(testing::make_hls_run(fx.buffer_dir(), run, false)) << "ffmpeg could not make the test footage";
        // The opened index is then filled from the run's playlist. An empty index must stop the
        // test here, because `first_pdt` and several tests take its first or last segment without
        // asking whether there is one.
        const bool indexed = index([&](buffer::BufferIndex& index) {
            index = buffer::BufferIndex::open(fx.buffer_dir(), SystemClock::instance());
            index.ingest_playlist(run, false);
            return !index.segments.empty();
        });
        ASSERT_TRUE(indexed);
    }

    std::string origin() const { return fmt::format("Origin: http://127.0.0.1:{}", fx.port()); }
    testing::RawReply timeline(const std::string& query = "") { return fx.get("/api/timeline" + query, {origin()}); }
    // Gives the start as the answers show it, with the run's clock correction applied, and not the
    // raw `pdt` of the segment.
    std::int64_t first_pdt() {
        return index([](const buffer::BufferIndex& i) { return i.segment_start_ms(i.segments.front()); });
    }
};

TEST_F(TimelineTest, AnswersTheShapeWithSegmentsEventsAndAudio) {
    const std::int64_t p = first_pdt();
    // The window of events opens 300 000 ms before the first segment and includes that moment:
    // this event is 1 ms too early and is left out, the next one is just inside.
    journal->append_event(json{{"type", "boss_kc"}, {"ts", p - 300001}}, state::now_ms());
    journal->append_event(json{{"type", "boss_kc"}, {"ts", p - 300000}, {"boss", "Zulrah"}}, state::now_ms());
    // Ticks and prayers don't appear among the events; they go to `ticks` and to `states`, which
    // is why a single event is expected below.
    journal->append_event(json{{"type", "tick"}, {"ts", p + 600}, {"tick", 1}}, state::now_ms());
    journal->append_event(json{{"type", "prayers"}, {"ts", p + 700}, {"active", json::array()}}, state::now_ms());
    // Has no time of its own and is appended with 0 as the present time, so it falls outside the
    // window.
    journal->append_event(json{{"type", "loot"}}, 0);
    // A run recorded with no streams still shows, as an empty list. Run 999 has no segments in the
    // buffer, so its streams are left out.
    fx.parts().audio_streams->record(run, {}, std::nullopt);
    fx.parts().audio_streams->record("999", {"game"}, std::nullopt);
    auto reply = timeline();
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_TRUE(reply.body.starts_with("{\"audio\":")) << reply.body;
    EXPECT_NE(reply.body.find("\"ticks\":[["), std::string::npos);
    auto answer = json::parse(reply.body);
    std::vector<std::string> keys;
    for (auto it = answer.begin(); it != answer.end(); ++it) {
        keys.push_back(it.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"audio", "duration", "events", "kept", "neighbors", "segments",
                                              "snapshot", "states", "ticks"}));
    EXPECT_EQ(answer["audio"].dump(), fmt::format("{{\"{}\":[]}}", run));
    EXPECT_TRUE(answer["kept"].is_null());
    EXPECT_TRUE(answer["neighbors"].is_null());
    ASSERT_EQ(answer["events"].size(), 1u);
    EXPECT_EQ(answer["events"][0]["boss"], "Zulrah");
    // A tick is written as a row and not as an object: its time, its number, then null for the
    // four values this event doesn't carry.
    EXPECT_EQ(answer["ticks"].dump(), fmt::format("[[{},1,null,null,null,null]]", p + 600));
    EXPECT_EQ(answer["states"]["prayers"].size(), 1u);

    const auto& segments = answer["segments"];
    ASSERT_GE(segments.size(), 3u);
    // Compared before the duration is added, so each segment must start where the durations before
    // it end: 0 for the first, then the first one's length, and so on. The whole sum must be the
    // duration of the answer.
    double t = 0.0;
    double total = 0.0;
    for (const auto& s : segments) {
        EXPECT_DOUBLE_EQ(s["t"].get<double>(), t);
        t += s["dur"].get<double>();
        total += s["dur"].get<double>();
        EXPECT_EQ(s["run"], run);
        EXPECT_EQ(s["url"], fmt::format("/media/seg/{}/{}", run, s["file"].get<std::string>()));
        EXPECT_EQ(s["thumb"], fmt::format("/media/thumb/{}/{}", run, s["file"].get<std::string>()));
        EXPECT_GT(s["bytes"].get<std::uint64_t>(), 0u);
        EXPECT_EQ(s.begin().key(), "bytes");
    }
    EXPECT_EQ(segments[0]["pdt"].get<std::int64_t>(), p);
    EXPECT_DOUBLE_EQ(answer["duration"].get<double>(), total);

    // The segments the answer names are served, and its snapshot's playlist lists them.
    auto media = fx.get(segments[0]["url"].get<std::string>());
    EXPECT_EQ(media.status, 200);
    EXPECT_EQ(media.header("content-type"), "video/mp2t");
    auto playlist = fx.get(fmt::format("/media/snap/{}/playlist.m3u8", answer["snapshot"].get<std::uint64_t>()));
    EXPECT_EQ(playlist.status, 200);
    EXPECT_NE(playlist.body.find(segments[0]["url"].get<std::string>()), std::string::npos);
}

// The value is compared as text: `0` leaves the buffer unheld, while `00`, though the same number,
// holds it. The requests differ in `hold` but take consecutive snapshot numbers.
TEST_F(TimelineTest, EachCallTakesANewSnapshotAndHoldZeroDoesNotHold) {
    auto first = json::parse(timeline("?hold=0").body);
    EXPECT_FALSE(index([](const buffer::BufferIndex& i) { return i.hold_until.has_value(); }));
    auto second = json::parse(timeline("?hold=00").body);
    EXPECT_EQ(second["snapshot"].get<std::uint64_t>(), first["snapshot"].get<std::uint64_t>() + 1);
    EXPECT_TRUE(index([](const buffer::BufferIndex& i) { return i.hold_until.has_value(); }));
    auto third = json::parse(timeline().body);
    EXPECT_EQ(third["snapshot"].get<std::uint64_t>(), first["snapshot"].get<std::uint64_t>() + 2);
    EXPECT_EQ(third["segments"].size(), first["segments"].size());
}

TEST_F(TimelineTest, EachAnswerHoldsTheJournalAsItIsThenWhetherEventsCameOrWent) {
    const std::int64_t p = first_pdt();
    // Leaves out the snapshot number, which differs between any two answers, so that the rest can
    // be compared directly.
    auto events_of = [this] {
        auto answer = json::parse(timeline("?hold=0").body);
        return json{{"events", answer["events"]}, {"states", answer["states"]}, {"ticks", answer["ticks"]}};
    };
    journal->append_event(json{{"type", "boss_kc"}, {"ts", p}, {"boss", "Zulrah"}}, state::now_ms());
    const auto first = events_of();
    ASSERT_EQ(first["events"].size(), 1u);
    // A second request with nothing changed must give the same events, which is the case where
    // kept text may be used again.
    EXPECT_EQ(events_of(), first);

    journal->append_event(json{{"type", "tick"}, {"ts", p + 600}, {"tick", 1}}, state::now_ms());
    journal->append_event(json{{"type", "prayers"}, {"ts", p + 700}, {"active", json::array()}}, state::now_ms());
    const auto added = events_of();
    EXPECT_EQ(added["events"], first["events"]);
    EXPECT_EQ(added["ticks"].size(), 1u);
    EXPECT_EQ(added["states"]["prayers"].size(), 1u);

    // Removing is tested apart from appending, because kept text that is merely added to would
    // still show the event. The tick must survive the removal of its neighbour.
    journal->edit(
        [](storage::JournalEntries& e) { e.remove_if([&](std::size_t i) { return e.type(i) == "boss_kc"; }, 0); });
    const auto removed = events_of();
    EXPECT_TRUE(removed["events"].empty());
    EXPECT_EQ(removed["ticks"], added["ticks"]);
}

// The cases run in order on one buffer, so each starts from what the last one left. For example,
// the second case drops the first segment while the added `seg_999999.ts` is still at the end.
TEST_F(TimelineTest, EachAnswerHoldsTheBufferAsItIsThenWhetherSegmentsCameWentOrMoved) {
    struct Case {
        const char* name;
        std::function<void(buffer::BufferIndex&)> change;
        std::function<void(const json& before, const json& after)> check;
    };
    auto segments_of = [](const json& answer) { return answer["segments"]; };
    const std::vector<Case> cases{
        {"a segment added",
         [](buffer::BufferIndex& i) {
             // A copy of the last segment, one minute later and under a new name. No such file is
             // written; the index and the answers work from the entry alone.
             buffer::Segment later = i.segments.back();
             later.file = "seg_999999.ts";
             later.pdt += 60'000;
             i.insert_ordered(later);
         },
         [&](const json& before, const json& after) {
             ASSERT_EQ(segments_of(after).size(), segments_of(before).size() + 1);
             EXPECT_EQ(segments_of(after).back()["file"], "seg_999999.ts");
             EXPECT_GT(after["duration"].get<double>(), before["duration"].get<double>());
         }},
        {"the first segment gone",
         [](buffer::BufferIndex& i) {
             i.replace_segments({i.segments.begin() + 1, i.segments.end()});
         },
         [&](const json& before, const json& after) {
             ASSERT_EQ(segments_of(after).size(), segments_of(before).size() - 1);
             EXPECT_EQ(segments_of(after)[0]["file"], segments_of(before)[1]["file"]);
         }},
        {"a correction stored",
         [this](buffer::BufferIndex& i) {
             const auto& first = i.segments.front();
             // The difference between the shown start and the raw one is the correction in force
             // now. Storing it less 1000 moves the run one second back, whatever that correction
             // was.
             i.save_run_correction(run, i.segment_start_ms(first) - first.pdt - 1'000);
         },
         [&](const json& before, const json& after) {
             EXPECT_EQ(segments_of(after)[0]["pdt"].get<std::int64_t>(),
                       segments_of(before)[0]["pdt"].get<std::int64_t>() - 1'000);
         }},
    };
    for (const auto& c : cases) {
        const auto before = json::parse(timeline("?hold=0").body);
        // The repeated request makes sure an answer for the unchanged buffer was already given
        // twice before the change, so a stale copy would show in `after`.
        EXPECT_EQ(json::parse(timeline("?hold=0").body)["segments"], before["segments"]) << c.name;
        index(c.change);
        const auto after = json::parse(timeline("?hold=0").body);
        c.check(before, after);
        // The snapshot the answer names plays what the answer lists.
        const auto playlist =
            fx.get(fmt::format("/media/snap/{}/playlist.m3u8", after["snapshot"].get<std::uint64_t>()));
        EXPECT_NE(playlist.body.find(segments_of(after).back()["url"].get<std::string>()), std::string::npos) << c.name;
    }
}

TEST_F(TimelineTest, AnswersOfAnUnchangedBufferDifferOnlyInTheirSnapshotsNumber) {
    const std::string first = timeline("?hold=0").body;
    const std::string second = timeline().body;
    const auto first_id = json::parse(first)["snapshot"].get<std::uint64_t>();
    const auto second_id = json::parse(second)["snapshot"].get<std::uint64_t>();
    ASSERT_EQ(second_id, first_id + 1);
    // Takes in the key and both commas, so the replacement can't hit the same digits inside a time
    // or a file name.
    const auto number = [](std::uint64_t id) { return fmt::format(",\"snapshot\":{},", id); };
    std::string renumbered = first;
    renumbered.replace(renumbered.find(number(first_id)), number(first_id).size(), number(second_id));
    // The first request doesn't hold the buffer and the second does, so this also shows that
    // holding leaves no trace in the text.
    EXPECT_EQ(second, renumbered);
    const auto playlist_of = [this](std::uint64_t id) {
        return fx.get(fmt::format("/media/snap/{}/playlist.m3u8", id)).body;
    };
    EXPECT_EQ(playlist_of(first_id), playlist_of(second_id));
    // Two equal error pages would pass the comparison above, so the playlist must also list a
    // segment.
    EXPECT_NE(playlist_of(first_id).find("#EXTINF"), std::string::npos);
}

TEST_F(TimelineTest, WrittenAheadAtStartItHoldsNothingAndTheFirstAnswerShowsTheBufferAsItIsThen) {
    const std::int64_t p = first_pdt();
    journal->append_event(json{{"type", "boss_kc"}, {"ts", p}, {"boss", "Zulrah"}}, state::now_ms());
    // Has the answer's text written before anyone asks. It must take no snapshot number and must
    // not hold the buffer: the first real answer below is still number 1.
    prepare_live_timeline(testing::live_timeline_parts(fx.parts()));
    EXPECT_FALSE(index([](const buffer::BufferIndex& i) { return i.hold_until.has_value(); }));

    // Both the journal and the buffer change after the text was prepared, so an answer that used
    // it as it stands would miss the second event and the new segment.
    journal->append_event(json{{"type", "boss_kc"}, {"ts", p + 1'000}, {"boss", "Vorkath"}}, state::now_ms());
    index([](buffer::BufferIndex& i) {
        buffer::Segment later = i.segments.back();
        later.file = "seg_999999.ts";
        later.pdt += 60'000;
        i.insert_ordered(later);
    });
    const auto first = json::parse(timeline("?hold=0").body);
    EXPECT_EQ(first["snapshot"], 1);
    EXPECT_EQ(first["events"].size(), 2u);
    EXPECT_EQ(first["segments"].back()["file"], "seg_999999.ts");
}

// The whole answer an answer by change stands for, put together as the page does it: the earlier answer's
// segments without the dropped ones, its events, tick rows and state rows from the new window on, and the new.
json put_together(const json& before, const json& change) {
    // Starts as a copy of the change, so fields not rebuilt below, such as `audio`, `duration` and
    // `snapshot`, are taken from it. The three erased keys exist only in an answer by change.
    json out = change;
    out.erase("since");
    out.erase("dropped");
    out.erase("eventsFrom");
    const auto from = change["eventsFrom"].get<std::int64_t>();
    json segments = json::array();
    double t = 0.0;
    // Replay times are counted afresh, because dropping a segment shifts those behind it. If a
    // first segment of 2.0 s goes, the one that stood at 2.0 now stands at 0.
    auto add_segment = [&](json segment) {
        segment["t"] = t;
        t += segment["dur"].get<double>();
        segments.push_back(std::move(segment));
    };
    // `dropped` counts segments from the front of the earlier answer. If it is as large as that
    // list, nothing is carried over.
    for (std::size_t i = change["dropped"].get<std::size_t>(); i < before["segments"].size(); ++i) {
        add_segment(before["segments"][i]);
    }
    for (const auto& segment : change["segments"]) add_segment(segment);
    out["segments"] = segments;
    // Keeps the earlier rows from the start of the new window on, including one exactly at it. The
    // time is read through `ts_of` because events are objects and the other rows are arrays with
    // the time first.
    auto in_window = [from](const json& rows, auto ts_of) {
        json kept = json::array();
        for (const auto& row : rows) {
            if (ts_of(row) >= from) kept.push_back(row);
        }
        return kept;
    };
    auto row_ts = [](const json& row) { return row[0].get<std::int64_t>(); };
    auto event_ts = [](const json& event) { return event["ts"].get<std::int64_t>(); };
    // Events and ticks are simply joined, old before new. There is no sorting here, so this relies
    // on new ones not belonging before the old.
    out["events"] = in_window(before["events"], event_ts);
    for (const auto& event : change["events"]) out["events"].push_back(event);
    out["ticks"] = in_window(before["ticks"], row_ts);
    for (const auto& row : change["ticks"]) out["ticks"].push_back(row);
    // State rows may come late: a row at `p + 100` can be sent after one at `p + 700` was already
    // answered. They are therefore sorted by time after joining, and the stable sort leaves an
    // earlier answer's row first when two times are equal.
    for (auto& [track, rows] : out["states"].items()) {
        json merged = in_window(before["states"][track], row_ts);
        for (const auto& row : change["states"][track]) merged.push_back(row);
        std::stable_sort(merged.begin(), merged.end(),
                         [&](const json& a, const json& b) { return row_ts(a) < row_ts(b); });
        rows = merged;
    }
    return out;
}

// `by_change` tells which form of answer is expected. Growth at the end and loss at the start can
// be told as a change; removing something inside the window or moving the run's times needs the
// whole answer again.
TEST_F(TimelineTest, ANumberedEarlierAnswerIsFollowedByWhatChangedWhileTheBufferOnlyGrewAndLostItsStart) {
    const std::int64_t p = first_pdt();
    struct Case {
        const char* name;
        std::function<void()> change;
        bool by_change;
    };
    auto add_segment = [this] {
        index([](buffer::BufferIndex& i) {
            buffer::Segment later = i.segments.back();
            // The prefix is put before the present last name, so a second call would make a longer
            // name and not a duplicate.
            later.file = "seg_9" + later.file;
            later.pdt += 60'000;
            i.insert_ordered(later);
        });
    };
    const std::vector<Case> cases{
        {"nothing new", [] {}, true},
        {"a segment and events added, one of them late",
         [&] {
             add_segment();
             journal->append_event(json{{"type", "tick"}, {"ts", p + 900}, {"tick", 2}}, state::now_ms());
             journal->append_event(json{{"type", "prayers"}, {"ts", p + 100}, {"active", json::array()}},
                                   state::now_ms());
             journal->append_event(json{{"type", "boss_kc"}, {"ts", p + 60'000}, {"boss", "Vorkath"}}, state::now_ms());
         },
         true},
        {"the first segment and the events before the new window gone",
         [&] {
             index([](buffer::BufferIndex& i) { i.replace_segments({i.segments.begin() + 1, i.segments.end()}); });
             // The segment and the event at `p - 299'500` go together. That event is before the
             // window that opens with the next segment, so its removal doesn't alter what the
             // window holds, and an answer by change is still possible.
             journal->edit([&](storage::JournalEntries& e) {
                 e.remove_if([&](std::size_t i) { return e.ts(i) < p - 299'000; }, 0);
             });
         },
         true},
        {"an event in the window removed",
         [&] {
             // Takes out the ticks at `p + 600` and `p + 900`, which the earlier answer listed. A
             // change has no way to say that a row inside the window is gone.
             journal->edit([](storage::JournalEntries& e) {
                 e.remove_if([&](std::size_t i) { return e.type(i) == "tick"; }, 0);
             });
         },
         false},
        {"a correction stored",
         [this] {
             index([this](buffer::BufferIndex& i) {
                 const auto& first = i.segments.front();
                 i.save_run_correction(run, i.segment_start_ms(first) - first.pdt - 1'000);
             });
         },
         false},
    };
    // Inside the first window, and before the window left once the first segment goes.
    journal->append_event(json{{"type", "boss_kc"}, {"ts", p - 299'500}, {"boss", "Zulrah"}}, state::now_ms());
    journal->append_event(json{{"type", "tick"}, {"ts", p + 600}, {"tick", 1}}, state::now_ms());
    journal->append_event(json{{"type", "prayers"}, {"ts", p + 700}, {"active", json::array()}}, state::now_ms());
    // Journal and buffer carry over from case to case. The order of requests is fixed: the earlier
    // answer, then the one that follows it, then a whole one to compare with. The last has a
    // number one higher, so the number is made equal before the comparison.
    for (const auto& c : cases) {
        const auto before = json::parse(timeline("?hold=0").body);
        c.change();
        const auto id = before["snapshot"].get<std::uint64_t>();
        const auto change = json::parse(timeline(fmt::format("?hold=0&since={}", id)).body);
        const auto whole = json::parse(timeline("?hold=0").body);
        ASSERT_EQ(change.contains("since"), c.by_change) << c.name;
        auto got = c.by_change ? put_together(before, change) : change;
        EXPECT_EQ(got["snapshot"].get<std::uint64_t>() + 1, whole["snapshot"].get<std::uint64_t>()) << c.name;
        got["snapshot"] = whole["snapshot"];
        EXPECT_EQ(got, whole) << c.name;
        // The snapshot of an answer by change plays what it stands for.
        const auto playlist =
            fx.get(fmt::format("/media/snap/{}/playlist.m3u8", change["snapshot"].get<std::uint64_t>()));
        EXPECT_NE(playlist.body.find(whole["segments"].back()["url"].get<std::string>()), std::string::npos) << c.name;
    }
    // A number no answer had, or one that isn't a number, gets the whole answer.
    for (const char* since : {"?since=999", "?since=x"}) {
        const auto answer = json::parse(timeline(since).body);
        EXPECT_FALSE(answer.contains("since")) << since;
        EXPECT_FALSE(answer["segments"].empty()) << since;
    }
}

// The refusal must come before a snapshot is taken: the next request still gets number 1.
TEST_F(TimelineTest, RepeatedHoldIsRefusedWithoutASnapshot) {
    auto reply = timeline("?hold=1&hold=0");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "Failed to deserialize query string: duplicate field `hold`");
    EXPECT_EQ(json::parse(timeline("?hold=0").body)["snapshot"], 1);
}

TEST(TimelineEmpty, EmptyBufferStillTakesAnId) {
    testing::TempDir dir;
    auto state = testing::make_state(dir.path());
    const auto parts = testing::live_timeline_parts(testing::make_parts(dir.path()));
    // Compared as text because parsing would hide the sign of the duration, which is written as
    // `-0.0` for a sum over no segments. The lists for the states are present even when empty.
    EXPECT_EQ(live_timeline_text(std::nullopt, parts),
              "{\"audio\":{},\"duration\":-0.0,\"events\":[],\"kept\":null,\"neighbors\":null,\"segments\":[],"
              "\"snapshot\":1,\"states\":{\"attacks\":[],\"damageTaken\":[],\"equipment\":[],\"inventory\":[],"
              "\"prayers\":[],\"spec\":[]},\"ticks\":[]}");
    // An empty snapshot is registered like a full one, so its number can be looked up.
    EXPECT_TRUE(parts.snapshots->find_snapshot(1));
}

}  // namespace
}  // namespace tickreel::server
