// The recorder's stop and its handling of an FFmpeg that ended by itself, with stand-in processes.
#include "capture/recorder.h"

#include <csignal>
#include <utility>

#include <gtest/gtest.h>

#include "capture/peers.h"
#include "capture/recorder_parts.h"
#include "state/app_state.h"
#include "support/test_log.h"
#include "support/test_support.h"

namespace tickreel::recorder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stands in for the footage index. It writes the recorder's ingestions and changes of current run
// into one list, so a test can compare both the calls and their order. Notes of a first picture
// are dropped, and the footage has no oldest or newest time.
struct FakeFootage final : FootageIndex {
    std::vector<std::string> calls;
    std::size_t new_segments = 0;  // what the next ingestion finds
    std::size_t ingest_playlist(const std::string& run) override {
        calls.push_back("ingest " + run);
        // Hands the count out once and sets it back to zero, so a value set by a test counts as
        // new segments for a single ingestion and later ones find nothing.
        return std::exchange(new_segments, 0);
    }
    void set_current_run(std::optional<std::string> run) override {
        calls.push_back("current " + run.value_or("none"));
    }
    void note_first_picture(const std::string&, std::int64_t) override {}
    std::optional<std::int64_t> oldest_start_ms() override { return std::nullopt; }
    std::optional<std::int64_t> newest_end_ms() override { return std::nullopt; }
};

// A clock that moves only when told to, and counts the recorder's looks at it.
class WatchedClock final : public Clock {
public:
    std::int64_t wall_ms() const override { return moved.wall_ms(); }
    std::int64_t steady_ms() const override {
        ++looks;
        return moved.steady_ms();
    }
    bool sleep_for(std::chrono::milliseconds time, std::stop_token stop) const override {
        return moved.sleep_for(time, std::move(stop));
    }
    ManualClock moved;
    // Mutable because the const steady_ms counts here, and atomic because the clock-mover thread
    // reads it while the recorder is still looking at the clock.
    mutable std::atomic<int> looks{0};
};

class RecorderStop : public ::testing::Test {
protected:
    // Members are built in the order they are declared, not in the order written here. seams()
    // runs while `rec` is being built and uses `clock`, and `rec` takes `parts` and `footage`, so
    // `rec` has to stay declared after all of these.
    RecorderStop() : parts(testing::recorder_parts(dir.path())), app(parts.state), rec(parts, &footage, {}, seams()) {
        mark = testing::TestLog::instance().mark();
        fs::create_directories(dir / "rec/buffer/1700000000000");
    }
    Seams seams() {
        Seams s{.clock = clock};
        // The lambda reads the fixture's `window` at each call, so a test changes what the
        // recorder sees next by assigning that member. Both search arguments are ignored.
        s.find_window = [this](std::string_view, std::string_view) { return window; };
        s.display = {};
        return s;
    }
    // A run whose "FFmpeg" is `argv`, with `log_text` as its ffmpeg.log.
    void give_run(std::vector<std::string> argv, const std::string& log_text = "") {
        platform::SpawnOptions options;
        options.argv = std::move(argv);
        // A piped input keeps `head -c 1` waiting until the recorder writes to it; the one byte of
        // a "q" is then enough to end it.
        options.in = platform::Stdio::pipe();
        auto child = platform::spawn(options);
        ASSERT_TRUE(child);
        RecorderRun run;
        run.child = std::move(*child);
        run.run_name = "1700000000000";
        run.run_dir = dir / "rec/buffer/1700000000000";
        // The test clock stands still, so a run started at the recorder's present time is still
        // about 0 s old at the next tick. The test of a young run's encoder depends on that.
        run.started_ms = rec.now();
        run.window = 42;
        run.client_width = 800;
        run.client_height = 600;
        rec.run = std::move(run);
        testing::write_text(dir / "rec/buffer/1700000000000/ffmpeg.log", log_text);
    }
    // The test log is one shared instance, so only text after this test's mark is returned; lines
    // of earlier tests can't satisfy or spoil an expectation.
    std::string log() const { return testing::TestLog::instance().since(mark); }

