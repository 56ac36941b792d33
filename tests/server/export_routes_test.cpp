// POST /api/export over FFmpeg-made footage (1280×720 at 30 with the tracks "mix", "game", "discord"):
// the files each format makes, the job as the status answer shows it, the refusals in their order, and
// cancelling.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "export/job.h"
#include "platform/diskspace.h"
#include "platform/spawn.h"
#include "server/routes_export.h"
#include "server/status.h"
#include "parts_builder.h"
#include "server_fixture.h"
#include "state/folders/folder_cell.h"
#include "state/core/helpers.h"
#include "state/core/log.h"
#include "support/media.h"
#include "support/test_log.h"
#include "support/test_support.h"

namespace tickreel::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Drives the export route from request to finished file, with real FFmpeg runs behind a test
// server. The footage is encoded once and copied into each case's buffer folder, and the index is
// opened only after that copy. A test takes a snapshot id from the timeline, posts a range in
// timeline seconds, polls the status answer until the job stops running, then probes the file it
// names. The share limits, FFmpeg path, gate and export slot are shared by test and server, so a
// test can change them between requests and see the next answer change.
constexpr const char* kTsRun = "1700000000000";
constexpr const char* kFmp4Run = "1700000100000";

// The footage, made once for every case: a 34 s TS run and a 6 s fragmented-MP4 run ten minutes later,
// encoded as the recorder's libx264 encodes. Each case copies it into its own buffer folder.
const fs::path& export_footage() {
    // The function-local static runs the lambda on the first call only; later calls reuse the
    // path. SetUp takes an empty path as a failure to make the footage and stops the case before
    // it copies anything.
    static const fs::path made = testing::made_once("export-routes", [](const fs::path& dir) {
        // With -g 30 at 30 frames a second, keyframes are at most one second apart.
        const testing::TestPicture picture{
            .size = "1280x720",
            .rate = 30,
            .encoder = {"-c:v", "libx264", "-preset", "veryfast", "-crf", "24", "-pix_fmt", "yuv420p", "-g", "30"}};
        // The chain stops at the first step that fails. The end times put the 34 s run at
        // 1700000000 to 1700000034 and the 6 s run at 1700000634 to 1700000640 in epoch seconds,
        // so the gap is 600 s although the run names differ by only 100 s.
        return testing::make_hls_run(dir, kTsRun, false, 34, 3, "libx264", picture) &&
               testing::make_hls_run(dir, kFmp4Run, true, 6, 3, "libx264", picture) &&
               testing::end_run_at(dir, kTsRun, 1'700'000'034'000) &&
               testing::end_run_at(dir, kFmp4Run, 1'700'000'640'000);
    });
    return made;
}

// The share limits a test sets, with replay-data marks of their own.
struct SetLimits final : export_::ShareServices {
    export_::ShareLimits limits;
    clips::ReplayDataPending pending{SystemClock::instance()};
    // Returns a copy of the value as it is at the call, so limits assigned in the middle of a test
    // count for the requests after that.
    export_::ShareLimits get_share_limits() override { return limits; }
    clips::ReplayDataPending& replay_data_pending() override { return pending; }
};

// The members are built in the order they are declared, and that order matters: parts takes the
// temporary folder, the export slot, the FFmpeg cell and the share limits made above it, and the
// server takes parts. They are destroyed in reverse, so the server goes before the things its
// routes use and the temporary folder goes last.
class ExportRoutes : public ::testing::Test {
protected:
    testing::TempDir data;
    std::shared_ptr<SetLimits> sharing = std::make_shared<SetLimits>();
    // A reference into the shared object, not a copy: assigning to it in a test changes what
    // get_share_limits() answers to the server.
    export_::ShareLimits& limits = sharing->limits;
    std::shared_ptr<export_::Exports> exports = std::make_shared<export_::Exports>(SystemClock::instance());
    // Names FFmpeg without a folder, so it has to be found on the search path. The refusal test
    // empties this same cell to play a machine without FFmpeg.
    std::shared_ptr<state::FfmpegCell> ffmpeg = [] {
        auto cell = std::make_shared<state::FfmpegCell>();
        cell->set_ffmpeg_path(fs::path("ffmpeg"));
        return cell;
    }();
    // ExportParts is held as a shared pointer to const, so it can't be altered in place. The
    // lambda takes the default set, swaps in the fixture's own three objects and stores the result
    // as a new shared object.
    testing::TestParts parts = [&] {
        auto p = testing::make_parts(data.path());
        auto exporting = testing::export_parts(p);
        exporting.exports = exports;
        exporting.ffmpeg = ffmpeg;
        exporting.share = sharing;
        p.export_parts = std::make_shared<const export_::ExportParts>(std::move(exporting));
        return p;
    }();
    // The status route is added next to the export routes because a job's progress and end are
    // read from /api/status.
    testing::ServerFixture fx{{[this](RouteTable& table) {
                                  add_export_routes(table, testing::export_route_parts(parts));
                                  add_status_route(table, testing::status_parts(parts));
                              }},
                              parts};

