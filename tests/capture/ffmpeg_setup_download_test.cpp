/*
 * Runs the FFmpeg download end to end against a local fake site: the archive is fetched, checked
 * against its SHA-256, unpacked into the data folder and reported through the shared FfmpegCell.
 * ensure_ffmpeg starts the work on the DownloadThread and returns while it runs, so the tests wait
 * until the cell no longer shows a download and then compare state, files, log lines and requests.
 * Where the server stalls, setting app->quitting ends the download early.
 */
#include "capture/ffmpeg_download.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture/ffmpeg_archive.h"
#include "capture/ffmpeg_setup.h"
#include "capture/ffmpeg_setup_support.h"
#include "capture/peers.h"
#include "capture/probes.h"
#include "fake_site_peer.h"
#include "state/app_state.h"
#include "support/test_support.h"

namespace tickreel::ffmpeg_setup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kPath = "/ffmpeg/" + std::string(kArchiveName);
constexpr std::string_view kChecksumSentence =
    "The downloaded FFmpeg isn't the expected file (its checksum doesn't match), so it wasn't used. Try again later.";
constexpr std::string_view kCantDownload =
    "This version of the app can't download FFmpeg (it has no download location yet). Put ffmpeg (5.1 or newer) "
    "next to tickreel, or set \"ffmpegPath\" in config.json, then click Retry.";

// No FFmpeg anywhere the finder looks, and the fake maker's site serving the archive.
class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        (void)testing::TestLog::instance();
        fs::create_directories(dir / "site");
        site = std::make_unique<testing::FakeSite>(dir / "site");
        testing::write_text(
            dir / "site" / "archive.zip",
            testing::make_zip({{.name = "ffmpeg-7/bin/ffmpeg", .data = testing::read_text(testing::fake_ffmpeg())},
                               {.name = "ffmpeg-7/LICENSE", .data = "GPL"}}));
        // The digest comes from the archive just built, so the plain settings() accept it and a
        // test has to change something to make the download fail.
        archive_sha256 = *sha256_file(dir / "site" / "archive.zip");
        serve({});
        app = std::make_shared<state::AppState>(dir / "data", state::Config{}, dir / "rec", dir / "clips");
        // Replaces PATH for the length of the test, so an FFmpeg installed on the machine isn't
        // found through it.
        path_env.emplace("PATH", (dir / "empty").string());
    }
    // A test may end with a stalled download still running. Quitting makes it give up, and the
    // wait keeps the fixture's members alive until it has, since they are destroyed only after
    // TearDown.
    void TearDown() override {
        app->quitting = true;
        wait_done();
    }

    // Serves the archive at its address with these route fields added.
    void serve(json extra) {
        json route = {{"path", kPath}, {"file", (dir / "site" / "archive.zip").string()}};
        // serve({}) passes a null json, which update would reject by throwing, so only an object
        // is merged. Fields in extra win over the route's own.
        if (extra.is_object()) route.update(extra);
        site->set_routes(json::array({route}));
    }
    DownloadSettings settings() const {
        return {.origin = site->origin(), .expected_sha256 = archive_sha256, .ca_file = site->ca_file()};
    }
    void wait_done() {
        // A failed ASSERT_TRUE returns from this helper only: a time-out marks the test as failed,
        // but the caller still goes on.
        ASSERT_TRUE(testing::wait_until([&] { return !in_use->setup().downloading(); }, std::chrono::seconds(30)));
    }
    // Runs a download to its end and gives the state it left.
    state::FfmpegSetupState download(const DownloadSettings& s, const std::string& reason = "") {
        // True means that a download was started. Tests that expect a refusal call ensure_ffmpeg
        // themselves instead of using this helper.
        EXPECT_TRUE(ensure_ffmpeg(app, in_use, reason, downloads, s));
        wait_done();
        return in_use->setup();
    }
    fs::path target() const { return dir / "data" / "ffmpeg"; }
    // Holds the archive while it is being fetched. It must be gone after a success and after a
    // failure alike.
    fs::path part() const { return target() / (std::string(kArchiveName) + ".part"); }

    testing::TempDir dir;
    std::unique_ptr<testing::FakeSite> site;
    std::string archive_sha256;
    std::shared_ptr<state::AppState> app;
    std::shared_ptr<state::FfmpegCell> in_use = std::make_shared<state::FfmpegCell>();
    std::optional<testing::ScopedEnv> path_env;
    // Declared last and so destroyed first, while the cell, the app and the site still exist.
    DownloadThread downloads;
};