    testing::TempDir dir;
    WatchedClock clock;
    FakeFootage footage;
    std::optional<window::GameWindow> window;
    Parts parts;
    std::shared_ptr<state::AppState> app;
    Recorder rec;
    std::size_t mark = 0;
};

TEST_F(RecorderStop, WithoutARunDoesNothing) {
    stop_ffmpeg(rec, "paused");
    EXPECT_EQ(log(), "");
    EXPECT_TRUE(footage.calls.empty());
}

// `head -c 1` ends after reading one byte, as FFmpeg does on "q". The recorder's clock never moves
// here, so no time limit on it can run out, and the 4 s measured in real time show that the
// process ended because it was asked.
TEST_F(RecorderStop, AsksWithQAndFinishesTheRun) {
    give_run({"head", "-c", "1"});
    // A resize was being timed when the stop came. The stop has to clear it along with the run, or
    // the old time would count against the next run's window.
    rec.resized_since = 5;
    const auto started = std::chrono::steady_clock::now();
    stop_ffmpeg(rec, "paused");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    EXPECT_FALSE(rec.run);
    EXPECT_FALSE(rec.resized_since);
    EXPECT_NE(log().find("Stopping recording: paused"), std::string::npos);
    // The order matters: the last segments are ingested under the run's name before the current
    // run is cleared.
    EXPECT_EQ(footage.calls, (std::vector<std::string>{"ingest 1700000000000", "current none"}));
}

// `sleep` never reads its input, so only the kill can end it early. stop_ffmpeg blocks this
// thread, so a second thread moves the clock: to 4999 ms, where the process must still live, then
// by 1 ms to 5000.
TEST_F(RecorderStop, KillsAnFfmpegThatIgnoresQWhenFiveSecondsHavePassedOnItsClock) {
    give_run({"sleep", "30"});
    // Built before the stop, because the run and its pid are gone afterwards. An ended child keeps
    // its /proc entry until it is waited for, so the entry's absence at the end shows that it was
    // reaped as well as killed.
    const fs::path process = "/proc/" + std::to_string(rec.run->child.pid());
    bool alive_just_before = false;
    auto mover = NamedThread::start("clock-mover", [&] {
        ASSERT_TRUE(
            testing::wait_until([&] { return log().find("Stopping recording: quitting") != std::string::npos; }, 10s));
        clock.moved.advance(4'999);
        // The count is read after the clock has moved, so the next look sees 4999 ms. Once a
        // second look begins, the recorder has already acted on the first, which makes the check
        // for a living process meaningful rather than a matter of luck.
        const int looks = clock.looks;
        ASSERT_TRUE(testing::wait_until([&] { return clock.looks >= looks + 2; }, 10s));
        alive_just_before = fs::exists(process);
        clock.moved.advance(1);
    });
    ASSERT_TRUE(mover);
    const auto started = std::chrono::steady_clock::now();
    stop_ffmpeg(rec, "quitting");
    // The join has to come before `alive_just_before` is read: it is a plain bool written by the
    // other thread.
    mover->join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);  // well before "sleep 30" would end
    EXPECT_TRUE(alive_just_before);
    EXPECT_FALSE(fs::exists(process));
    EXPECT_EQ(footage.calls.back(), "current none");
}