    // The log mark comes first, so log() returns only lines written during this case. The runs are
    // copied before the index is opened, since the index is built from what the buffer folder
    // holds at that moment.
    void SetUp() override {
        log_mark = testing::TestLog::instance().mark();
        ASSERT_FALSE(export_footage().empty()) << "FFmpeg couldn't make the footage";
        for (const char* run : {kTsRun, kFmp4Run})
            fs::copy(export_footage() / run, fx.buffer_dir() / run, fs::copy_options::recursive);
        // Names the three audio tracks of each run, so that a request can ask for "game" and
        // "discord" by name.
        parts.audio_streams->record(kTsRun, {"mix", "game", "discord"}, std::nullopt);
        parts.audio_streams->record(kFmp4Run, {"mix", "game", "discord"}, std::nullopt);
        parts.buffer_index->with([&](buffer::BufferIndex& index) {
            index = buffer::BufferIndex::open(fx.buffer_dir(), SystemClock::instance());
        });
    }

    std::string origin() const { return fmt::format("Origin: http://127.0.0.1:{}", fx.port()); }
    testing::RawReply post(const std::string& target, const std::string& body) {
        return testing::raw_request(
            fx.port(),
            testing::request_text("POST", target, fx.port(), {origin(), "Content-Type: application/json"}, body));
    }
    // An export request must carry the id of a timeline the server has handed out; an unknown one
    // is answered with 410. Asking for the timeline is how a test gets a valid id.
    std::uint64_t snapshot() {
        return json::parse(fx.get("/api/timeline", {origin()}).body)["snapshot"].get<std::uint64_t>();
    }
    json status_export() { return json::parse(fx.get("/api/status", {origin()}).body)["export"]; }
    // Follows the job until it ends; every percent seen while it runs.
    json follow(std::vector<double>& percents) {
        // Polls every 50 ms and returns the first answer that isn't "running", or null when the
        // slot holds no job. A job that ends before the first poll leaves percents empty, so a
        // caller can't count on any entries.
        for (;;) {
            auto job = status_export();
            if (job.is_null() || job["state"] != "running") return job;
            percents.push_back(job["percent"].get<double>());
            std::this_thread::sleep_for(50ms);
        }
    }
    json follow() {
        std::vector<double> ignored;
        return follow(ignored);
    }
    fs::path clips() { return folders::read_folder(fx.state().clips_dir); }
    std::size_t log_mark = 0;
    std::string log() { return testing::TestLog::instance().since(log_mark); }
    // With an error code given, a temporary folder that can't be opened yields an empty listing
    // instead of an exception, so a missing folder counts as having no export files.
    bool tmp_has_export_files() {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(fx.state().tmp_dir, ec)) {
            if (e.path().filename().string().starts_with("export-")) return true;
        }
        return false;
    }
    // Gives the timeline second at which the run's first listed segment starts, or -1 when the run
    // isn't on the timeline. Tests add to it to place a range inside that run.
    static double run_start(const json& timeline, const char* run) {
        for (const auto& s : timeline["segments"]) {
            if (s["run"] == run) return s["t"].get<double>();
        }
        return -1;
    }
};