TEST_F(DownloadTest, AGoodArchiveInstallsFfmpeg) {
    // A new cell starts out as failed, not as idle or ready, so the ready state below can only
    // come from the download.
    ASSERT_EQ(in_use->setup(), state::FfmpegSetupState::failed("FFmpeg wasn't found"));
    EXPECT_EQ(download(settings()), state::FfmpegSetupState::ready());
    const fs::path ffmpeg = target() / "ffmpeg";
    EXPECT_EQ(in_use->ffmpeg_path(), ffmpeg);
    EXPECT_EQ(fs::status(ffmpeg).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(testing::read_text(target() / "LICENSE"), "GPL");
    EXPECT_FALSE(fs::exists(part()));
    EXPECT_EQ(can_record(ffmpeg), std::nullopt);
    EXPECT_EQ(testing::log_lines("No FFmpeg that can record was found; downloading " + site->origin() + kPath).size(),
              1u);
    EXPECT_EQ(testing::log_lines("FFmpeg downloaded to " + ffmpeg.string()).size(), 1u);
    auto requests = site->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["headers"]["User-Agent"], "Tickreel/1.7.1");
    EXPECT_FALSE(requests[0]["headers"].contains("X-Install-Id"));
}

TEST_F(DownloadTest, AnArchiveWithoutDeclaredLengthIsTakenToo) {
    serve({{"chunked", true}});
    EXPECT_EQ(download(settings()), state::FfmpegSetupState::ready());
}

TEST_F(DownloadTest, AnotherDigestFailsWithTheSentenceAndLogsBothDigests) {
    auto s = settings();
    // 64 hex digits make a well-formed digest, so the download is allowed to start and fails only
    // when the digests are compared.
    s.expected_sha256 = std::string(64, 'a');
    EXPECT_EQ(download(s), state::FfmpegSetupState::failed(std::string(kChecksumSentence)));
    EXPECT_EQ(
        testing::log_lines("The FFmpeg download's SHA-256 is " + archive_sha256 + ", not " + s.expected_sha256).size(),
        1u);
    EXPECT_EQ(testing::log_lines(std::string("Couldn't download FFmpeg: ") + std::string(kChecksumSentence)).size(),
              1u);
    EXPECT_FALSE(fs::exists(target() / "ffmpeg"));
    EXPECT_FALSE(fs::exists(part()));
    EXPECT_EQ(in_use->ffmpeg_path(), std::nullopt);
}

TEST_F(DownloadTest, AMissingArchiveGivesTheServersAnswer) {
    site->set_routes(json::array());
    EXPECT_EQ(download(settings()),
              state::FfmpegSetupState::failed("Couldn't download FFmpeg: the server answered 404 Not Found"));
    EXPECT_FALSE(fs::exists(part()));
}

TEST_F(DownloadTest, ADeclaredLengthOverTheCapIsRefusedBeforeTheBody) {
    // The route still serves the archive that the same settings accept elsewhere, so the refusal
    // comes from the declared length alone.
    serve({{"declared_length", kSizeCap + 1}});
    EXPECT_EQ(download(settings()),
              state::FfmpegSetupState::failed(
                  "Couldn't download FFmpeg: the download is larger than 256 MB, which it never is"));
    EXPECT_FALSE(fs::exists(part()));
}

// The cap is inclusive: an archive of size bytes passes with a cap of size and fails with size -
// 1. A chunked reply declares no length, so there the limit can only be noticed by counting the
// bytes as they arrive.
TEST_F(DownloadTest, TheCapHoldsForCountedBytesToo) {
    const auto size = fs::file_size(dir / "site" / "archive.zip");
    struct Case {
        bool chunked;
        std::uint64_t cap;
        bool ok;
    };
    for (const Case c :
         {Case{true, size, true}, Case{true, size - 1, false}, Case{false, size, true}, Case{false, size - 1, false}}) {
        // A case that succeeded leaves its location in the cell, and with a known location
        // ensure_ffmpeg returns false without downloading. Clearing it makes each case fetch the
        // archive again.
        in_use->set_ffmpeg_path(std::nullopt);
        serve({{"chunked", c.chunked}});
        auto s = settings();
        s.size_cap = c.cap;
        auto end = download(s);
        EXPECT_EQ(end.kind == state::FfmpegSetupState::Kind::Ready, c.ok) << end.error;
        if (!c.ok) {
            // The cap is shown in whole MB by integer division, so 1'500'000 bytes would read as 1
            // MB and anything under 1'048'576 as 0 MB.
            EXPECT_EQ(end.error,
                      fmt::format("Couldn't download FFmpeg: the download is larger than {} MB, which it never is",
                                  c.cap / 1'048'576));
        }
        EXPECT_FALSE(fs::exists(part()));
    }
}

TEST_F(DownloadTest, TheCallersReasonGoesInFront) {
    site->set_routes(json::array());
    // The reason is a finished sentence, and the download's own error follows it after one space.
    const std::string reason = "The FFmpeg at /usr/bin/ffmpeg can't be used: it doesn't run.";
    EXPECT_EQ(download(settings(), reason),
              state::FfmpegSetupState::failed(reason + " Couldn't download FFmpeg: the server answered 404 Not Found"));
}

