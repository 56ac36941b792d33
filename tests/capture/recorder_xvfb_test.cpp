// The recorder against a real X server, the fake game window, Debian's FFmpeg and the real buffer index.
#include "capture/recorder.h"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <regex>

#include <gtest/gtest.h>

#include "capture/buffer_footage.h"
#include "capture/buffered_recorder.h"
#include "capture/peers.h"
#include "capture/recorder_parts.h"
#include "platform/spawn.h"
#include "kept/kept.h"
#include "state/app_state.h"
#include "support/test_log.h"
#include "support/test_support.h"

namespace tickreel::recorder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long any wait here may take: a busy machine runs FFmpeg and the fake window slowly, and every wait
// ends as soon as what it waits for has happened.
constexpr auto kPatience = 90s;

// True while some process runs with its working folder in `dir` (every run's FFmpeg does).
bool process_in(const fs::path& dir) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        auto name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        auto cwd = fs::read_symlink(entry.path() / "cwd", ec);
        if (!ec && cwd == dir) return true;
    }
    return false;
}

// The first picture of a segment as 8-bit grey, or empty.
std::string grey_frame(const fs::path& segment) {
    platform::SpawnOptions options;
    options.argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", segment.string(), "-frames:v", "1",
                    "-f",     "rawvideo",     "-pix_fmt",  "gray",  "-"};
    options.out = platform::Stdio::pipe();
    auto ran = platform::run(options, {.time_limit = kPatience, .out_cap = 16u << 20});
    return ran ? ran->out : std::string();
}

// How many bright pixels the tick counter's corner holds (the counter is drawn in yellow there).
int bright_in_counter(const std::string& grey, int width) {
    int bright = 0;
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 420; ++x) {
            std::size_t at = static_cast<std::size_t>(y * width + x);
            if (at < grey.size() && static_cast<unsigned char>(grey[at]) > 180) ++bright;
        }
    }
    return bright;
}

class RecorderUnderXvfb : public ::testing::Test {
protected:
    void SetUp() override { mark = testing::TestLog::instance().mark(); }
    // Starts the recorder thread with the start-up "encoder" setting and the FFmpeg at `ffmpeg`.
    void start(std::string encoder = "libx264", fs::path ffmpeg = "/usr/bin/ffmpeg",
               std::shared_ptr<const storage::GameEvents> events = nullptr) {
        state::Config config;
        config.encoder = std::move(encoder);  // a named encoder runs without test encodes
        config.fps = 10;
        config.record_audio = false;
        auto made = testing::buffered_parts(dir.path(), config, ffmpeg);
        made.parts.audio_streams->load();
        parts = made.parts;
        parts.encounters = encounters;
        app = parts.state;
        cell = made.cell;
        footage = std::make_unique<BufferFootage>(cell, library);
        Seams seams = testing::display_seams(xvfb.display());
        seams.pass_done = [this] { ++passes; };
        PassListeners listeners;
        listeners.events = std::move(events);
        auto started = NamedThread::start("recorder",
                                          [this, seams, listeners] { run_loop(parts, *footage, listeners, seams); });
        ASSERT_TRUE(started);
        thread = std::move(*started);
    }
    void TearDown() override {
        if (app) app->quitting = true;
        thread.join();
    }
    // Waits until the recorder has made `count` more supervision passes, so that what they would have
    // done is done.
    void wait_for_passes(int count) {
        const int seen = passes;
        ASSERT_TRUE(testing::wait_until([&] { return passes >= seen + count; }, kPatience)) << log();
    }
    std::string log() const { return testing::TestLog::instance().since(mark); }
    // The run name of the last "Recording" line with `size` and `encoder`, once one is logged.
    std::optional<std::string> wait_for_run(const std::string& size, std::chrono::milliseconds limit,
                                            const std::string& encoder = "libx264") {
        std::optional<std::string> found;
        testing::wait_until(
            [&] {
                std::smatch m;
                std::string text = log();
                std::regex line("Recording \"RuneLite\" \\(" + size + "\\) with " + encoder +
                                " \\(MPEG-TS\\) into run (\\d+)");
                for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator();
                     ++it) {
                    found = (*it)[1];
                }
                return found.has_value();
            },
            limit);
        return found;
    }
    // The run name of the last "Recording" line with `size`, once it is another than `than`.
    std::optional<std::string> wait_for_run_after(const std::string& size, const std::string& than) {
        std::optional<std::string> found;
        const bool seen = testing::wait_until(
            [&] {
                found = wait_for_run(size, 0ms);
                return found && *found != than;
            },
            kPatience);
        return seen ? found : std::nullopt;
    }
    bool logged(const std::string& text, std::chrono::milliseconds limit) {
        return testing::wait_until([&] { return log().find(text) != std::string::npos; }, limit);
    }
    std::size_t total_indexed() {
        return cell->with([](const buffer::BufferIndex& index) { return index.segments.size(); });
    }
    std::size_t indexed(const std::string& run) {
        return cell->with([&](const buffer::BufferIndex& index) {
            return static_cast<std::size_t>(std::count_if(index.segments.begin(), index.segments.end(),
                                                          [&](const auto& s) { return s.run == run; }));
        });
    }

    testing::Xvfb xvfb;
    testing::TempDir dir;
    std::shared_ptr<kept::LibraryCell> library = std::make_shared<kept::LibraryCell>();
    Parts parts;
    std::shared_ptr<const storage::Encounters> encounters;  // none: no instance is ever open
    std::shared_ptr<state::AppState> app;
    std::shared_ptr<buffer::IndexCell> cell;
    std::unique_ptr<BufferFootage> footage;
    std::size_t mark = 0;
    std::atomic<int> passes{0};
    NamedThread thread;
};