TEST_F(ExportRoutes, AnMp4WithGameAndDiscordLandsInTheClipsFolder) {
    const auto id = snapshot();
    // Doubled braces are fmt's escape for a single one, so only the empty {} is filled, with the
    // snapshot id. The range 2 to 7 makes the 5 s that the duration and the log line are checked
    // against.
    const std::string body = fmt::format(
        R"({{"snapshot":{},"start":2,"end":7,"format":"mp4","label":"Zulrah","audio":["game","discord"]}})", id);
    auto reply = post("/api/export", body);
    ASSERT_EQ(reply.status, 202) << reply.body;
    const auto answer = json::parse(reply.body);
    EXPECT_EQ(answer["id"], 1);
    EXPECT_EQ(answer["end"], 7.0);
    std::vector<double> percents;
    const auto job = follow(percents);
    ASSERT_EQ(job["state"], "done") << job.dump();
    EXPECT_EQ(job["percent"], 100.0);
    // A running job may show at most 99.9 and must not go backwards; 100 is for a job that is
    // done. The first sample has nothing before it to compare with.
    for (std::size_t i = 0; i < percents.size(); ++i) {
        EXPECT_LE(percents[i], 99.9);
        if (i > 0) {
            EXPECT_GE(percents[i], percents[i - 1]);
        }
    }
    const fs::path path = job["path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), clips());
    EXPECT_TRUE(path.filename().string().starts_with("Tickreel 20")) << path;
    EXPECT_TRUE(path.filename().string().ends_with(" Zulrah.mp4")) << path;
    EXPECT_NEAR(std::stod(testing::probe_entries(path, "format=duration")), 5.0, 0.1);
    // ffprobe prints fields in its own order, not the order asked for, which is why pix_fmt comes
    // after the height. The two lines mean one video and one audio stream: the two chosen tracks
    // are mixed into one.
    EXPECT_EQ(testing::probe_entries(path, "stream=codec_name,pix_fmt,width,height"), "h264,1280,720,yuv420p\naac\n");
    EXPECT_EQ(testing::probe_entries(path, "stream_tags=handler_name"), "VideoHandler\nGame + Discord\n");
    EXPECT_NE(log().find("Exporting 5.0 s as mp4 (no overlay)"), std::string::npos);
    EXPECT_NE(log().find("Exported " + path.string()), std::string::npos);
    EXPECT_FALSE(tmp_has_export_files());
    EXPECT_FALSE(fs::exists(clips() / "tickreel-exporting"));

    // The same request again must not overwrite the first file. The second one gets the same stem
    // with " (2)" before the extension, and the first job's end leaves the slot free for it.
    ASSERT_EQ(post("/api/export", body).status, 202);
    const auto again = follow();
    ASSERT_EQ(again["state"], "done") << again.dump();
    EXPECT_EQ(fs::path(again["path"].get<std::string>()).filename().string(), path.stem().string() + " (2).mp4");
}

TEST_F(ExportRoutes, WebmAndGifOfFragmentedAndTsFootage) {
    const auto timeline = json::parse(fx.get("/api/timeline", {origin()}).body);
    const auto id = timeline["snapshot"].get<std::uint64_t>();
    // The position is looked up, not written as a number, because the second run starts well after
    // the first. Adding 1 and 4 keeps the 3 s range inside that 6 s run.
    const double fmp4_start = run_start(timeline, kFmp4Run);
    auto webm = post("/api/export", fmt::format(R"({{"snapshot":{},"start":{},"end":{},"format":"webm"}})", id,
                                                fmp4_start + 1, fmp4_start + 4));
    ASSERT_EQ(webm.status, 202) << webm.body;
    const auto webm_job = follow();
    ASSERT_EQ(webm_job["state"], "done") << webm_job.dump();
    const fs::path webm_path = webm_job["path"].get<std::string>();
    EXPECT_EQ(webm_path.extension(), ".webm");
    // The request names no audio tracks, and the file still gets one Opus stream.
    EXPECT_EQ(testing::probe_entries(webm_path, "stream=codec_name"), "vp9\nopus\n");
    EXPECT_NEAR(std::stod(testing::probe_entries(webm_path, "format=duration")), 3.0, 0.1);

    // A GIF is cut to 30 s: 1 to 101 is accepted and the answer gives the end as 31. The first run
    // reaches to 34, so it is the cap that decides here, not the end of the footage.
    auto gif = post("/api/export", fmt::format(R"({{"snapshot":{},"start":1,"end":101,"format":"gif"}})", id));
    ASSERT_EQ(gif.status, 202) << gif.body;
    EXPECT_EQ(json::parse(gif.body)["end"], 31.0);
    const auto gif_job = follow();
    ASSERT_EQ(gif_job["state"], "done") << gif_job.dump();
    const fs::path gif_path = gif_job["path"].get<std::string>();
    // Half the footage's width and height, and half its 30 frames a second.
    EXPECT_EQ(testing::probe_entries(gif_path, "stream=codec_name,width,height,r_frame_rate"), "gif,640,360,15/1\n");
    EXPECT_NE(log().find("Exporting 30.0 s as gif (no overlay)"), std::string::npos);
    EXPECT_FALSE(tmp_has_export_files());
}

TEST_F(ExportRoutes, TheSmallerCopyFitsTheShareLimits) {
    // The first value is the size limit in bytes, the second the length limit in seconds. Over 8
    // s, 2,000,000 bytes leave at most 2,000 kbit/s for picture and sound together, so the copy
    // has to be squeezed.
    limits = {2'000'000, 1800};
    const auto id = snapshot();
    auto reply = post("/api/export", fmt::format(R"({{"snapshot":{},"start":1,"end":9,"format":"small",
        "overlay":{{"ticks":true}}}})",
                                                 id));
    ASSERT_EQ(reply.status, 202) << reply.body;
    const auto job = follow();
    ASSERT_EQ(job["state"], "done") << job.dump();
    const fs::path path = job["path"].get<std::string>();
    EXPECT_TRUE(path.stem().string().ends_with(" (small)")) << path;
    // Works out the expected size and bitrate with the same function, from the footage's 1280x720
    // at 30 and the 8 s asked for, so the test doesn't fix the numbers itself. The assertion that
    // it fits comes before the values are used.
    const auto fit = export_::fit_to_share_limits(1280, 720, 30, 8, true, limits);
    ASSERT_TRUE(fit.fits);
    // The second, empty line belongs to the audio stream, which has no width or height.
    EXPECT_EQ(testing::probe_entries(path, "stream=width,height"), fmt::format("{},{}\n\n", fit.width, fit.height));
    // ffprobe prints one bitrate per stream; cutting at the first line break keeps the video's.
    const double bitrate = std::stod(testing::probe_entries(path, "stream=bit_rate")
                                         .substr(0, testing::probe_entries(path, "stream=bit_rate").find('\n')));
    // Allows 10 percent over the target, since an encoder only comes near the rate it is given: at
    // a target of 1,000 kbit/s, up to 1,100,000 bit/s passes. The file size below gets no such
    // allowance.
    EXPECT_LE(bitrate, fit.kbps * 1000 * 1.1);
    EXPECT_LT(fs::file_size(path), limits.max_bytes);
    EXPECT_NE(log().find("Exporting 8.0 s as a smaller copy to share (no overlay)"), std::string::npos);
    EXPECT_NE(log().find(fmt::format("Smaller copy: {}x{}", fit.width, fit.height)), std::string::npos);
}