// `false` exits with code 1 at once and the run never had footage, so the encoder is blamed: the
// index goes from 0 to 1. No back-off is set, so the next encoder can be tried without waiting.
TEST_F(RecorderStop, AYoungRunThatDiedStepsToTheNextEncoder) {
    rec.enc.candidates = {"h264_nvenc", "libx264"};
    window = window::GameWindow{"RuneLite", 42, 800, 600, false};
    // The last line with text is surrounded by spaces, a carriage return and an empty line. The
    // message expected in the log is the bare "Conversion failed!".
    give_run({"false"}, "first\n  Conversion failed!  \r\n\n");
    // Waiting for 0 ms only asks whether the child has ended. The tick must come after that, or it
    // would find a living process and have no exit to handle.
    ASSERT_TRUE(testing::wait_until([&] { return rec.run->child.wait_for(0ms).has_value(); }, 60s));
    tick(rec);
    EXPECT_EQ(rec.enc.encoder_index, 1u);
    EXPECT_FALSE(rec.not_before);
    EXPECT_NE(log().find("FFmpeg exited (exit code: 1) after 0."), std::string::npos) << log();
    EXPECT_NE(log().find("s: Conversion failed!\n"), std::string::npos) << log();
    EXPECT_NE(log().find("Encoder h264_nvenc doesn't work here; trying libx264"), std::string::npos);
}

// Differs from the young run above in having produced footage, which proves that the encoder
// works. The index therefore stays at 0, and the failure sets a back-off and a visible error
// instead; the empty log gives "no output".
TEST_F(RecorderStop, ARunThatHadFootageFailsAndBacksOff) {
    rec.enc.candidates = {"h264_nvenc", "libx264"};
    window = window::GameWindow{"RuneLite", 42, 800, 600, false};
    give_run({"false"});
    rec.run->produced_footage = true;
    ASSERT_TRUE(testing::wait_until([&] { return rec.run->child.wait_for(0ms).has_value(); }, 60s));
    tick(rec);
    EXPECT_EQ(rec.enc.encoder_index, 0u);
    EXPECT_TRUE(rec.not_before);
    EXPECT_EQ(parts.status->read().last_error, "FFmpeg stopped: no output");
}

// Killed from outside (the player, the system short of memory): what it wrote last is progress, not a
// reason, and a young run's encoder isn't to blame.
TEST_F(RecorderStop, ARunKilledFromOutsideIsToldAsKilled) {
    rec.enc.candidates = {"h264_nvenc", "libx264"};
    window = window::GameWindow{"RuneLite", 42, 800, 600, false};
    give_run({"sleep", "30"}, "frame=   10 fps=0.0 q=-1.0 size=       0kB\n");
    rec.run->child.signal(SIGKILL);
    ASSERT_TRUE(testing::wait_until([&] { return rec.run->child.wait_for(0ms).has_value(); }, 60s));
    tick(rec);
    EXPECT_EQ(rec.enc.encoder_index, 0u);
    EXPECT_EQ(parts.status->read().last_error, "FFmpeg stopped: it was killed (signal 9)");
}

// Three windows excuse the exit: one shrunk from 800x600 to 640x480, one minimized at its old
// size, and none at all. Every round needs a fresh run because the tick removes the ended one, and
// it must leave neither a back-off nor a step to another encoder.
TEST_F(RecorderStop, AnExitAfterTheWindowShrankOrClosedIsNoFailure) {
    for (auto seen :
         {std::optional(window::GameWindow{"RuneLite", 42, 640, 480, false}),
          std::optional(window::GameWindow{"RuneLite", 42, 800, 600, true}), std::optional<window::GameWindow>()}) {
        window = seen;
        rec.enc.candidates = {"h264_nvenc", "libx264"};
        rec.enc.encoder_index = 0;
        give_run({"true"});
        ASSERT_TRUE(testing::wait_until([&] { return rec.run->child.wait_for(0ms).has_value(); }, 60s));
        tick(rec);
        EXPECT_FALSE(rec.run);
        EXPECT_FALSE(rec.not_before);
        EXPECT_EQ(rec.enc.encoder_index, 0u);
    }
    EXPECT_NE(log().find("FFmpeg exited (exit code: 0) after "), std::string::npos);
}

