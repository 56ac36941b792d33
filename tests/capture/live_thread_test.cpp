// The "live view" thread's decisions when its FFmpeg ends: a restart after pictures, the back-off after
// failed starts, and JPEG instead of an H.264 capture that never delivered. A scripted source stands in for
// the game window and FFmpeg: each start runs the next shell script of its list.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/fsutil.h"
#include "capture/live.h"
#include "support/test_log.h"
#include "support/test_support.h"

namespace tickreel::live {
namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Start {
    bool mjpeg = true;
    Steady::time_point at;
    std::optional<x11::Rect> on_screen;
};

// The window is always there; each start runs the next script (the last one again when the list runs out),
// and an empty script is a start that fails.
class ScriptedSource : public LiveSource {
public:
    ScriptedSource(std::vector<std::string> scripts, bool nvenc) : scripts_(std::move(scripts)), nvenc_(nvenc) {}

    std::variant<LiveTarget, std::string> target() override {
        std::lock_guard guard(lock_);
        return LiveTarget{1, width_, 600, nvenc_, on_screen_};
    }
    // The game window's client area becomes `width` wide.
    void resize(std::int32_t width) { width_ = width; }
    // Only `part` of the window is on the screen now; none: all of it.
    void move(std::optional<x11::Rect> part) {
        std::lock_guard guard(lock_);
        on_screen_ = part;
    }

    Result<platform::Child> spawn(const LiveTarget& target, std::uint32_t, std::uint32_t, bool mjpeg) override {
        std::string script;
        {
            std::lock_guard guard(lock_);
            starts_.push_back({mjpeg, Steady::now(), target.on_screen});
            script = scripts_[std::min(starts_.size(), scripts_.size()) - 1];
        }
        if (script.empty()) return std::unexpected(Error("no FFmpeg here"));
        return platform::spawn(
            {.argv = {"sh", "-c", script}, .out = platform::Stdio::pipe(), .err = platform::Stdio::pipe()});
    }

    bool quitting() override { return false; }

    std::vector<Start> starts() const {
        std::lock_guard guard(lock_);
        return starts_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> scripts_;
    std::vector<Start> starts_;
    bool nvenc_;
    std::atomic<std::int32_t> width_{800};
    std::optional<x11::Rect> on_screen_;
};

// A JPEG the frame cutter takes whole.
std::string tiny_jpeg() {
    return std::string("\xFF\xD8\xFF\xDB\x00\x03q", 7) + std::string("\xFF\xDA\x00\x03s\x12\x34\xFF\xD9", 10);
}

// One watcher of a live view run by a scripted source, reading the statuses the thread publishes.
class Watched {
public:
    Watched(std::vector<std::string> scripts, bool h264)
        : source_(new ScriptedSource(std::move(scripts), h264)),
          view_(std::unique_ptr<LiveSource>(source_), SystemClock::instance()) {
        next_ = view_.hub()->add_client({640, h264, true}).next_message;
        view_.ensure_running();
    }

    // Every status up to and including the first that `done` accepts; fails the test after 30 s without it.
    std::vector<LiveStatus> statuses_until(const std::function<bool(const LiveStatus&)>& done) {
        std::vector<LiveStatus> seen;
        const auto limit = SystemClock::instance().deadline_in(30s);
        while (!limit.passed()) {
            auto got = view_.hub()->channel().receive(next_, limit);
            if (got.kind != Broadcast::Received::Kind::message) continue;
            auto* status = std::get_if<StatusRef>(&got.message);
            if (!status) continue;
            seen.push_back(**status);
            if (done(seen.back())) return seen;
        }
        ADD_FAILURE() << "no awaited status; the last was " << (seen.empty() ? "none" : seen.back().state);
        return seen;
    }

    std::vector<LiveStatus> statuses_until(const std::string& state, std::uint64_t capture) {
        return statuses_until([&](const LiveStatus& s) { return s.state == state && s.capture == capture; });
    }

    std::vector<Start> starts() const { return source_->starts(); }
    void resize(std::int32_t width) { source_->resize(width); }
    void move(std::optional<x11::Rect> part) { source_->move(part); }

private:
    ScriptedSource* source_;
    LiveView view_;
    std::uint64_t next_ = 0;
};

std::vector<std::string> states_of(const std::vector<LiveStatus>& statuses) {
    std::vector<std::string> states;
    for (const auto& s : statuses) states.push_back(s.state + " " + std::to_string(s.capture));
    return states;
}

class LiveThread : public ::testing::Test {
protected:
    std::string picture_script(const std::string& then) {
        const auto file = dir_ / "picture.jpg";
        EXPECT_TRUE(fsutil::write_atomic(file, tiny_jpeg()));
        return "cat '" + file.string() + "'; " + then;
    }
    std::string log_since_start() const { return testing::TestLog::instance().since(log_mark_); }

