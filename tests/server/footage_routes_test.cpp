// POST /api/buffer/delete through the real server, over real footage in a temporary buffer.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "buffer/buffer.h"
#include "parts_builder.h"
#include "kept/kept_jobs.h"
#include "server/routes_footage.h"
#include "server/routes_kept.h"
#include "server_fixture.h"
#include "state/storage/event_journal.h"
#include "support/scratch_file_system.h"

namespace tickreel::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks that deleting a stretch of footage removes everything that belongs to it and nothing
// else. Requests go through the server, and the tests then look at the segment index, the files on
// disk, the event journal and the waiting saves, which they share with the routes. Whole segments
// are deleted, so more can go than was asked for, and the answer reports what went, what is left
// and what couldn't be removed. The last test holds the gate, the save counter, the export slot
// and a read permit in turn to see a deletion refused.
constexpr std::string_view kBadBody =
    "Expected { \"snapshot\": <id>, \"from\": <seconds> | null, \"to\": <seconds> | null }";

// As the members are built in the order declared, the journal comes before parts, and parts before
// the route parts and the server made from it. The keep routes are added as well, because a
// deletion in progress must also refuse a new save.
class FootageRoutes : public ::testing::Test {
protected:
    testing::TempDir data;
    std::shared_ptr<storage::EventJournal> journal = std::make_shared<storage::EventJournal>();
    testing::TestParts parts = [&] {
        auto p = testing::make_parts(data.path());
        p.journal = journal;
        return p;
    }();
    // Kept as a member, not built inside the route lambda, so that a test can also pass it
    // straight to delete_footage_job.
    FootageRouteParts footage = testing::footage_route_parts(parts);
    testing::ServerFixture fx{{[this](RouteTable& table) { add_footage_routes(table, footage); },
                               [this](RouteTable& table) { add_kept_routes(table, testing::kept_route_parts(parts)); }},
                              parts};
    // The names are 100 s apart, but the footage of both runs is made moments apart, so their
    // segments overlap in time. No test may assume that all of one run comes before the other.
    const std::string older = "1700000000000";
    const std::string newer = "1700000100000";

    void SetUp() override {
        testing::process_log();
        for (const auto& run : {older, newer})
            ASSERT_TRUE(testing::make_hls_run(fx.buffer_dir(), run, false)) << "ffmpeg could not make the footage";
        reopen_index();
    }

    // Replaces the index with one read from disk. Whatever the old one held only in memory, such
    // as learnt offsets or the current run, is lost, so a test can also use this to play a
    // restart.
    void reopen_index() {
        parts.buffer_index->with([&](buffer::BufferIndex& index) {
            index = buffer::BufferIndex::open(fx.buffer_dir(), SystemClock::instance());
            index.ingest_playlist(older, false);
            index.ingest_playlist(newer, false);
        });
    }

    // Returns copies, so a list taken before a deletion still describes the segments that are gone
    // afterwards.
    std::vector<buffer::Segment> segments() {
        return parts.buffer_index->with([](const buffer::BufferIndex& i) {
            return std::vector<buffer::Segment>(i.segments.begin(), i.segments.end());
        });
    }
    // The start as the index works it out, with any correction for the run applied, which can
    // differ from the segment's own pdt.
    std::int64_t start_of(const buffer::Segment& s) {
        return parts.buffer_index->with([&](const buffer::BufferIndex& i) { return i.segment_start_ms(s); });
    }

    std::string origin() const { return fmt::format("Origin: http://127.0.0.1:{}", fx.port()); }
    testing::RawReply post(const std::string& target, const std::string& body,
                           const std::string& type = "application/json") {
        return testing::raw_request(
            fx.port(), testing::request_text("POST", target, fx.port(), {origin(), "Content-Type: " + type}, body));
    }
    std::uint64_t snapshot() {
        return json::parse(fx.get("/api/timeline", {origin()}).body)["snapshot"].get<std::uint64_t>();
    }
    // Takes a new snapshot for each call, so the request is never refused as out of date. The ends
    // are passed as text so that "null", meaning an open end, can be put into the JSON as it is.
    testing::RawReply delete_range(const std::string& from, const std::string& to) {
        return post("/api/buffer/delete", fmt::format(R"({{"snapshot":{},"from":{},"to":{}}})", snapshot(), from, to));
    }
};