TEST_F(RecorderUnderXvfb, RecordsTheWindowAndFollowsPauseResizeAndClose) {
    testing::FakeGameWindow game("640x360");
    start();
    auto run = wait_for_run("640x360", kPatience);
    ASSERT_TRUE(run) << log();
    const fs::path run_dir = dir / "rec/buffer" / *run;
    ASSERT_TRUE(testing::wait_until([&] { return indexed(*run) >= 2; }, kPatience)) << log();
    {
        const auto shown = parts.status->read();
        EXPECT_TRUE(shown.recording);
        EXPECT_EQ(shown.encoder, "libx264");
        EXPECT_EQ(shown.width, 640);
        EXPECT_EQ(shown.window, game.id());
    }
    EXPECT_TRUE(fs::exists(run_dir / "live.m3u8"));
    EXPECT_TRUE(fs::exists(run_dir / "seg_000001.ts"));
    EXPECT_NE(testing::read_text(run_dir / "index.jsonl").find("seg_000000.ts"), std::string::npos);
    EXPECT_TRUE(fs::exists(run_dir / "sync.json"));
    EXPECT_EQ(testing::read_text(dir / "data/audio-streams.json"), "{\"" + *run + "\":[]}");
    const std::string ffmpeg_log = testing::read_text(run_dir / "ffmpeg.log");
    EXPECT_NE(ffmpeg_log.find("x11grab"), std::string::npos);
    EXPECT_EQ(ffmpeg_log.find("Parsed_showinfo"), std::string::npos);

    const auto first = grey_frame(run_dir / "seg_000000.ts");
    const auto second = grey_frame(run_dir / "seg_000001.ts");
    ASSERT_EQ(first.size(), 640u * 360u);
    ASSERT_EQ(second.size(), first.size());
    EXPECT_GT(bright_in_counter(first, 640), 500);
    EXPECT_NE(first.substr(0, 640 * 120), second.substr(0, 640 * 120));  // the counter moved on

    game.command("resize 800 600");
    auto resized = wait_for_run("800x600", kPatience);
    ASSERT_TRUE(resized) << log();
    EXPECT_NE(*resized, *run);

    app->paused = true;
    ASSERT_TRUE(logged("Stopping recording: paused", kPatience)) << log();
    const fs::path paused_dir = dir / "rec/buffer" / *resized;
    ASSERT_TRUE(testing::wait_until([&] { return !process_in(paused_dir); }, kPatience));

    app->paused = false;
    std::optional<std::string> resumed;
    ASSERT_TRUE(testing::wait_until(
        [&] {
            resumed = wait_for_run("800x600", 0ms);
            return resumed && *resumed != *resized;
        },
        kPatience))
        << log();

    // Minimized, x11grab can't capture: no run until the window is back.
    auto recording = [&] { return parts.status->read().recording; };
    const std::string before_minimize = *resumed;
    game.command("minimize");
    ASSERT_TRUE(testing::wait_until([&] { return !recording(); }, kPatience)) << log();
    wait_for_passes(3);
    EXPECT_FALSE(recording());
    EXPECT_EQ(wait_for_run("800x600", 0ms), resumed);
    game.command("restore");
    ASSERT_TRUE(testing::wait_until(
        [&] {
            resumed = wait_for_run("800x600", 0ms);
            return resumed && *resumed != before_minimize;
        },
        kPatience))
        << log();
    ASSERT_TRUE(testing::wait_until(recording, kPatience));

    const fs::path last_dir = dir / "rec/buffer" / *resumed;
    game.close();
    ASSERT_TRUE(testing::wait_until([&] { return !process_in(last_dir); }, kPatience)) << log();
    ASSERT_TRUE(testing::wait_until([&] { return !parts.status->read().recording; }, kPatience));
    wait_for_passes(3);
    EXPECT_EQ(wait_for_run("800x600", 0ms), resumed);

    app->quitting = true;
    thread.join();
    EXPECT_TRUE(parts.status->finished());
}

