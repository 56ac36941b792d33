// POST /api/clip over a snapshot of FFmpeg-made footage: the clip file and where it really ends, the
// refusals, and the names two clips of one second get.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "parts_builder.h"
#include "platform/diskspace.h"
#include "server/routes_clips.h"
#include "server_fixture.h"
#include "state/core/helpers.h"
#include "support/media.h"
#include "support/scratch_file_system.h"
#include "support/test_log.h"

namespace tickreel::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ClipRoutes : public ::testing::Test {
protected:
    testing::TempDir data;
    std::shared_ptr<state::FfmpegCell> ffmpeg = std::make_shared<state::FfmpegCell>("ffmpeg");
    testing::TestParts parts = testing::make_parts(data.path());
    std::shared_ptr<clips::ClipWriter> writer = [&] {
        auto clip = testing::clip_parts(parts, data.path());
        clip.ffmpeg = ffmpeg;
        return std::make_shared<clips::ClipWriter>(std::move(clip));
    }();
    testing::ServerFixture fx{
        {[this](RouteTable& table) { add_clip_routes(table, testing::clip_route_parts(parts, writer)); }}, parts};

    // Two runs of 3 s with a gap of 7 s between them, the second ending now.
    void SetUp() override {
        const std::int64_t now = state::now_ms();
        for (const auto& [run, end] : {std::pair{"1700000000000", now - 10'000}, std::pair{"1700000000001", now}}) {
            ASSERT_TRUE(testing::make_hls_run(fx.buffer_dir(), run, false, 3)) << "ffmpeg could not make the footage";
            ASSERT_TRUE(testing::end_run_at(fx.buffer_dir(), run, end));
        }
        parts.buffer_index->with([&](buffer::BufferIndex& index) {
            index = buffer::BufferIndex::open(fx.buffer_dir(), SystemClock::instance());
        });
    }

    // A clip runs FFmpeg, which a busy machine may keep waiting.
    testing::RawReply post(const std::string& target, const std::string& body) {
        return testing::raw_request(
            fx.port(),
            testing::request_text(
                "POST", target, fx.port(),
                {fmt::format("Origin: http://127.0.0.1:{}", fx.port()), "Content-Type: application/json"}, body),
            120'000);
    }
    std::uint64_t snapshot() {
        auto reply = fx.get("/api/timeline", {fmt::format("Origin: http://127.0.0.1:{}", fx.port())});
        return json::parse(reply.body)["snapshot"].get<std::uint64_t>();
    }
    testing::RawReply clip(std::uint64_t id, double start, double end, const std::string& label = "") {
        return post("/api/clip",
                    fmt::format(R"({{"snapshot":{},"start":{},"end":{},"label":"{}"}})", id, start, end, label));
    }
    fs::path clips_dir() { return folders::read_folder(fx.state().clips_dir); }
};

TEST_F(ClipRoutes, SavesTheRangeAndEndsAtTheBreakInTheRecording) {
    const auto id = snapshot();
    auto reply = clip(id, 0.5, 2.5, "Zulrah");
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto answer = json::parse(reply.body);
    EXPECT_EQ(answer["end"], 2.5);
    const fs::path path = answer["path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), clips_dir());
    EXPECT_TRUE(path.filename().string().ends_with(" Zulrah.mp4")) << path;
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(clips::part_path(path)));

    auto across = clip(id, 1.0, 5.5);
    ASSERT_EQ(across.status, 200) << across.body;
    EXPECT_NEAR(json::parse(across.body)["end"].get<double>(), 3.0, 0.2) << "the first run ends there";
}

TEST_F(ClipRoutes, Refusals) {
    const auto id = snapshot();
    struct Case {
        std::string body;
        int status;
        std::string answer;
    } cases[] = {
        {fmt::format(R"({{"snapshot":{},"start":2,"end":2}})", id), 400, "Nothing to save in that range"},
        {fmt::format(R"({{"snapshot":{},"start":2,"end":1}})", id), 400, "Nothing to save in that range"},
        {fmt::format(R"({{"snapshot":{},"start":50,"end":60}})", id), 400, "Nothing to save in that range"},
        {R"({"snapshot":999999,"start":0,"end":1})", 410, "This replay is out of date; reload it and try again"},
        {R"({"snapshot":1,"start":0})", 422,
         "Failed to deserialize the JSON body into the target type: missing field `end` at line 1 column 24"},
    };
    for (const auto& c : cases) {
        auto reply = post("/api/clip", c.body);
        EXPECT_EQ(reply.status, c.status) << c.body;
        EXPECT_EQ(reply.body, c.answer) << c.body;
    }
    auto deletion = parts.gate->begin_deletion();
    auto deleting = clip(id, 0.5, 1.5);
    EXPECT_EQ(deleting.status, 409);
    EXPECT_EQ(deleting.body, "Footage is being deleted; try again in a moment");
    deletion.reset();
    EXPECT_EQ(fx.state().saving.load(), 0u);
}

// When several refusals apply at once, the first in the save job's order is answered.
TEST_F(ClipRoutes, TheFirstRefusalThatAppliesIsAnswered) {
    const auto id = snapshot();
    // Every drive is full from here on, and the first run's second segment is gone.
    platform::ScopedDiskSpaceSource full([](const fs::path&) { return platform::DiskSpace{0, 1ull << 40}; });
    const fs::path segment = fx.buffer_dir() / "1700000000000" / "seg_000001.ts";
    fs::remove(segment);
    auto& state = fx.state();
    const struct {
        const char* what;
        bool ffmpeg;
        bool installing;
        std::uint64_t id;
        int status;
        std::string sentence;
    } cases[] = {
        {"no FFmpeg", false, true, 999999, 503, "FFmpeg not found"},
        {"an update installing", true, true, 999999, 409, "An update is being installed; save once it's done"},
        {"an unknown snapshot", true, false, 999999, 410, "This replay is out of date; reload it and try again"},
        {"a deleted segment", true, false, id, 410,
         "Part of this footage was deleted; reload the replay and try again"},
    };
    for (const auto& c : cases) {
        ffmpeg->set_ffmpeg_path(c.ffmpeg ? std::optional<fs::path>("ffmpeg") : std::nullopt);
        parts.gate->set_installing(c.installing);
        const auto reply = clip(c.id, 0.5, 2.5);
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_EQ(reply.body, c.sentence) << c.what;
        EXPECT_EQ(state.saving.load(), 0u) << c.what;
    }
    testing::write_text(segment, "");
    const auto no_room = clip(id, 0.5, 2.5);
    EXPECT_EQ(no_room.status, 507);
    EXPECT_TRUE(no_room.body.starts_with("Not enough space for this clip in ")) << no_room.body;
}

// The range clip puts its file by the clips thread's rule: a clips folder that can't be made is said as such.
TEST_F(ClipRoutes, AClipsFolderThatCantBeMadeIsAFailureSaidAsSuch) {
    const auto id = snapshot();
    fs::remove_all(clips_dir());
    testing::write_file(clips_dir(), "");  // a file where the folder would be
    const auto reply = clip(id, 0.5, 1.5);
    EXPECT_EQ(reply.status, 500);
    EXPECT_TRUE(reply.body.starts_with("Can't create " + clips_dir().string() + ": ")) << reply.body;
    EXPECT_EQ(fx.state().saving.load(), 0u);
}

// The drive had room by its own count and filled up while FFmpeg wrote: the answer says so in a sentence, the
// log has it, and nothing of the clip is left in the folder.
TEST_F(ClipRoutes, AClipsDriveThatFillsUpIsToldAsFullAndLeavesNoFile) {
    const auto id = snapshot();
    testing::ScratchFileSystem drive(clips_dir(), "4k");
    if (!drive.failure().empty()) GTEST_SKIP() << "Can't mount a tmpfs here (" << drive.failure() << ")";
    platform::ScopedDiskSpaceSource roomy([](const fs::path&) {
        return platform::DiskSpace{std::uint64_t{1} << 30, std::uint64_t{1} << 30};
    });
    // The test's footage is small: a file that takes the drive's last page leaves no room for any clip.
    const auto filler = clips_dir() / "filler";
    testing::write_text(filler, std::string(4096, 'x'));
    const auto log_mark = testing::TestLog::instance().mark();
    const auto reply = clip(id, 0.0, 3.0, "Zulrah");
    EXPECT_EQ(reply.status, 507);
    const std::string sentence = "Not enough space for this clip in " + clips_dir().string() + ": that drive is full";
    EXPECT_EQ(reply.body, sentence);
    EXPECT_NE(testing::TestLog::instance().since(log_mark).find(sentence), std::string::npos);
    fs::remove(filler);
    EXPECT_TRUE(fs::is_empty(clips_dir()));
    EXPECT_EQ(fx.state().saving.load(), 0u);
}

TEST_F(ClipRoutes, TwoClipsOfOneSecondGetTheirOwnNames) {
    const auto id = snapshot();
    const fs::path first = json::parse(clip(id, 0.5, 1.5, "Label").body)["path"].get<std::string>();
    const fs::path second = json::parse(clip(id, 0.5, 1.5, "Label").body)["path"].get<std::string>();
    EXPECT_TRUE(first.filename().string().ends_with(" Label.mp4")) << first;
    EXPECT_EQ(second.filename().string(), first.stem().string() + " (2).mp4");

    fs::remove(first);
    testing::write_text(clips::part_path(first), "");
    const fs::path third = json::parse(clip(id, 0.5, 1.5, "Label").body)["path"].get<std::string>();
    EXPECT_EQ(third.filename().string(), first.stem().string() + " (3).mp4")
        << "a leftover .part keeps its name taken, and (2) is taken by a clip";
}

}  // namespace
}  // namespace tickreel::server