TEST_F(RecorderStop, WithoutADisplayLeavesTheFfmpegAlone) {
    testing::ScopedEnv calls("FAKE_FFMPEG_CALLS", (dir / "calls").string());
    parts.ffmpeg->set_ffmpeg_path(testing::fake_ffmpeg());
    tick(rec);
    EXPECT_FALSE(fs::exists(dir / "calls"));
    EXPECT_EQ(parts.ffmpeg->ffmpeg_path(), testing::fake_ffmpeg());
    EXPECT_FALSE(rec.ffmpeg_path);
}

// No display: no window can ever be found, so the status says that nothing can be recorded rather than wait
// for RuneLite; a sentence already shown stays.
TEST_F(RecorderStop, WithoutADisplayTheStatusSaysNothingCanBeRecorded) {
    tick(rec);
    EXPECT_EQ(parts.status->read().last_error, std::string(kNoDisplay));
    EXPECT_EQ(parts.status->read().cant_record, std::string(kNoDisplay));
    // Another message takes the place of the first. The next tick must leave it in `last_error`,
    // while `cant_record` goes on giving the lack of a display as the reason.
    parts.status->set_last_error("Port 37717 is already in use.");
    tick(rec);
    EXPECT_EQ(parts.status->read().last_error, "Port 37717 is already in use.");
    EXPECT_EQ(parts.status->read().cant_record, std::string(kNoDisplay));
}

// Passes on a moved clock over a run whose stand-in FFmpeg ends on "q".
class WindowDebounce : public ::testing::Test {
protected:
    // The run matches the default window in id, size and sound settings, so a pass finds nothing
    // to object to until a test changes something. `clock`, `footage` and `parts` must stay
    // declared before `rec`, which is built from them.
    WindowDebounce() : parts(testing::recorder_parts(dir.path())), app(parts.state), rec(parts, &footage, {}, seams()) {
        mark = testing::TestLog::instance().mark();
        parts.ffmpeg->set_ffmpeg_path(fs::path("/usr/bin/ffmpeg"));
        rec.ffmpeg_path = "/usr/bin/ffmpeg";  // already probed; no encoder, so nothing is started again
        platform::SpawnOptions options;
        options.argv = {"head", "-c", "1"};
        options.in = platform::Stdio::pipe();
        RecorderRun run;
        run.child = std::move(*platform::spawn(options));
        run.run_name = "1700000000000";
        run.window = 42;
        run.client_width = 800;
        run.client_height = 600;
        run.sound_at_launch = {true, 100, false, 100, false, 100};  // as the default settings have it
        rec.run = std::move(run);
    }
    Seams seams() {
        Seams s{.clock = clock};
        s.find_window = [this](std::string_view, std::string_view) { return window; };
        s.display = {":99", false};  // the windows are the test's
        return s;
    }
    // Runs a pass at `at` ms with the window as given; true when the run was stopped for `reason`.
    bool pass_stops(std::int64_t at, std::uint32_t w, std::uint32_t h, bool minimized, const std::string& reason) {
        // `at` is a time on the steady clock, which starts at 0, and not a step: passes at 2000
        // and then 3000 advance it by 1000. Times within a test must therefore not go backwards.
        clock.advance(at - clock.steady_ms());
        window = window::GameWindow{"RuneLite", 42, w, h, minimized, shown};
        tick(rec);
        // Both parts are needed: the run must be gone, and the log must give the expected reason.
        // A run that ended for another reason doesn't count.
        return !rec.run &&
               testing::TestLog::instance().since(mark).find("Stopping recording: " + reason) != std::string::npos;
    }

    testing::TempDir dir;
    ManualClock clock{1'700'000'000'000, 0};
    FakeFootage footage;
    std::optional<window::GameWindow> window;
    std::optional<x11::Rect> shown;  // the part of the window on the screen, when not all of it is
    Parts parts;
    std::shared_ptr<state::AppState> app;
    Recorder rec;
    std::size_t mark = 0;
};