// x11grab can't read a window that is partly off the screen, and neither ends nor writes then: the recorder
// grabs the part on the screen meanwhile, in a picture of the window's size, and the whole window once it is
// back, with no Stop and Start.
TEST_F(RecorderUnderXvfb, AWindowPartlyOffTheScreenForTenSecondsAndBackGoesOnBeingRecorded) {
    testing::FakeGameWindow game("640x360");
    start();
    auto whole = wait_for_run("640x360", kPatience);
    ASSERT_TRUE(whole) << log();
    ASSERT_TRUE(testing::wait_until([&] { return indexed(*whole) >= 1; }, kPatience)) << log();

    game.command("move -200 40");
    const auto part = wait_for_run_after("640x360", *whole);
    ASSERT_TRUE(part) << log();
    EXPECT_NE(log().find("into run " + *part + ", only the part on the screen (440x360 at 200,0)"), std::string::npos)
        << log();
    // Five segments: ten seconds of the window partly off the screen, recorded as they went.
    ASSERT_TRUE(testing::wait_until([&] { return indexed(*part) >= 5; }, kPatience)) << log();
    {
        const auto shown = parts.status->read();
        EXPECT_TRUE(shown.recording);
        EXPECT_FALSE(shown.last_error) << *shown.last_error;
        EXPECT_EQ(shown.capture_note, std::string(kPartOffScreen));
        EXPECT_EQ(shown.width, 640);
        EXPECT_EQ(shown.height, 360);
    }
    const auto frame = grey_frame(dir / "rec/buffer" / *part / "seg_000001.ts");
    ASSERT_EQ(frame.size(), 640u * 360u);
    const auto at = [&](int x, int y) {
        return static_cast<unsigned char>(frame[static_cast<std::size_t>(y * 640 + x)]);
    };
    EXPECT_LT(at(100, 300), 12);  // off the screen: black
    EXPECT_GT(at(400, 300), 24);  // the window's own background

    const std::size_t before = total_indexed();
    game.command("move 0 0");
    const auto back = std::chrono::steady_clock::now();
    ASSERT_TRUE(testing::wait_until([&] { return total_indexed() > before; }, kPatience)) << log();
    EXPECT_LT(std::chrono::steady_clock::now() - back, 5s) << log();
    const auto again = wait_for_run_after("640x360", *part);
    ASSERT_TRUE(again) << log();
    EXPECT_NE(log().find("Stopping recording: game window back on the screen"), std::string::npos) << log();
    ASSERT_TRUE(testing::wait_until([&] { return indexed(*again) >= 1; }, kPatience)) << log();
    EXPECT_EQ(log().find("into run " + *again + ", only"), std::string::npos) << log();
    EXPECT_TRUE(testing::wait_until([&] { return !parts.status->read().capture_note; }, kPatience));
    EXPECT_EQ(log().find("Recording stalled"), std::string::npos) << log();
}

