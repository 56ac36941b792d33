#include <fmt/format.h>
#include <gtest/gtest.h>

#include "buffer/buffer.h"
#include "json/writer.h"
#include "server/timeline.h"
#include "server_fixture.h"
#include "state/event_journal.h"

namespace tickreel::server {
namespace {

using nlohmann::json;
namespace jw = tickreel::json;

class TimelineTest : public ::testing::Test {
protected:
    std::shared_ptr<state::EventJournal> journal = std::make_shared<state::EventJournal>();
    testing::ServerFixture fx{{[this](RouteTable& table) { add_timeline_route(table, journal); }}};
    const std::string run = "1700000000000";

    void SetUp() override {
        ASSERT_TRUE(testing::make_hls_run(fx.buffer_dir(), run, false)) << "ffmpeg could not make the test footage";
        fx.state().buffer_index = std::make_shared<buffer::IndexCell>();
        std::lock_guard lock(fx.state().buffer_index->mutex);
        fx.state().buffer_index->index = buffer::BufferIndex::open(fx.buffer_dir());
        fx.state().buffer_index->index.ingest_playlist(run, false);
        ASSERT_FALSE(fx.state().buffer_index->index.segments.empty());
    }

    std::string origin() const { return fmt::format("Origin: http://127.0.0.1:{}", fx.port()); }
    testing::RawReply timeline(const std::string& query = "") {
        return fx.get("/api/timeline" + query, {origin()});
    }
    std::int64_t first_pdt() {
        std::lock_guard lock(fx.state().buffer_index->mutex);
        auto& index = fx.state().buffer_index->index;
        return index.segment_start_ms(index.segments.front());
    }
};

TEST_F(TimelineTest, AnswersTheShapeWithSegmentsEventsAndAudio) {
    const std::int64_t p = first_pdt();
    journal->append_event(json{{"type", "boss_kc"}, {"ts", p - 300001}});
    journal->append_event(json{{"type", "boss_kc"}, {"ts", p - 300000}, {"boss", "Zulrah"}});
    journal->append_event(json{{"type", "tick"}, {"ts", p + 600}, {"tick", 1}});
    journal->append_event(json{{"type", "prayers"}, {"ts", p + 700}, {"active", json::array()}});
    journal->append_event(json{{"type", "loot"}}, 0);
    {
        std::lock_guard lock(fx.state().audio_streams_lock);
        fx.state().audio_streams[run] = {};
        fx.state().audio_streams["999"] = {"game"};
    }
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
    EXPECT_EQ(answer["ticks"].dump(), fmt::format("[[{},1,null,null,null,null]]", p + 600));
    EXPECT_EQ(answer["states"]["prayers"].size(), 1u);

    const auto& segments = answer["segments"];
    ASSERT_GE(segments.size(), 3u);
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

TEST_F(TimelineTest, EachCallTakesANewSnapshotAndHoldZeroDoesNotHold) {
    auto first = json::parse(timeline("?hold=0").body);
    {
        std::lock_guard lock(fx.state().buffer_index->mutex);
        EXPECT_FALSE(fx.state().buffer_index->index.hold_until.has_value());
    }
    auto second = json::parse(timeline("?hold=00").body);
    EXPECT_EQ(second["snapshot"].get<std::uint64_t>(), first["snapshot"].get<std::uint64_t>() + 1);
    {
        std::lock_guard lock(fx.state().buffer_index->mutex);
        EXPECT_TRUE(fx.state().buffer_index->index.hold_until.has_value());
    }
    auto third = json::parse(timeline().body);
    EXPECT_EQ(third["snapshot"].get<std::uint64_t>(), first["snapshot"].get<std::uint64_t>() + 2);
    EXPECT_EQ(third["segments"].size(), first["segments"].size());
}

TEST_F(TimelineTest, RepeatedHoldIsRefusedWithoutASnapshot) {
    auto before = fx.state().next_snapshot_id.load();
    auto reply = timeline("?hold=1&hold=0");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "Failed to deserialize query string: duplicate field `hold`");
    EXPECT_EQ(fx.state().next_snapshot_id.load(), before);
}

TEST(TimelineEmpty, EmptyBufferStillTakesAnId) {
    testing::TempDir dir;
    auto state = testing::make_state(dir.path());
    const state::EventJournal journal;
    EXPECT_EQ(live_timeline_text(std::nullopt, *state, journal),
              "{\"audio\":{},\"duration\":-0.0,\"events\":[],\"kept\":null,\"neighbors\":null,\"segments\":[],"
              "\"snapshot\":1,\"states\":{\"attacks\":[],\"damageTaken\":[],\"equipment\":[],\"inventory\":[],"
              "\"prayers\":[],\"spec\":[]},\"ticks\":[]}");
    EXPECT_EQ(state->recent_snapshots.size(), 1u);
}

}  // namespace
}  // namespace tickreel::server
