// A range clip and an export of a saved replay, with real FFmpeg: a friend's replay names its sound streams
// after its meta.json "audio" and the files after when it was made; the player's own saved replay keeps
// its run's titles and the footage's time.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/time.h"
#include "export/job.h"
#include "parts_builder.h"
#include "kept/kept_folders.h"
#include "kept/kept_library.h"
#include "server/routes_clips.h"
#include "server/routes_export.h"
#include "server/snapshot_registry.h"
#include "server/status.h"
#include "server_fixture.h"
#include "state/core/helpers.h"
#include "support/media.h"

namespace tickreel::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Both the run's name and its folder under the footage, and also the key its sound streams are
// recorded under. The kept entry has an ID of its own, so the two can't be mistaken for each
// other.
constexpr const char* kRun = "1700000000000";
constexpr std::int64_t kFootageEndMs = 1'700'000'004'000;
// This falls in September 2020 and the footage's end in November 2023, so the file names differ in
// any time zone.
constexpr std::int64_t kCreatedMs = 1'600'000'000'000;  // years before the footage, so the two names differ
constexpr const char* kEntryId = "1700000009000";

// The clip, export and status routes share one set of parts, so a snapshot or a stream record the
// test adds directly is what the requests then see.
class SavedReplaySound : public ::testing::Test {
protected:
    testing::TempDir data;
    testing::TempDir footage;
    testing::TestParts parts = [&] {
        auto p = testing::make_parts(data.path());
        p.ffmpeg->set_ffmpeg_path(fs::path("ffmpeg"));
        return p;
    }();
    std::shared_ptr<clips::ClipWriter> writer =
        std::make_shared<clips::ClipWriter>(testing::clip_parts(parts, data.path()));
    testing::ServerFixture fx{{[this](RouteTable& table) {
                                  add_clip_routes(table, testing::clip_route_parts(parts, writer));
                                  add_export_routes(table, testing::export_route_parts(parts));
                                  add_status_route(table, testing::status_parts(parts));
                              }},
                              parts};

    // A saved replay of a 4 s run with one sound stream, in the kept folder as a save leaves it, and a
    // snapshot of its footage as its timeline registers one.
    std::uint64_t saved_replay(bool from_a_friend) {
        EXPECT_TRUE(testing::make_hls_run(footage.path(), kRun, false, 4, 1)) << "ffmpeg could not make the footage";
        EXPECT_TRUE(testing::end_run_at(footage.path(), kRun, kFootageEndMs));
        auto index = buffer::BufferIndex::open(footage.path(), SystemClock::instance());
        const fs::path kept = folders::read_folder(fx.state().kept_dir);
        const fs::path folder = kept / kEntryId;
        fs::create_directories(folder);
        kept::Meta meta;
        meta.summary.id = kEntryId;
        meta.summary.title = "Zulrah";
        meta.summary.created_ms = kCreatedMs;
        meta.summary.kind = from_a_friend ? kept::KeptKind::imported : kept::KeptKind::manual;
        meta.summary.imported = from_a_friend;
        // Both kinds of replay carry the same audio list, so a difference in the titles can only
        // come from whether the replay was imported.
        meta.audio = std::vector<std::string>{"game"};
        for (const auto& s : index.segments) {
            buffer::Segment stored = s;
            // The run's name goes in front of the file's, as segments of several runs could share
            // one folder: a file x of run 1700000000000 is stored as 1700000000000_x. The metadata
            // must hold this new name, since the entry's files are looked up by it.
            stored.file = s.run + "_" + s.file;
            // A hard link needs both temp folders on one file system, and fails if the name is
            // already taken.
            fs::create_hard_link(buffer::segment_path(footage.path(), s), folder / stored.file);
            meta.segments.push_back(stored);
        }
        EXPECT_TRUE(kept::write_meta_file(folder, meta));
        // The library is loaded from disk after the metadata is written, so it holds the entry in
        // the form a restart would read it.
        parts.kept_library->replace(kept::load_library(kept));
        // The snapshot is built over the files in the kept folder, not the footage's own, so the
        // routes work from the saved replay.
        auto snapshot = buffer::Snapshot::build(parts.snapshots->next_id(),
                                                kept::entry_segments(kEntryId, folder, meta.segments));
        // Taken before the snapshot is moved into the registry; the requests name the snapshot by
        // this number.
        const auto id = snapshot.id;
        parts.snapshots->register_snapshot(std::move(snapshot));
        return id;
    }

