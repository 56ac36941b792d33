#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include <fmt/format.h>

#include "json/reader.h"
#include "server/routes_ticks.h"
#include "server/snapshot_registry.h"
#include "server_fixture.h"

namespace tickreel::server {
namespace {

using testing::ServerFixture;

class TickEdgesRoute : public ::testing::Test {
protected:
    TickEdgesRoute()
        : parts_(testing::make_parts(scratch_.path())),
          server_({[this](RouteTable& table) { add_tick_edges_route(table, parts_); }}, parts_) {}

    // 150 segments of 2 s whose files hold no footage, so any pass over them fails.
    std::uint64_t register_unreadable_footage() {
        std::vector<buffer::SnapshotSegment> segments;
        std::filesystem::create_directories(server_.buffer_dir() / "100");
        const auto place = buffer::buffer_place(server_.buffer_dir());
        for (int i = 0; i < 150; ++i) {
            buffer::SnapshotSegment s;
            s.run = "100";
            s.file = "seg_" + std::to_string(i) + ".ts";
            s.pdt = 1'000'000 + i * 2000;
            s.dur = 2.0;
            s.place = place;
            std::ofstream(s.path()) << "not footage";
            segments.push_back(s);
        }
        const auto id = parts_.snapshots->next_id();
        parts_.snapshots->register_snapshot(buffer::Snapshot::build(id, std::move(segments)));
        return id;
    }

    testing::RawReply get(const std::string& query) {
        return server_.get("/api/tick-edges?" + query, {fmt::format("Origin: http://127.0.0.1:{}", server_.port())});
    }

    testing::TempDir scratch_;
    Subsystems parts_;
    ServerFixture server_;
};

TEST_F(TickEdgesRoute, RefusesWhatItCannotAnswer) {
    parts_.ffmpeg->set_ffmpeg_path("/bin/false");
    const auto id = std::to_string(register_unreadable_footage());
    struct Case {
        std::string query;
        bool deleting, moving, no_ffmpeg;
        int status;
        std::string body;
    };
    const std::vector<Case> cases{
        {"snapshot=" + id + "&from=10&to=9", false, false, false, 400, "Bad range"},
        {"snapshot=" + id + "&from=nan&to=9", false, false, false, 400, "Bad range"},
        {"snapshot=999&from=1&to=2", false, false, false, 400, "This replay is out of date; reload it and try again"},
        {"snapshot=" + id + "&from=1&to=2", false, false, true, 400, "FFmpeg not found"},
        {"snapshot=" + id + "&from=1&to=2", true, false, false, 409, "Footage is being deleted; try again in a moment"},
        {"snapshot=" + id + "&from=1&to=2", false, true, false, 409,
         "The recordings are being moved; try again once that's done"},
        {"snapshot=" + id + "&from=1", false, false, false, 400,
         "Failed to deserialize query string: missing field `to`"},
        {"snapshot=" + id + "&from=1&to=2&to=3", false, false, false, 400,
         "Failed to deserialize query string: duplicate field `to`"},
        {"snapshot=x&from=1&to=2", false, false, false, 400,
         "Failed to deserialize query string: invalid digit found in string"},
    };
    for (const auto& c : cases) {
        auto deletion = c.deleting ? parts_.gate->begin_deletion() : std::nullopt;
        auto move = c.moving ? server_.state().moves.begin("/from", "/to", 1) : std::nullopt;
        parts_.ffmpeg->set_ffmpeg_path(c.no_ffmpeg ? std::nullopt : std::optional<std::filesystem::path>("/bin/false"));
        const auto reply = get(c.query);
        EXPECT_EQ(reply.status, c.status) << c.query;
        EXPECT_EQ(reply.body, c.body) << c.query;
        if (move) server_.state().moves.finish(*move, std::nullopt);
    }
}

TEST_F(TickEdgesRoute, AnswersAtMostTwentySecondsAndNoEdgesWhereNothingWasMeasured) {
    parts_.ffmpeg->set_ffmpeg_path("/bin/false");
    const auto id = register_unreadable_footage();
    const auto reply = get("snapshot=" + std::to_string(id) + "&from=100&to=200");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(
        reply.body,
        R"({"calibrated":false,"edges":[],"region":null,"spans":[{"calibrated":false,"from":100.0,"to":120.0}]})");
    const auto empty = get("snapshot=" + std::to_string(id) + "&from=400&to=400");
    EXPECT_EQ(empty.body, R"({"calibrated":false,"edges":[],"region":null,"spans":[]})");
}

}  // namespace
}  // namespace tickreel::server
