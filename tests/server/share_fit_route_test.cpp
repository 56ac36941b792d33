// GET /api/share/fit over a snapshot of FFmpeg-made footage: its refusals in their order, and the answer.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "server/routes_share.h"
#include "server_fixture.h"
#include "share/limits.h"
#include "support/media.h"

namespace tickreel::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Names the run's folder inside the buffer, where make_hls_run puts the segments.
constexpr const char* kRun = "1700000000000";

// Gives the share routes three seconds of real footage to measure, with the index, the snapshots
// and the FFmpeg path shared between test and server.
class ShareFitRoute : public ::testing::Test {
protected:
    testing::TempDir data;
    std::shared_ptr<share::ShareParts> sharing = std::make_shared<share::ShareParts>();
    // Members are initialized in the order they are declared: data and sharing have to come before
    // this lambda, and parts before fx, which takes a copy of it.
    testing::TestParts parts = [&] {
        auto p = testing::make_parts(data.path());
        sharing->state = p.state;
        p.share = sharing;
        return p;
    }();
    testing::ServerFixture fx{{[this](RouteTable& table) {
                                  add_share_routes(table, {sharing, parts.jobs, parts.snapshots, parts.ffmpeg});
                              }},
                              parts};

    // One run of 3 s in 1 s segments, ending now.
    void SetUp() override {
        // The routes got the sharing pointer when fx was built, so a share state put into the same
        // object now reaches them too. It waits until here because it needs the data folder of fx.
        sharing->share = std::make_shared<share::ShareState>(fx.state().data_dir, SystemClock::instance());
        ASSERT_TRUE(testing::make_hls_run(fx.buffer_dir(), kRun, false, 3)) << "ffmpeg could not make the footage";
        ASSERT_TRUE(testing::end_run_at(fx.buffer_dir(), kRun, state::now_ms()));
        // The index is read from disk after the footage has been made. Assigning inside the cell
        // keeps the object that the server already holds.
        parts.buffer_index->with([&](buffer::BufferIndex& index) {
            index = buffer::BufferIndex::open(fx.buffer_dir(), SystemClock::instance());
        });
        parts.ffmpeg->set_ffmpeg_path("/usr/bin/ffmpeg");
    }

    std::string origin() const { return fmt::format("Origin: http://127.0.0.1:{}", fx.port()); }
    // Asking for the timeline takes a snapshot and gives its number, which the fit route then
    // looks up.
    std::uint64_t snapshot() {
        return json::parse(fx.get("/api/timeline", {origin()}).body)["snapshot"].get<std::uint64_t>();
    }
    // The fit probes with FFmpeg, slow on a busy machine.
    testing::RawReply fit(const std::string& query) {
        return testing::raw_request(
            fx.port(), testing::request_text("GET", "/api/share/fit?" + query, fx.port(), {origin()}), 60'000);
    }
    fs::path first_segment() const { return fx.buffer_dir() / kRun / "seg_000000.ts"; }
};

TEST_F(ShareFitRoute, RefusesInOrderWithItsSentences) {
    // The snapshot is taken while the footage is whole, so the refusals further down come from
    // looking at the files and not from an empty timeline.
    const auto id = snapshot();
    constexpr const char* kNothing = "Nothing to share in that range";
    constexpr const char* kOutOfDate = "This replay is out of date; reload it and try again";
    // No snapshot has the number 999999. A 400 with it shows that the range was judged first, a
    // 410 that the lookup was reached. In the last case the snapshot exists, but 50 to 60 s lies
    // beyond its three seconds.
    const struct {
        std::string query;
        int status;
        std::string sentence;
    } cases[] = {
        // The range is checked before the snapshot is looked up.
        {"snapshot=999999&start=1.000&end=1.000", 400, kNothing},
        {"snapshot=999999&start=2.000&end=1.000", 400, kNothing},
        {"snapshot=999999&start=NaN&end=1.000", 400, kNothing},
        {"snapshot=999999&start=0.000&end=1.000", 410, kOutOfDate},
        {fmt::format("snapshot={}&start=50.000&end=60.000", id), 400, kNothing},
    };
    for (const auto& c : cases) {
        const auto reply = fit(c.query);
        EXPECT_EQ(reply.status, c.status) << c.query;
        EXPECT_EQ(reply.body, c.sentence) << c.query;
    }
    // With no end in the query there is no range to judge, so the answer comes from reading the
    // query.
    const auto missing = fit(fmt::format("snapshot={}&start=1.000", id));
    EXPECT_EQ(missing.status, 400);
    EXPECT_TRUE(missing.body.starts_with("Failed to deserialize query string: ")) << missing.body;

    // FFmpeg is asked for before the first segment is looked at.
    fs::remove(first_segment());
    // Two things are wrong at once here, so the 503 shows which is checked first. Putting FFmpeg
    // back uncovers the missing segment (410), and a file of plain text in its place gets past
    // that to the probe (422).
    parts.ffmpeg->set_ffmpeg_path(std::nullopt);
    const auto range = fmt::format("snapshot={}&start=0.500&end=2.500", id);
    const auto no_ffmpeg = fit(range);
    EXPECT_EQ(no_ffmpeg.status, 503);
    EXPECT_EQ(no_ffmpeg.body, "FFmpeg not found");
    parts.ffmpeg->set_ffmpeg_path("/usr/bin/ffmpeg");
    const auto deleted = fit(range);
    EXPECT_EQ(deleted.status, 410);
    EXPECT_EQ(deleted.body, "Part of this footage was deleted; reload the replay and try again");
    testing::write_text(first_segment(), "not footage");
    const auto unreadable = fit(range);
    EXPECT_EQ(unreadable.status, 422);
    EXPECT_EQ(unreadable.body, "FFmpeg can't read this footage");
}

TEST_F(ShareFitRoute, AnswersTheSourceTheRangesLengthAndTheFit) {
    const auto id = snapshot();
    const auto reply = fit(fmt::format("snapshot={}&start=0.000&end=2.000", id));
    ASSERT_EQ(reply.status, 200) << reply.body;
    // ordered_json keeps the keys as they were sent; plain json would sort them and hide a change
    // of order.
    const auto answer = nlohmann::ordered_json::parse(reply.body);
    std::vector<std::string> keys;
    for (const auto& [key, _] : answer.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"width", "height", "secs", "fit", "maxSecs"}));
    // Checked in the raw text, because a parsed 2.0 and 2 compare equal.
    EXPECT_NE(reply.body.find(R"("secs":2.0,)"), std::string::npos) << reply.body;
    EXPECT_GT(answer["width"].get<int>(), 0);

    // A range running past the end is cut at the footage's end.
    const auto past = json::parse(fit(fmt::format("snapshot={}&start=1.000&end=60.000", id)).body);
    // From 1 s to the end of the 3 s run leaves 2 s. The margin is for real segments, which aren't
    // cut at exactly one second.
    EXPECT_NEAR(past["secs"].get<double>(), 2.0, 0.2) << past;
}

}  // namespace
}  // namespace tickreel::server
