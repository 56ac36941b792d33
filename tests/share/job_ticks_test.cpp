// A share cancelled while it adds tick edges to the clip's replay data: the FFmpeg run that lists the
// clip's picture times ends at once, and nothing of the search is written.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "capture/peers.h"
#include "fake_site_peer.h"
#include "replaydata/counter_clip.h"
#include "share/job.h"
#include "support/test_support.h"

namespace tickreel::share {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// FFmpeg itself, except that the run listing a clip's picture times writes its process id and hangs.
fs::path ffmpeg_hanging_on_picture_times(const fs::path& dir) {
    const auto pid_file = dir / "ffmpeg.pid";
    const auto script = dir / "ffmpeg";
    testing::write_text(script, "#!/bin/sh\ncase \" $* \" in *\" framecrc \"*)\n  echo $$ > \"" + pid_file.string() +
                                    ".tmp\" && mv \"" + pid_file.string() + ".tmp\" \"" + pid_file.string() +
                                    "\"\n  exec sleep 600;;\nesac\nexec ffmpeg \"$@\"\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

TEST(ShareJobTicks, ACancelWhileThePictureTimesAreListedEndsFfmpegAndWritesNoTickEdges) {
    testing::TempDir site_dir;
    testing::FakeSite site{site_dir.path()};
    testing::ScopedEnv origin_env{"TICKREEL_SITE_ORIGIN", site.origin()};
    testing::ScopedEnv ca_env{"TICKREEL_SITE_CA_FILE", site.ca_file().string()};
    // A stated length limit is what gives a share its tick step.
    site.set_routes(json::array({{{"method", "GET"},
                                  {"path", "/api/share/check"},
                                  {"body", R"({"maxBytes":1073741824,"maxDurationSec":1800})"}}}));

    replaydata::test::CounterClip c;
    ASSERT_TRUE(c.record({.seconds = 12}));
    ASSERT_TRUE(c.cut()) << testing::read_text(testing::process_log());
    testing::TempDir tools;
    auto cell = std::make_shared<state::FfmpegCell>();
    cell->set_ffmpeg_path(ffmpeg_hanging_on_picture_times(tools.path()));
    c.parts.ffmpeg = cell;
    // Only the cancel may end the hanging run.
    c.parts.ffmpeg_limit = std::chrono::hours(1);

    ShareParts parts;
    parts.state = c.app;
    parts.share = std::make_shared<ShareState>(c.app->data_dir, c.clock);
    parts.sound.ffmpeg = cell;
    parts.replay_data = c.parts;
    auto started = start_share(parts, {c.clip.string(), {}, false});
    ASSERT_TRUE(started) << started.error().sentence;

    const auto pid_file = tools / "ffmpeg.pid";
    ASSERT_TRUE(testing::wait_until([&] { return fs::exists(pid_file); }, 300s))
        << testing::read_text(testing::process_log());
    EXPECT_EQ(parts.share->jobs().read()->step, "ticks");
    const pid_t pid = std::stoi(testing::read_text(pid_file));
    parts.share->jobs().cancel();
    EXPECT_TRUE(testing::wait_until([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, 60s))
        << "FFmpeg ran on after the cancel";
    ASSERT_TRUE(parts.share->jobs().stop_within(60s));
    EXPECT_EQ(parts.share->jobs().read()->state, JobState::cancelled);
    EXPECT_TRUE(replaydata::clip_data_lacks_tick_edges(c.app->data_dir, c.clip)) << c.side();
}

}  // namespace
}  // namespace tickreel::share