    std::string origin() const { return fmt::format("Origin: http://127.0.0.1:{}", fx.port()); }
    testing::RawReply post(const std::string& target, const std::string& body) {
        return testing::raw_request(
            fx.port(),
            testing::request_text("POST", target, fx.port(), {origin(), "Content-Type: application/json"}, body),
            120'000);
    }
    // Returns an empty path on failure, which the test checks before it probes the file. The
    // doubled braces in the body are how fmt writes a single one.
    fs::path clip(std::uint64_t snapshot) {
        auto reply = post("/api/clip", fmt::format(R"({{"snapshot":{},"start":0.5,"end":2.5}})", snapshot));
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.status == 200 ? fs::path(json::parse(reply.body)["path"].get<std::string>()) : fs::path();
    }
    fs::path exported(std::uint64_t snapshot) {
        auto reply =
            post("/api/export", fmt::format(R"({{"snapshot":{},"start":0.5,"end":2.5,"format":"mp4"}})", snapshot));
        // The 202 only says that the export has started; its result is read from the status until
        // it is no longer running.
        EXPECT_EQ(reply.status, 202) << reply.body;
        for (;;) {
            auto job = json::parse(fx.get("/api/status", {origin()}).body)["export"];
            if (!job.is_null() && job["state"] == "running") {
                std::this_thread::sleep_for(50ms);
                continue;
            }
            EXPECT_FALSE(job.is_null());
            // An export that is missing from the status or ended in any other state fails the test
            // here, with the job's own JSON as the message.
            if (job.is_null() || job["state"] != "done") {
                ADD_FAILURE() << job.dump();
                return {};
            }
            return job["path"].get<std::string>();
        }
    }
};

TEST_F(SavedReplaySound, TitlesAndNameComeFromAFriendsReplayButFromTheRunForTheOwn) {
    // The start of the name a file gets when it is named after when the replay was made, in local
    // time as the names are.
    const std::string made = "Tickreel " + time::local_file_time(kCreatedMs).value();
    struct Case {
        bool from_a_friend;
        std::string titles;  // the sound stream's handler name
        bool named_by_making;
    };
    for (const auto& c : {Case{true, "Game", true}, Case{false, "Discord", false}}) {
        SCOPED_TRACE(c.from_a_friend ? "a friend's replay" : "an own saved replay");
        // The run's record says discord while the replay's metadata says game, so the title shows
        // which one was used: Game for the friend's replay, Discord for the player's own.
        parts.audio_streams->record(kRun, {"discord"}, std::nullopt);
        const auto snapshot = saved_replay(c.from_a_friend);
        for (const fs::path& file : {clip(snapshot), exported(snapshot)}) {
            ASSERT_FALSE(file.empty());
            // One line per stream, video first. Only the sound stream's title changes between the
            // cases, and a second sound stream would add a line and fail the comparison.
            EXPECT_EQ(testing::probe_entries(file, "stream_tags=handler_name"), "VideoHandler\n" + c.titles + "\n")
                << file;
            EXPECT_EQ(file.filename().string().starts_with(made), c.named_by_making) << file;
            // Holds for both cases: a name that doesn't start with the making time must still be a
            // dated one, not something else altogether.
            EXPECT_TRUE(file.filename().string().starts_with("Tickreel 20")) << file;
        }
        // Both cases use the same run and entry IDs, so the folders must go before the second
        // round; the hard links would otherwise meet names already taken.
        fs::remove_all(folders::read_folder(fx.state().kept_dir) / kEntryId);
        fs::remove_all(footage.path() / kRun);
    }
}

}  // namespace
}  // namespace tickreel::server