TEST_F(DownloadTest, ASilentServerFailsTheDownloadAfterTheReadTimeOut) {
    serve({{"stall_after", 10}});
    auto s = settings();
    // One second keeps the failure well within the 30 seconds that wait_done allows.
    s.read_timeout = std::chrono::seconds(1);
    auto end = download(s);
    EXPECT_EQ(end.kind, state::FfmpegSetupState::Kind::Failed);
    EXPECT_TRUE(end.error.starts_with("Couldn't download FFmpeg: ")) << end.error;
    EXPECT_FALSE(fs::exists(part()));
}

TEST_F(DownloadTest, ProgressShowsTheBytesAndThePercentOnlyWhenTheLengthIsDeclared) {
    const auto size = fs::file_size(dir / "site" / "archive.zip");
    // Without a declared length, bytesTotal and percent are left out altogether, not sent as null
    // or zero.
    const std::vector<std::pair<bool, json>> cases = {
        {true, {{"bytesDone", 10}, {"state", "downloading"}, {"unpacking", false}}},
        {false,
         {{"bytesDone", 10},
          {"bytesTotal", size},
          {"percent", state::percent_of(10, size).value()},
          {"state", "downloading"},
          {"unpacking", false}}},
    };
    for (const auto& [chunked, shown] : cases) {
        // The round before set quitting to end its stalled download. Left true, it would make this
        // round's download give up too.
        app->quitting = false;
        serve({{"chunked", chunked}, {"stall_after", 10}});
        EXPECT_TRUE(ensure_ffmpeg(app, in_use, "", downloads, settings()));
        // The server goes quiet after 10 bytes, which holds the count still, so the whole state
        // can be compared without a race.
        EXPECT_TRUE(testing::wait_until([&] { return in_use->setup().bytes_done == 10; }, std::chrono::seconds(10)));
        EXPECT_EQ(in_use->setup().to_value(), shown);
        app->quitting = true;
        wait_done();
    }
}

TEST_F(DownloadTest, OnlyOneDownloadRunsAtATime) {
    serve({{"stall_after", 10}});
    EXPECT_TRUE(ensure_ffmpeg(app, in_use, "", downloads, settings()));
    // The stalled server keeps the first download running, so this call meets it in progress and
    // must not start another.
    EXPECT_FALSE(ensure_ffmpeg(app, in_use, "", downloads, settings()));
    EXPECT_TRUE(in_use->setup().downloading());
    // Quitting before the first request has reached the site could leave no request at all, and
    // the count of one below would fail.
    ASSERT_TRUE(testing::wait_until([&] { return !site->requests().empty(); }, std::chrono::seconds(10)));
    app->quitting = true;  // the download gives up soon after quitting starts
    wait_done();
    EXPECT_EQ(site->requests().size(), 1u);
}

TEST_F(DownloadTest, AKnownLocationIsReadyWithoutADownload) {
    in_use->set_ffmpeg_path(fs::path("/usr/bin/ffmpeg"));
    EXPECT_FALSE(ensure_ffmpeg(app, in_use, "", downloads, settings()));
    EXPECT_EQ(in_use->setup(), state::FfmpegSetupState::ready());
    EXPECT_TRUE(site->requests().empty());
}

TEST_F(DownloadTest, ABuildWithoutDownloadLocationRefusesWithoutARequest) {
    // Clears the variable for this test, so that a value set on the machine can't supply a
    // download location.
    testing::ScopedEnv origin("TICKREEL_SITE_ORIGIN", std::nullopt);
    // Log lines from other tests in the same process may already be there, so counts are taken
    // first and only the growth is checked.
    const auto download_lines = testing::log_lines("Couldn't download FFmpeg").size();
    const std::string refusal =
        "No FFmpeg that can record was found, and it can't be downloaded: " + std::string(kCantDownload);
    const auto refusal_lines = testing::log_lines(refusal).size();
    EXPECT_FALSE(download_possible(built_in_download_settings()));
    EXPECT_FALSE(ensure_ffmpeg(app, in_use, "", downloads));
    EXPECT_EQ(in_use->setup(), state::FfmpegSetupState::failed(std::string(kCantDownload)));
    // The caller's reason goes in front of the refusal too, as it does for a failed download.
    EXPECT_FALSE(ensure_ffmpeg(app, in_use, "The FFmpeg at /x can't be used: it doesn't run.", downloads));
    EXPECT_EQ(in_use->setup().error, "The FFmpeg at /x can't be used: it doesn't run. " + std::string(kCantDownload));
    EXPECT_EQ(testing::log_lines("Couldn't download FFmpeg").size(), download_lines);
    // Both refused calls log the same sentence, hence two more lines. Neither logs a failed
    // download, because none was begun.
    EXPECT_EQ(testing::log_lines(refusal).size(), refusal_lines + 2);
    // A malformed digest is no download location either.
    auto s = settings();
    // The length is right, 63 + 1 = 64, but g isn't a hex digit, so the content is checked as well
    // as the length.
    s.expected_sha256 = std::string(63, 'a') + "g";
    EXPECT_FALSE(download_possible(s));
    EXPECT_TRUE(site->requests().empty());
}

}  // namespace
}  // namespace tickreel::ffmpeg_setup