TEST_F(FootageRoutes, RequestsThatNameNothingAreRefused) {
    const auto id = snapshot();
    // A number at either end needs a snapshot to measure from, so the body with 10 and 20 and no
    // snapshot fails on shape. With both ends null no snapshot is needed, so that body is refused
    // only for its text/plain type. An empty range and one past the footage share an answer, and
    // an unknown snapshot gives 410.
    struct Case {
        std::string body;
        int status;
        std::string answer;
        std::string type = "application/json";
    } cases[] = {
        {"not json", 400, std::string(kBadBody)},
        {fmt::format(R"({{"snapshot":{},"from":1}})", id), 400, std::string(kBadBody)},
        {R"({"from":10,"to":20})", 400, std::string(kBadBody)},
        {R"({"from":null,"to":null,"extra":1})", 400, std::string(kBadBody)},
        {R"({"from":null,"to":null})", 400, std::string(kBadBody), "text/plain"},
        {fmt::format(R"({{"snapshot":{},"from":"1","to":2}})", id), 400, std::string(kBadBody)},
        {fmt::format(R"({{"snapshot":{},"from":20,"to":20}})", id), 400, "Nothing to delete in that range"},
        {fmt::format(R"({{"snapshot":{},"from":500,"to":600}})", id), 400, "Nothing to delete in that range"},
        {R"({"snapshot":999999,"from":1,"to":2})", 410, "This replay is out of date; reload it and try again"},
    };
    for (const auto& c : cases) {
        auto reply = post("/api/buffer/delete", c.body, c.type);
        EXPECT_EQ(reply.status, c.status) << c.body;
        EXPECT_EQ(reply.body, c.answer) << c.body;
    }
    // No refused request may have removed anything: both runs' segments are still listed.
    EXPECT_EQ(segments().size(), 8u);
}

TEST_F(FootageRoutes, AStretchGoesWithItsThumbnailsEventsAndWaitingSave) {
    const auto before = segments();
    ASSERT_EQ(before.size(), 8u);
    const fs::path first = buffer::segment_path(fx.buffer_dir(), before[0]);
    // replace_extension changes the path it is called on, so it works on a copy and first goes on
    // naming the segment.
    testing::write_text(fs::path(first).replace_extension("jpg"), "thumbnail");
    const std::int64_t t0 = start_of(before[0]);
    // Three events of one type within the first segment. The older two should go with the footage,
    // while the newest is kept because it still tells the state after the gap.
    for (int i = 0; i < 3; ++i)
        journal->append_event(json{{"type", "prayers"}, {"ts", t0 + 100 + i}, {"n", i}}, state::now_ms());
    journal->append_event(json{{"type", "bookmark"}, {"ts", t0 + 500}}, state::now_ms());
    journal->append_event(json{{"type", "bookmark"}, {"ts", t0 + 3500}}, state::now_ms());
    // The first waiting save covers only the first second, all of it deleted. The second runs on
    // to 4 s, past the deleted stretch, so it must stay although its beginning goes.
    parts.pending_keeps->change([&](std::vector<kept::KeepJob>& jobs) {
        jobs.push_back(kept::KeepJob::make(kept::KeptKind::boss, "Zulrah", "", std::nullopt, t0, t0 + 1000, t0 + 900));
        jobs.push_back(
            kept::KeepJob::make(kept::KeptKind::boss, "Vorkath", "", std::nullopt, t0, t0 + 4000, t0 + 3500));
        return true;
    });

    // The range is 1 s long but touches two segments, from the middle of the first to the middle
    // of the second. Both go whole, which makes 2 s deleted and 6 of 8 left.
    auto reply = delete_range("0.5", "1.5");
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto answer = json::parse(reply.body);
    EXPECT_EQ(answer["deletedSecs"], 2.0);
    EXPECT_EQ(answer["deletedBytes"], before[0].bytes + before[1].bytes);
    EXPECT_EQ(answer["remainingSecs"], 6.0);
    // These two fields appear only when something had to stay, so they must be missing after a
    // complete deletion.
    EXPECT_FALSE(answer.contains("keptLast"));
    EXPECT_FALSE(answer.contains("notDeletedSecs"));

    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(fs::path(first).replace_extension("jpg")));
    EXPECT_EQ(segments().size(), 6u);
    // The two runs' segments interleave in time, so each segment is looked for in its own run's index.
    const auto index_of = [&](const auto& segment) {
        return testing::read_text(fx.buffer_dir() / segment.run / "index.jsonl");
    };
    // The run's index file on disk has to lose the entry too, or the segment would be listed again
    // when the index is next opened.
    EXPECT_EQ(index_of(before[0]).find(before[0].file), std::string::npos);
    EXPECT_NE(index_of(before[2]).find(before[2].file), std::string::npos);

    auto kept_events = journal->events();
    // Of five events three go: the first two prayers events and the bookmark at 500 ms. That is
    // the 3 in the log line checked below.
    ASSERT_EQ(kept_events.size(), 2u);
    EXPECT_EQ(kept_events[0]["n"], 2);  // the newest prayers event stays in the gap
    EXPECT_EQ(kept_events[1]["ts"], t0 + 3500);
    auto waiting = parts.pending_keeps->copy();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].title, "Vorkath");
    EXPECT_FALSE(testing::log_lines_containing("Not saving \"Zulrah\": its footage was deleted").empty());
    const auto logged = testing::log_lines_containing("timeline events from the buffer");
    // The newest matching line is the one for this deletion. The size in MB depends on the
    // encoder, so only the text on either side of it is compared.
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.back().find("Deleted 2 s of footage ("), std::string::npos) << logged.back();
    EXPECT_TRUE(logged.back().ends_with(" MB) and 3 timeline events from the buffer")) << logged.back();
}