TEST_F(ExportRoutes, RefusalsInTheirOrder) {
    const auto id = snapshot();
    // Fills in a valid snapshot and defaults to mp4, so a case built with it is refused for its
    // range or for the state of the app, not for its shape.
    auto body = [&](double start, double end, const char* format = "mp4") {
        return fmt::format(R"({{"snapshot":{},"start":{},"end":{},"format":"{}"}})", id, start, end, format);
    };
    limits = {100'000'000, 600};
    // The first body lacks "format". The range 33.95 to 40 overlaps the 34 s run by only 0.05 s
    // and is refused just like one with no footage at all.
    struct Case {
        std::string body;
        int status;
        std::string sentence;
    } cases[] = {
        {R"({"snapshot":1,"start":0,"end":1})", 400,
         "Expected { snapshot, start, end, format, label?, overlay?, audio? }"},
        {body(3, 3), 400, "Nothing to export in that range"},
        {body(5, 2), 400, "Nothing to export in that range"},
        {R"({"snapshot":999,"start":0,"end":1,"format":"mp4"})", 410,
         "This replay is out of date; reload it and try again"},
        {body(5000, 5010), 400, "Nothing to export in that range"},
        {body(33.95, 40), 400, "Nothing to export in that range"},
    };
    for (const auto& c : cases) {
        auto reply = post("/api/export", c.body);
        EXPECT_EQ(reply.status, c.status) << c.body;
        EXPECT_EQ(reply.body, c.sentence) << c.body;
    }
    // A 10 s limit refuses the 20 s range. The sentence counts whole minutes, so 10 s reads as 0.
    limits = {100'000'000, 10};
    auto too_long = post("/api/export", body(0, 20, "small"));
    EXPECT_EQ(too_long.status, 400);
    EXPECT_EQ(too_long.body, "Shared clips can be at most 0 minutes; set a shorter Begin\u2013End range");
    {
        // Reports 100 MiB free on a 1 TiB drive, too little for this export. The replacement lasts
        // to the end of the block, so the requests after it see the real drive again.
        const platform::ScopedDiskSpaceSource full([](const fs::path&) {
            return platform::DiskSpace{100ull << 20, 1ull << 40};
        });
        auto no_room = post("/api/export", body(0, 5));
        EXPECT_EQ(no_room.status, 507);
        EXPECT_TRUE(no_room.body.starts_with("Not enough space for this export in " + clips().string()))
            << no_room.body;
    }
    // Each condition from here on is undone before the next is set; otherwise the next request
    // could be refused for the earlier reason.
    ffmpeg->set_ffmpeg_path(std::nullopt);
    auto no_ffmpeg = post("/api/export", body(0, 5));
    EXPECT_EQ(no_ffmpeg.status, 503);
    EXPECT_EQ(no_ffmpeg.body, "FFmpeg not found");
    ffmpeg->set_ffmpeg_path(fs::path("ffmpeg"));
    auto deletion = parts.gate->begin_deletion();
    auto deleting = post("/api/export", body(0, 5));
    EXPECT_EQ(deleting.status, 409);
    EXPECT_EQ(deleting.body, "Footage is being deleted; try again in a moment");
    deletion.reset();
    parts.gate->set_installing(true);
    EXPECT_EQ(post("/api/export", body(0, 5)).body, "An update is being installed");
    parts.gate->set_installing(false);
    EXPECT_TRUE(status_export().is_null()) << "a refusal leaves the slot empty";

    // The index was opened before this file went, so it still lists the segment. The range is
    // therefore found, and the request is refused with 410 because the file is missing. It comes
    // last because the footage is incomplete afterwards.
    fs::remove(fx.buffer_dir() / kTsRun / "seg_000002.ts");
    auto gone = post("/api/export", body(0, 5));
    EXPECT_EQ(gone.status, 410);
    EXPECT_EQ(gone.body, "Part of this footage was deleted; reload the replay and try again");
}