// Sound stream names are forgotten a day before the oldest footage or saved replay begins, except those of
// runs a saved replay holds: a run of over a day outlives that cut-off.
TEST_F(RecorderUnderXvfb, ANewRunKeepsTheSoundStreamNamesOfRunsThatASavedReplayHolds) {
    constexpr std::int64_t kDay = 86'400'000;
    const fs::path saved = dir / "kept" / "saved";
    fs::create_directories(saved);
    testing::write_text(saved / "1000_seg_000000.ts", "");
    kept::KeptSummary summary;
    summary.id = "saved";
    summary.start_ms = 1000 + 2 * kDay;
    library->replace({dir / "kept", {summary}, {}});
    fs::create_directories(dir / "data");
    testing::write_text(dir / "data/audio-streams.json", R"({"1000":["game"],"2000":["game"]})");
    testing::FakeGameWindow game("640x360");
    start();
    auto run = wait_for_run("640x360", kPatience);
    ASSERT_TRUE(run) << log();
    EXPECT_EQ(testing::read_text(dir / "data/audio-streams.json"), R"({"1000":["game"],")" + *run + "\":[]}");
}

TEST_F(RecorderUnderXvfb, ClosingTheGameInsideAnInstanceLeavesIt) {
    auto marks = std::make_shared<storage::Encounters>();
    encounters = marks;
    auto door = std::make_shared<const storage::GameEvents>(
        storage::EventRecords{nullptr, nullptr, marks}, std::vector<storage::EventListener>{}, SystemClock::instance());
    door->record_event({{"type", "instance"}, {"inInstance", true}, {"encounter", "Theatre of Blood"}});
    testing::FakeGameWindow game("640x360");
    start("libx264", "/usr/bin/ffmpeg", door);
    ASSERT_TRUE(wait_for_run("640x360", kPatience)) << log();
    game.close();
    EXPECT_TRUE(logged("Left an instance (window closed)", kPatience)) << log();
    EXPECT_TRUE(marks->marks().left.has_value());
}

TEST_F(RecorderUnderXvfb, NeverRecordsAWindowBelowTheMinimumSize) {
    testing::FakeGameWindow game("199x150");
    start();
    ASSERT_TRUE(testing::wait_until([&] { return parts.status->read().window_title == "RuneLite"; }, kPatience))
        << log();
    wait_for_passes(3);  // passes that see the window
    EXPECT_FALSE(wait_for_run("199x150", 0ms)) << log();
    EXPECT_FALSE(parts.status->read().recording);
}

TEST_F(RecorderUnderXvfb, AnEncoderThatFailsInARecordingMakesWayForTheNextThatPasses) {
    testing::ScopedEnv works("FAKE_FFMPEG_WORKS", "h264_nvenc libx264");
    testing::ScopedEnv records("FAKE_FFMPEG_RECORDS", "libx264");
    testing::FakeGameWindow game("320x240");
    start("auto", testing::fake_ffmpeg());
    auto run = wait_for_run("320x240", kPatience, "libx264");
    ASSERT_TRUE(run) << log();
    const auto text = log();
    EXPECT_NE(text.find("Test encode with h264_nvenc worked"), std::string::npos);
    EXPECT_NE(text.find("Recording \"RuneLite\" (320x240) with h264_nvenc (MPEG-TS)"), std::string::npos);
    EXPECT_NE(text.find("FFmpeg exited (exit code: 1) after "), std::string::npos);
    EXPECT_NE(text.find("s: Error initializing output stream 0:0"), std::string::npos);
    EXPECT_NE(text.find("Encoder h264_nvenc doesn't work here; trying libx264"), std::string::npos);
    EXPECT_FALSE(parts.status->read().last_error);  // a fallback is no failure to show
}

}  // namespace
}  // namespace tickreel::recorder