TEST_F(FootageRoutes, DeletingTheSegmentsACorrectionWasLearntFromKeepsTheOthersTimes) {
    // Learnt while recording: the segments' arrival against their ends.
    parts.buffer_index->with([&](buffer::BufferIndex& index) { index.learnt_offsets[older] = 1000; });
    // The two runs were made moments apart, so their segments interleave in time in either order.
    std::map<std::string, std::int64_t> starts;
    for (const auto& s : segments()) {
        if (s.run != older) continue;
        // Start times are stored by file name, to be compared after the reload. The learnt 1000 ms
        // moves each start by 950 ms from its pdt; checking this first shows that the correction
        // is in force before anything is deleted.
        starts[s.file] = start_of(s);
        ASSERT_EQ(starts[s.file], s.pdt + 950);
    }
    // Nothing has been stored for the run yet, so a correction that survives the reload can only
    // have been written by the deletion.
    ASSERT_FALSE(fs::exists(fx.buffer_dir() / older / "sync.json"));
    ASSERT_EQ(delete_range("0", "2").status, 200);
    reopen_index();  // as after a restart: nothing is learnt yet, only what was stored
    std::size_t left = 0;
    for (const auto& s : segments()) {
        if (s.run != older) continue;
        ++left;
        EXPECT_EQ(start_of(s), starts.at(s.file)) << s.file;
    }
    // Some of the run's segments must remain and some must be gone; otherwise the loop above would
    // have compared nothing, or the deletion would not have touched this run.
    EXPECT_GT(left, 0u);
    EXPECT_LT(left, starts.size());
}