TEST_F(ExportRoutes, CancelStopsFFmpegAndLeavesNothing) {
    const auto id = snapshot();
    // A long range in a slow format, so that FFmpeg is still at work when the second request and
    // the cancel arrive. The loop after it waits for the child process to appear and also stops if
    // the job has already ended, so it can't wait for a child that will never come.
    auto reply = post("/api/export", fmt::format(R"({{"snapshot":{},"start":0,"end":33,"format":"gif"}})", id));
    ASSERT_EQ(reply.status, 202) << reply.body;
    while (platform::registered_children() == 0 && exports->is_export_running()) std::this_thread::sleep_for(10ms);
    auto busy = post("/api/export", fmt::format(R"({{"snapshot":{},"start":0,"end":3,"format":"mp4"}})", id));
    EXPECT_EQ(busy.status, 409);
    EXPECT_EQ(busy.body, "An export is already running");
    // Cancelling twice gives 204 both times; a second press is not an error.
    EXPECT_EQ(post("/api/export/cancel", "{}").status, 204);
    EXPECT_EQ(post("/api/export/cancel", "{}").status, 204);
    // The status says "cancelled" as soon as the cancel has been answered, before the worker
    // thread has been joined. The children, log and files are checked only after the join, as the
    // clean-up may run until then.
    const auto job = status_export();
    EXPECT_EQ(job["state"], "cancelled");
    ASSERT_TRUE(exports->join_thread_within(30s));
    EXPECT_EQ(platform::registered_children(), 0u);
    EXPECT_FALSE(exports->is_export_running());
    EXPECT_NE(log().find("Export cancelled"), std::string::npos);
    // FFmpeg being stopped on purpose must not be logged as a failed export.
    EXPECT_EQ(log().find("Export failed"), std::string::npos);
    EXPECT_FALSE(tmp_has_export_files());
    EXPECT_FALSE(fs::exists(clips() / "tickreel-exporting"));
    std::error_code ec;
    // With an error code, is_empty returns false for a folder that doesn't exist, so the second
    // half accepts a clips folder that was never made.
    EXPECT_TRUE(fs::is_empty(clips(), ec) || !fs::exists(clips()));
}

}  // namespace
}  // namespace tickreel::server
