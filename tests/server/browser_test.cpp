// A snapshot's playlist and segments play in headless Chromium with hls.js, from a real server.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/fsutil.h"
#include "buffer/buffer.h"
#include "parts_builder.h"
#include "server/answer.h"
#include "server/timeline.h"
#include "server_fixture.h"

namespace tickreel::server {
namespace {

const char* kChromium = "/usr/bin/chromium";

std::filesystem::path hls_js_path() {
    return std::filesystem::path(TICKREEL_SOURCE_DIR) / "viewer" / "node_modules" / "hls.js" / "dist" / "hls.min.js";
}

// The page plays the snapshot and posts what happened to /test/report.
constexpr const char* kPage = R"(<!doctype html>
<html><body><video id="v" muted playsinline></video>
<script src="/test/hls.js"></script>
<script>
const out = {};
let sent = false;
function report() {
  if (sent) return;
  sent = true;
  fetch('/test/report', {method: 'POST', body: JSON.stringify(out)});
}
(async () => {
  try {
    const r = await fetch('/api/timeline?hold=0');
    out.sameOriginTimeline = r.status;
  } catch (e) { out.sameOriginTimeline = String(e); }
  if (!window.Hls || !Hls.isSupported()) { out.error = 'hls.js cannot play here (no MediaSource)'; report(); return; }
  const v = document.getElementById('v');
  const hls = new Hls();
  hls.on(Hls.Events.ERROR, (_, d) => { if (d.fatal) { out.error = d.type + ': ' + d.details; report(); } });
  hls.loadSource('/media/snap/%SNAPSHOT%/playlist.m3u8');
  hls.attachMedia(v);
  v.addEventListener('timeupdate', () => {
    if (v.currentTime > 1.0) {
      out.currentTime = v.currentTime;
      out.duration = v.duration;
      out.audioBytes = v.webkitAudioDecodedByteCount || 0;
      report();
    }
  });
  v.play().catch(e => { out.playError = String(e); });
  setTimeout(() => { out.error = out.error || 'timed out at ' + v.currentTime; report(); }, 20000);
})();
</script></body></html>)";

struct Report {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<std::string> body;
};

class Chromium {
public:
    Chromium(const std::string& url, const std::filesystem::path& profile) {
        std::vector<std::string> argv{kChromium,
                                      "--headless=new",
                                      "--no-sandbox",
                                      "--disable-gpu",
                                      "--disable-background-networking",
                                      "--disable-component-update",
                                      "--disable-sync",
                                      "--no-first-run",
                                      "--autoplay-policy=no-user-gesture-required",
                                      "--user-data-dir=" + profile.string(),
                                      url};
        std::vector<char*> args;
        for (auto& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, kChromium, &actions, &attr, args.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    ~Chromium() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);  // the browser and every helper process it started
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// MPEG-TS footage and fragmented-MP4 footage (with its init file mapped in the playlist); fragmented MP4 with
// three sound tracks plays with the first.
struct Footage {
    bool fmp4 = false;
    int sound_tracks = 0;
    const char* name = "";
};

class Browser : public ::testing::TestWithParam<Footage> {};

TEST_P(Browser, SnapshotPlaylistPlaysWithHlsJs) {
    if (!std::filesystem::exists(kChromium)) {
        GTEST_SKIP() << "Chromium is not installed at " << kChromium;
    }
    if (!std::filesystem::exists(hls_js_path())) {
        GTEST_SKIP() << "hls.js is missing (" << hls_js_path() << "): run `npm ci` in viewer/ first";
    }
    auto hls_js = fsutil::read_file(hls_js_path());
    ASSERT_TRUE(hls_js);

    auto report = std::make_shared<Report>();
    auto page = std::make_shared<std::string>();
    RouteGroup test_routes = [report, page, js = std::make_shared<std::string>(std::move(*hls_js))](RouteTable& t) {
        t.get("/test/page.html", [page](const Call&, httplib::Response& r) {
            r.status = 200;
            r.set_content(*page, "text/html");
        });
        t.get("/test/hls.js", [js](const Call&, httplib::Response& r) {
            r.status = 200;
            r.set_content(*js, "text/javascript");
        });
        t.post("/test/report", [report](const Call& call, httplib::Response& r) {
            {
                std::lock_guard lock(report->mutex);
                report->body = call.body;
            }
            report->cv.notify_all();
            answer_empty(r, 204);
        });
    };
    testing::ServerFixture fx({test_routes});

    const std::string run = "1700000000000";
    ASSERT_TRUE(testing::make_hls_run(fx.buffer_dir(), run, GetParam().fmp4, 4, GetParam().sound_tracks));
    fx.parts().buffer_index->with([&](buffer::BufferIndex& index) {
        index = buffer::BufferIndex::open(fx.buffer_dir(), SystemClock::instance());
        index.ingest_playlist(run, false);
    });
    auto timeline =
        nlohmann::json::parse(live_timeline_text(std::string("0"), testing::live_timeline_parts(fx.parts())));
    ASSERT_GE(timeline["segments"].size(), 3u);
    *page = kPage;
    page->replace(page->find("%SNAPSHOT%"), 10, std::to_string(timeline["snapshot"].get<std::uint64_t>()));

    testing::TempDir profile;
    Chromium browser(fmt::format("http://127.0.0.1:{}/test/page.html", fx.port()), profile.path());
    ASSERT_TRUE(browser.started());

    std::unique_lock lock(report->mutex);
    ASSERT_TRUE(report->cv.wait_for(lock, std::chrono::seconds(60), [&] { return report->body.has_value(); }))
        << "the page never reported";
    auto result = nlohmann::json::parse(*report->body);
    EXPECT_FALSE(result.contains("error")) << result.dump();
    ASSERT_TRUE(result.contains("currentTime")) << result.dump();
    EXPECT_GT(result["currentTime"].get<double>(), 1.0);
    // The page's own GET of the API carries no Origin; the guard lets it through as same-origin.
    EXPECT_EQ(result["sameOriginTimeline"], 200);
    EXPECT_NEAR(result["duration"].get<double>(), timeline["duration"].get<double>(), 0.5);
    if (GetParam().sound_tracks > 0) {
        EXPECT_GT(result["audioBytes"].get<double>(), 0) << "no sound was decoded";
    }
}

INSTANTIATE_TEST_SUITE_P(Footage, Browser,
                         ::testing::Values(Footage{false, 0, "MpegTs"}, Footage{true, 0, "Fmp4"},
                                           Footage{true, 3, "Fmp4ThreeSoundTracks"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tickreel::server