TEST_F(FootageRoutes, BothEndsOpenEmptiesTheBufferAndLeavesSavedReplaysAlone) {
    // A saved replay lies outside the buffer folder and must outlive even a complete deletion.
    testing::write_file(fx.dir() / "recordings/kept/k1/meta.json", "{}");
    auto reply = post("/api/buffer/delete", R"({"snapshot":null,"from":null,"to":null})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(json::parse(reply.body)["deletedSecs"], 8.0);
    EXPECT_EQ(json::parse(reply.body)["remainingSecs"], 0.0);
    EXPECT_TRUE(segments().empty());
    // The run folders go as well, not just the segments in them.
    EXPECT_FALSE(fs::exists(fx.buffer_dir() / older));
    EXPECT_FALSE(fs::exists(fx.buffer_dir() / newer));
    EXPECT_TRUE(fs::exists(fx.dir() / "recordings/kept/k1/meta.json"));
}

TEST_F(FootageRoutes, DeletingUpToTheRecordingSaysItsSegmentStaysAndCountsAFileThatCouldntGo) {
    const auto before = segments();
    ASSERT_EQ(before.size(), 8u);
    // Marks the newer run as still being recorded, which is why its last segment has to stay and
    // the answer has keptLast.
    parts.buffer_index->with([&](buffer::BufferIndex& index) { index.set_current_run(newer); });
    // A folder where a segment file was can't be unlinked, as a file held by another program can't be deleted.
    const fs::path stuck = buffer::segment_path(fx.buffer_dir(), before[1]);
    // The file must go first, because a folder can't be made under a name that is in use.
    fs::remove(stuck);
    fs::create_directory(stuck);
    auto reply = delete_range("0", "null");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto answer = json::parse(reply.body);
    EXPECT_EQ(answer["keptLast"], true);
    // Only the file that couldn't be removed counts as not deleted; the segment kept for the
    // recording is reported through keptLast instead.
    EXPECT_EQ(answer["notDeletedSecs"], before[1].dur);
    EXPECT_TRUE(fs::exists(stuck));
    // Two segments weren't deleted, yet the index lists only one.
    EXPECT_EQ(segments().size(), 1u);
}

// A run on a drive that only reads can't lose its files: the answer says that, not that another program has
// them open (which on this system never keeps a file).
TEST_F(FootageRoutes, FootageOnADriveThatOnlyReadsStaysAndTheAnswerSaysWhy) {
    const fs::path run = fx.buffer_dir() / older;
    const fs::path aside = data.path() / "aside";
    // Mounting a drive over the run's folder hides the files in it, so they are copied aside first
    // and copied back onto the mounted drive.
    fs::copy(run, aside, fs::copy_options::recursive);
    testing::ScratchFileSystem drive(run, "16m");
    if (!drive.failure().empty()) GTEST_SKIP() << "Can't mount a tmpfs here (" << drive.failure() << ")";
    fs::copy(aside, run, fs::copy_options::recursive);
    // Made read-only only after the files are back on it, as nothing could be copied there
    // afterwards. A machine that doesn't allow the mount or the change skips the test instead of
    // failing it.
    if (!drive.make_read_only()) GTEST_SKIP() << "Can't make the tmpfs read-only here";
    reopen_index();
    // The whole older run should be reported as not deleted, so its length is added up from the
    // index before the request.
    double older_secs = 0;
    for (const auto& s : segments())
        if (s.run == older) older_secs += s.dur;

    auto reply = delete_range("null", "null");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto answer = json::parse(reply.body);
    EXPECT_EQ(answer["notDeletedSecs"], older_secs);
    EXPECT_EQ(answer["notDeletedWhy"], "that drive can only be read, not written");
    EXPECT_FALSE(fs::is_empty(run));
    // The run that can't be removed doesn't keep the other one from being deleted.
    EXPECT_FALSE(fs::exists(fx.buffer_dir() / newer));
}

TEST_F(FootageRoutes, BusyWorkRefusesAndTheReadersGetTheirTime) {
    auto& state = fx.state();
    // Holds the gate as a running deletion would. A second deletion and a new save are both
    // refused with 409, each in its own words, until reset() lets go.
    auto deletion = parts.gate->begin_deletion();
    auto again = post("/api/buffer/delete", R"({"from":null,"to":null})");
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body, "Footage is being deleted already");
    auto keep = post("/api/keep", fmt::format(R"({{"snapshot":{},"start":0.5,"end":2.5}})", snapshot()));
    EXPECT_EQ(keep.status, 409);
    EXPECT_EQ(keep.body, "Footage is being deleted; try again in a moment");
    deletion.reset();

    state.saving = 1;
    auto saving = post("/api/buffer/delete", R"({"from":null,"to":null})");
    EXPECT_EQ(saving.body, "A clip or replay is being saved; delete once it's done");
    state.saving = 0;

    auto& exports = *parts.export_parts->exports;
    // The job's work returns at once without reporting an end, so the slot counts as busy until
    // finish() is called below. The 1 passed there is the id of the first export in this slot.
    ASSERT_TRUE(exports.start({fx.buffer_dir() / older, 0, export_::ExportFormat::mp4, "Exporting"}, {},
                              [](std::uint64_t, const export_::CancelFlag&) -> Status { return {}; }));
    auto exporting = post("/api/buffer/delete", R"({"from":null,"to":null})");
    EXPECT_EQ(exporting.body, "An export is running; delete once it's done");
    exports.finish(1, {export_::JobState::cancelled, std::nullopt, std::nullopt});

    // A deletion needs the thumbnail readers to be finished. Holding one of the two permits plays
    // a reader that is still at work.
    state.thumbnail_permits.take(1);
    const buffer::DeleteSelection all{{}, buffer::KeyList{}};
    // Called directly, not through the route, so that the wait for readers can be set to 200 ms.
    auto read = delete_footage_job(footage, all, std::chrono::milliseconds(200));
    state.thumbnail_permits.give_back(1);
    EXPECT_EQ(read.status, 409);
    EXPECT_EQ(read.body, "The footage is being read; try again in a moment");
    EXPECT_EQ(segments().size(), 8u);
    // A deletion that gives up must leave nothing held: the gate is open again and both permits
    // are back, including any it had taken while waiting.
    EXPECT_FALSE(parts.gate->holds(tickreel::state::Hold::deleting));
    EXPECT_EQ(state.thumbnail_permits.available(), 2u);
}

}  // namespace
}  // namespace tickreel::server