TEST_F(WindowDebounce, MinimizedForMoreThanThreeSecondsStops) {
    EXPECT_FALSE(pass_stops(0, 800, 600, true, "game minimized"));
    EXPECT_FALSE(pass_stops(2000, 800, 600, true, "game minimized"));
    EXPECT_FALSE(pass_stops(3000, 800, 600, true, "game minimized"));  // exactly 3 s is not more
    EXPECT_TRUE(pass_stops(3001, 800, 600, true, "game minimized"));
}

// The old size at 2500 ends the first count before its three seconds are up. The second starts at
// 3500, not at 0, so 6500 is exactly 3 s and still allowed, and 6501 stops the run.
TEST_F(WindowDebounce, AResizeUndoneWithinThreeSecondsDoesNotStop) {
    EXPECT_FALSE(pass_stops(0, 1000, 700, false, "game window resized"));
    EXPECT_FALSE(pass_stops(2500, 800, 600, false, "game window resized"));
    EXPECT_FALSE(pass_stops(3500, 1000, 700, false, "game window resized"));
    EXPECT_FALSE(pass_stops(6500, 1000, 700, false, "game window resized"));
    EXPECT_TRUE(pass_stops(6501, 1000, 700, false, "game window resized"));
}

// x11grab that can't read the window neither ends nor writes: a run without a new segment for 10 s is
// started again, and the status and the log say why in plain words.
TEST_F(WindowDebounce, ARunWithoutANewSegmentForTenSecondsIsStartedAgainAndSaysSo) {
    rec.run->run_dir = dir / "run";
    fs::create_directories(dir / "run");
    testing::write_text(dir / "run/ffmpeg.log", "Input #0, x11grab, from ':0':\n:0: Permission denied\n");
    EXPECT_FALSE(pass_stops(9'000, 800, 600, false, "no new footage"));
    // The polling at 9000 ingests this one segment and starts the ten seconds anew. So 19000 is
    // exactly 10 s and passes, and 19001 is the first time that counts as stalled.
    footage.new_segments = 1;
    poll_segments(rec);
    EXPECT_FALSE(pass_stops(19'000, 800, 600, false, "no new footage"));  // ten seconds from that segment
    EXPECT_FALSE(parts.status->read().last_error);
    EXPECT_TRUE(pass_stops(19'001, 800, 600, false, "no new footage"));
    EXPECT_EQ(parts.status->read().last_error,
              "Recording stalled: no footage came for 10 s, so recording was started again");
    const std::string log = testing::TestLog::instance().since(mark);
    EXPECT_NE(log.find("Recording stalled: FFmpeg wrote no footage for 10 s; starting it again. Last from FFmpeg: The "
                       "game window's picture can't be read: is part of it off the screen?"),
              std::string::npos)
        << log;
    // The raw line from FFmpeg's log must be replaced by the plain sentence, not shown beside it.
    EXPECT_EQ(log.find("Permission denied"), std::string::npos) << log;
}

// Only the part of a window on the screen can be grabbed: a run follows that part once the window rests,
// and the whole window once it is back.
TEST_F(WindowDebounce, AWindowPartlyOffTheScreenIsGrabbedAgainOnceItRests) {
    shown = x11::Rect{100, 0, 700, 600};
    EXPECT_FALSE(pass_stops(0, 800, 600, false, "part of the game window off the screen"));
    shown = x11::Rect{300, 0, 500, 600};  // still being dragged
    EXPECT_FALSE(pass_stops(500, 800, 600, false, "part of the game window off the screen"));
    EXPECT_FALSE(pass_stops(1'400, 800, 600, false, "part of the game window off the screen"));
    EXPECT_TRUE(pass_stops(1'500, 800, 600, false, "part of the game window off the screen"));
}

// The run already grabs just the part that is shown, so the first pass finds no difference. The
// whole window is first seen at 500, and a second of rest later, at 1500, the run is stopped.
TEST_F(WindowDebounce, ARunOnPartOfTheWindowStartsAgainWhenAllOfItIsBack) {
    rec.run->grab = x11::Rect{300, 0, 500, 600};
    shown = rec.run->grab;
    EXPECT_FALSE(pass_stops(0, 800, 600, false, "game window back on the screen"));
    shown.reset();
    EXPECT_FALSE(pass_stops(500, 800, 600, false, "game window back on the screen"));
    EXPECT_TRUE(pass_stops(1'500, 800, 600, false, "game window back on the screen"));
}

TEST_F(WindowDebounce, AWindowWhollyOffTheScreenIsNotRecordedAndTheStatusSaysWhy) {
    rec.enc.candidates = {"libx264"};  // a start would be possible but for the window's place
    // An empty rectangle means that nothing of the window is on the screen. No rectangle at all,
    // the default of `shown`, means the opposite: the whole window is visible.
    shown = x11::Rect{};
    EXPECT_FALSE(pass_stops(0, 800, 600, false, "game window off the screen"));
    EXPECT_TRUE(pass_stops(1'000, 800, 600, false, "game window off the screen"));
    clock.advance(10'000);  // past any back-off
    tick(rec);
    EXPECT_FALSE(rec.run);
    EXPECT_EQ(parts.status->read().last_error, std::string(kOffScreen));
}

// Same title and size but id 43 instead of 42. A different window gets no time to settle, so a
// single pass must stop the run.
TEST_F(WindowDebounce, AnotherWindowStopsAtOnce) {
    clock.advance(10);
    window = window::GameWindow{"RuneLite", 43, 800, 600, false};
    tick(rec);
    EXPECT_FALSE(rec.run);
    EXPECT_NE(testing::TestLog::instance().since(mark).find("Stopping recording: game window changed"),
              std::string::npos);
}

// Waking from sleep moves the system clock on while the steady clock stood still; setting the clock moves
// it either way. A second or so between the two is only the clocks read apart.
TEST_F(WindowDebounce, ASystemClockThatJumpsAheadStartsTheRunAgain) {
    EXPECT_FALSE(pass_stops(0, 800, 600, false, "the system clock jumped"));
    clock.move_wall(1'500);
    EXPECT_FALSE(pass_stops(500, 800, 600, false, "the system clock jumped"));
    clock.move_wall(600'000);
    EXPECT_TRUE(pass_stops(1000, 800, 600, false,
                           "the system clock jumped 600 s (the computer slept, or its time was set)"));
}

TEST_F(WindowDebounce, ASystemClockSetBackStartsTheRunAgain) {
    EXPECT_FALSE(pass_stops(0, 800, 600, false, "the system clock jumped"));
    clock.move_wall(-120'000);
    // The sign is kept: setting the clock back by 120000 ms is told as -120 s.
    EXPECT_TRUE(pass_stops(500, 800, 600, false, "the system clock jumped -120 s"));
}

// Notes what the recorder tells the work that follows its footage.
struct NotedListener final : PassListener {
    std::vector<std::string> heard;
    void loop_started() override { heard.push_back("started"); }
    void pass_ended(bool recording) override { heard.push_back(recording ? "pass, recording" : "pass"); }
    void held() override { heard.push_back("held"); }
    void loop_ended() override { heard.push_back("ended"); }
};

// Of the two ticks during the install only the first is heard, as "held"; an ordinary pass follows
// once the install is over. The loop's start and end are missing because tick is called directly,
// and no pass says "recording" because no window is ever found.
TEST(RecorderPassListeners, HearEachPassAndAHoldOnceAtItsStart) {
    testing::TempDir dir;
    FakeFootage footage;
    Parts parts = testing::recorder_parts(dir.path());
    auto gate = std::make_shared<state::FootageGate>(parts.state);
    // Has to be set before the recorder is built from `parts`. The test keeps its own pointer to
    // the same gate to switch the install on and off.
    parts.gate = gate;
    auto listener = std::make_shared<NotedListener>();
    ManualClock clock;
    Seams seams{.clock = clock};
    seams.find_window = [](std::string_view, std::string_view) { return std::optional<window::GameWindow>(); };
    seams.display = {};
    Recorder rec(parts, &footage, PassListeners{.footage = {listener}}, seams);

    tick(rec);
    gate->set_installing(true);
    tick(rec);
    tick(rec);
    gate->set_installing(false);
    tick(rec);
    EXPECT_EQ(listener->heard, (std::vector<std::string>{"pass", "held", "pass"}));
}

TEST(SoundSettings, ChangeWhenASwitchFlipsOrALevelOfARecordedSourceMoves) {
    // The values are pairs of switch and level for the game, Discord and the microphone, so here
    // Discord is off and the microphone records at 80.
    SoundSettings a{true, 100, false, 100, true, 80};
    SoundSettings b = a;
    EXPECT_FALSE(b.differs_from(a));
    b.discord_level = 50;  // Discord is off: its level doesn't count
    EXPECT_FALSE(b.differs_from(a));
    b.mic_level = 90;
    EXPECT_TRUE(b.differs_from(a));
    // Back to equal settings, so that the last check rests on the game's switch alone and not on
    // the microphone level changed before.
    b = a;
    b.game = false;
    EXPECT_TRUE(b.differs_from(a));
}

TEST(LastLogLine, IsTheLastLineWithText) {
    testing::TempDir dir;
    EXPECT_EQ(last_log_line(dir / "missing.log"), "no output");
    testing::write_text(dir / "a.log", "one\r\n  two  \r\n\n   \n");
    EXPECT_EQ(last_log_line(dir / "a.log"), "two");
    // The byte ff can't occur in UTF-8. A log with only such a line is treated like a missing one,
    // so broken text doesn't reach the messages built from it.
    testing::write_text(dir / "b.log", "bad \xff\n");
    EXPECT_EQ(last_log_line(dir / "b.log"), "no output");
}

}  // namespace
}  // namespace tickreel::recorder

namespace tickreel::recorder {
namespace {

// A run's sound with one running source of each of `sources`.
audio::RunSound sound_of(std::initializer_list<audio::SoundSource> sources) {
    // The pipes keep the order of `sources`; tests rely on that when they pick a source by its
    // index.
    audio::RunSound sound;
    sound.first_picture = std::make_shared<std::atomic<std::int64_t>>(0);
    for (auto s : sources) {
        audio::SoundPipeEntry entry;
        entry.audio = std::make_shared<audio::AudioPipe>(s, std::nullopt);
        sound.pipes.push_back(std::move(entry));
    }
    return sound;
}

TEST_F(RecorderStop, ARunWhoseSoundFellBehindIsStartedAgain) {
    rec.ffmpeg_path = "/bin/false";
    window = window::GameWindow{"RuneLite", 42, 800, 600, false};
    give_run({"head", "-c", "1"});
    // Without this the launch settings would differ from the present ones and the run would stop
    // for that reason. The first tick shows that it goes on, so the second stop can only come from
    // `fell_behind`.
    rec.run->sound_at_launch.game = true;  // the settings as they are: nothing changed
    rec.run->sound = sound_of({audio::SoundSource::Game});
    tick(rec);
    EXPECT_TRUE(rec.run);
    rec.run->sound->pipes[0].audio->fell_behind = true;
    tick(rec);
    EXPECT_FALSE(rec.run);
    EXPECT_NE(log().find("Stopping recording: the sound fell behind"), std::string::npos) << log();
}

// The device isn't part of the settings compared with those at launch, so a new choice is passed
// to the running pipe. The level is: moving it from 100 to 80 on a recorded microphone stops the
// run.
TEST_F(RecorderStop, AnotherMicrophoneIsHandedToTheRunningCaptureWithoutARestart) {
    state::change_settings(*app, [](state::Config& c) { c.record_mic = true; });
    rec.ffmpeg_path = "/bin/false";
    window = window::GameWindow{"RuneLite", 42, 800, 600, false};
    give_run({"head", "-c", "1"});
    rec.run->sound_at_launch = {true, 100, false, 100, true, 100};
    rec.run->sound = sound_of({audio::SoundSource::Game, audio::SoundSource::Mic});
    state::change_settings(*app, [](state::Config& c) { c.mic_device = "usb-mic"; });
    tick(rec);
    ASSERT_TRUE(rec.run);
    // Refers into the run's own sound, so it may be used only before the last tick, which stops
    // the run.
    auto& mic = *rec.run->sound->pipes[1].audio;
    EXPECT_TRUE(mic.mic_changed);
    EXPECT_EQ(mic.mic_choice, "usb-mic");
    EXPECT_EQ(log().find("Stopping recording"), std::string::npos);
    state::change_settings(*app, [](state::Config& c) { c.mic_level = 80; });
    tick(rec);
    EXPECT_NE(log().find("Stopping recording: sound settings changed"), std::string::npos);
}

// Each source takes another route. The game has no pipe, only an entry among the failures, and is
// an error. Discord has a pipe with a note and still counts as on. The microphone is on with its
// device's readable name, the missing choice and its silence.
TEST_F(RecorderStop, TheSoundStatusTellsPerSourceWhetherItIsRecordedAndWhyNot) {
    give_run({"head", "-c", "1"});
    rec.run->sound = sound_of({audio::SoundSource::Discord, audio::SoundSource::Mic});
    rec.run->sound->failures.push_back({audio::SoundSource::Game, "Can't find the game's process"});
    auto& discord = *rec.run->sound->pipes[0].audio;
    auto& mic = *rec.run->sound->pipes[1].audio;
    audio::set_source_status(discord, std::nullopt, "Discord isn't running");
    mic.mic_status = {"builtin", "Built-in Audio", "USB Mic", true};
    audio_status(rec, "RuneLite");
    using State = SoundSourceStatus::State;
    EXPECT_EQ(
        parts.status->read().sound,
        (SoundStatus{.game = {.state = State::error, .error = "Can't find the game's process"},
                     .discord = {.state = State::on, .note = "Discord isn't running"},
                     .mic = {.state = State::on, .device = "Built-in Audio", .missing = "USB Mic", .silent = true}}));
    // The first text is the error and the second the note, the reverse of Discord's call above. An
    // error turns the microphone's state from on to error, and the device, missing and silent
    // details are no longer shown.
    audio::set_source_status(mic, "Can't record the microphone: no microphone", std::nullopt);
    audio_status(rec, "RuneLite");
    EXPECT_EQ(parts.status->read().sound->mic,
              (SoundSourceStatus{.state = State::error, .error = "Can't record the microphone: no microphone"}));
    EXPECT_NE(log().find("Can't record the microphone: no microphone"), std::string::npos);
}

TEST_F(RecorderStop, WithoutARunTheSoundStatusShowsWhySoundWasGivenUp) {
    state::change_settings(*app, [](state::Config& c) { c.record_mic = true; });
    rec.no_sound_reason = "FFmpeg couldn't record the sound: Conversion failed!";
    audio_status(rec, std::nullopt);
    const SoundSourceStatus error{.state = SoundSourceStatus::State::error, .error = *rec.no_sound_reason};
    // The reason appears only at sources that are switched on: the game by default and the
    // microphone by the change above. Discord is off and keeps an empty status.
    EXPECT_EQ(parts.status->read().sound, (SoundStatus{.game = error, .discord = {}, .mic = error}));
}

}  // namespace
}  // namespace tickreel::recorder