    testing::TempDir dir_;
    std::size_t log_mark_ = testing::TestLog::instance().mark();
};

TEST_F(LiveThread, AnFFmpegThatEndsAfterPicturesIsStartedAgainAfterASecond) {
    Watched watched({picture_script("exit 0"), picture_script("exec sleep 60")}, false);
    auto statuses = watched.statuses_until("live", 2);
    EXPECT_EQ(states_of(statuses), (std::vector<std::string>{"starting 1", "live 1", "starting 2", "live 2"}));
    const auto starts = watched.starts();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_GE(starts[1].at - starts[0].at, 1s);
    EXPECT_NE(log_since_start().find("Live view: FFmpeg exited (exit code 0) after "), std::string::npos);
}

TEST_F(LiveThread, ThreeFailedStartsInARowBackOffAndShowTheLastFailure) {
    // A start that fails, an FFmpeg that ends with an error line, one that ends silently.
    Watched watched({"", "echo 'Opening the display' >&2; echo '  Cannot open display :9 ' >&2; exit 1", "exit 3"},
                    false);
    auto statuses = watched.statuses_until([](const LiveStatus& s) { return s.state == "failed"; });
    EXPECT_EQ(states_of(statuses), (std::vector<std::string>{"starting 1", "starting 2", "starting 3", "failed 3"}));
    EXPECT_EQ(statuses.back().error, "FFmpeg stopped (exit code 3)");
    const auto starts = watched.starts();
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_GE(starts[1].at - starts[0].at, 1s);
    EXPECT_GE(starts[2].at - starts[1].at, 2s);
    const auto log = log_since_start();
    EXPECT_NE(log.find("Live view: FFmpeg exited (exit code 1) after "), std::string::npos) << log;
    EXPECT_NE(log.find(" s: Cannot open display :9\n"), std::string::npos) << log;
}

TEST_F(LiveThread, AnH264CaptureWithoutAPictureGivesWayToJpeg) {
    Watched watched({"exit 1", picture_script("exec sleep 60")}, true);
    auto statuses = watched.statuses_until("live", 2);
    ASSERT_EQ(states_of(statuses), (std::vector<std::string>{"starting 1", "starting 2", "live 2"}));
    EXPECT_EQ(statuses[0].codec, LiveCodec::h264);
    EXPECT_EQ(statuses[1].codec, LiveCodec::mjpeg);
    const auto starts = watched.starts();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_FALSE(starts[0].mjpeg);
    EXPECT_TRUE(starts[1].mjpeg);
    EXPECT_NE(log_since_start().find("Live view: H.264 didn't start; sending JPEGs instead"), std::string::npos);
}

TEST_F(LiveThread, AWindowThatStaysResizedIsCapturedAgainAtItsNewShape) {
    Watched watched({picture_script("exec sleep 60")}, false);
    auto first = watched.statuses_until("live", 1);
    EXPECT_EQ(first.back().size, (std::pair<std::uint32_t, std::uint32_t>{640, 480}));
    watched.resize(1000);
    auto statuses = watched.statuses_until("live", 2);
    EXPECT_EQ(states_of(statuses), (std::vector<std::string>{"starting 2", "live 2"}));
    EXPECT_EQ(statuses.back().size, (std::pair<std::uint32_t, std::uint32_t>{640, 384}));
    EXPECT_NE(log_since_start().find("Live view: stopped after "), std::string::npos);
}

// x11grab reports a window it can't read as the display's "Permission denied": the viewer is told what that means.
TEST_F(LiveThread, AGrabThatCantReadTheWindowIsToldInPlainWords) {
    Watched watched({"echo ':0: Permission denied' >&2; exit 1"}, false);
    auto statuses = watched.statuses_until([](const LiveStatus& s) { return s.state == "failed"; });
    EXPECT_EQ(statuses.back().error, "The game window's picture can't be read: is part of it off the screen?");
}

TEST_F(LiveThread, AWindowPartlyOffTheScreenIsCapturedOnItsPartOnTheScreenAndWholeOnceBack) {
    Watched watched({picture_script("exec sleep 60")}, false);
    watched.statuses_until("live", 1);
    const x11::Rect part{120, 0, 680, 600};
    watched.move(part);
    watched.statuses_until("live", 2);
    watched.move(std::nullopt);
    watched.statuses_until("live", 3);
    const auto starts = watched.starts();
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[0].on_screen, std::nullopt);
    EXPECT_EQ(starts[1].on_screen, part);
    EXPECT_EQ(starts[2].on_screen, std::nullopt);
}

}  // namespace
}  // namespace tickreel::live
