// The sound pipe writer against a clock the test moves: where the pipe's samples stand on the clock.
#include "capture/pipe_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "platform/fifo.h"
#include "support/test_log.h"
#include "support/test_support.h"

namespace tickreel::audio {
namespace {

namespace fs = std::filesystem;

// Positions on this clock count sound frames. Starting far above zero leaves room for sound
// captured before the writer starts.
constexpr std::int64_t kStart = 1'000'000'000;  // the clock when the writer starts
// Frames in a millisecond at 48 kHz, so 1'000 * kMs is one second, or 48,000 frames.
constexpr std::int64_t kMs = 48;

// Moves 10 ms per wait and lets the test act at each.
class StepClock final : public WriterClock {
public:
    std::int64_t now() override { return t; }
    void sleep_step() override {
        // Time moves before the hook runs, so the first call sees kStart + 480. Nothing really
        // sleeps, which lets a test cover seconds of sound without waiting.
        t += 10 * kMs;
        if (on_step) on_step(*this);
    }
    std::int64_t t = kStart;
    std::function<void(StepClock&)> on_step;
};

// The value the test's sound has at a clock position: frames tell their own position.
float mark(std::int64_t position) { return static_cast<float>(position - kStart + 100'000); }

// Interleaved stereo, with the right channel the negative of the left. The offset in mark() keeps
// even the earliest frame used here, kStart - 48,000, non-zero (52,000), so a zero in the output
// means silence.
std::vector<float> marked(std::int64_t from, std::int64_t frames) {
    std::vector<float> out;
    for (std::int64_t p = from; p < from + frames; ++p) {
        out.push_back(mark(p));
        out.push_back(-mark(p));
    }
    return out;
}

// Runs the writer on the test's own thread against an ordinary empty file instead of a FIFO, so
// the whole output can be read back once run() returns.
class PipeWriter : public ::testing::Test {
protected:
    PipeWriter() {
        testing::write_text(out, "");
        log_mark = testing::TestLog::instance().mark();
    }
    // Runs the writer to its end on the test's clock.
    void run() {
        WriterArgs args{out, audio, first_picture, &clock};
        pipe_writer_thread(args);
    }
    // Wraps the hook set so far, so assign on_step before calling this: a later assignment would
    // drop the stop, and the writer might never end.
    void stop_at(std::int64_t t) {
        auto before = clock.on_step;
        clock.on_step = [this, t, before](StepClock& c) {
            if (before) before(c);
            if (c.t >= t) audio->stop = true;
        };
    }
    std::vector<float> written() const {
        auto bytes = testing::read_text(out);
        std::vector<float> samples(bytes.size() / sizeof(float));
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
        return samples;
    }
    std::string log() const { return testing::TestLog::instance().since(log_mark); }

    testing::TempDir dir;
    fs::path out = dir / "pipe";
    std::shared_ptr<AudioPipe> audio = std::make_shared<AudioPipe>(SoundSource::Game, std::nullopt);
    std::shared_ptr<std::atomic<std::int64_t>> first_picture = std::make_shared<std::atomic<std::int64_t>>(0);
    StepClock clock;
    std::size_t log_mark = 0;
};

TEST_F(PipeWriter, AFirstPictureReported800MsLateAnchorsTheSampleAfterTheLead) {
    const std::int64_t picture = kStart + 100 * kMs;
    audio->queue.end = kStart - 1'000 * kMs;
    // Four seconds of sound starting 1 s before the clock's start reach to 3 s after it, past the
    // stop at 2 s, so the queue doesn't run dry during the test.
    place_packet(audio->queue, kStart - 1'000 * kMs, marked(kStart - 1'000 * kMs, 4 * 48'000));
    clock.on_step = [this, picture](StepClock& c) {
        if (c.t >= kStart + 800 * kMs) first_picture->store(picture);
    };
    stop_at(kStart + 2'000 * kMs);
    run();
    auto samples = written();
    ASSERT_GT(samples.size(), 2u * 48'000);
    for (std::size_t i = 0; i < 2 * 1'024; ++i) ASSERT_EQ(samples[i], 0.0f) << i;
    // Sample k of the pipe is the clock's picture + k: what was captured before the picture is gone.
    for (std::size_t k = 1'024; k < samples.size() / 2; ++k) {
        ASSERT_EQ(samples[2 * k], mark(picture + static_cast<std::int64_t>(k))) << k;
    }
    EXPECT_TRUE(audio->connected);
}

TEST_F(PipeWriter, WithoutAPictureFor5sItPlacesByTheClockAndKeepsThatAnchorForAnEarlierPicture) {
    std::int64_t fallback_anchor = 0;
    // With steps of 480 frames the first branch runs at kStart + 240,480 and gives the anchor
    // kStart + 240,480 - 4,800 - 1,024 = kStart + 234,656. The second branch then reports a
    // picture 9,600 frames before that. Sound from the anchor stands at the pipe's start but
    // belongs 200 ms after the picture, hence "early" in the log.
    clock.on_step = [&](StepClock& c) {
        if (fallback_anchor == 0 && c.t > kStart + 5'000 * kMs) {
            // The writer's next look: 100 ms behind now, after the 1,024 lead frames.
            fallback_anchor = c.t - 100 * kMs - 1'024;
        } else if (fallback_anchor != 0 && c.t > kStart + 5'500 * kMs) {
            first_picture->store(fallback_anchor - 200 * kMs);
        }
    };
    stop_at(kStart + 6'000 * kMs);
    run();
    EXPECT_NE(log().find("Audio (game): no word of the video's first frame, placing the samples by the clock"),
              std::string::npos);
    EXPECT_NE(log().find("Audio (game) is 200 ms early: the video's first frame was reported late"), std::string::npos);
}

TEST_F(PipeWriter, ACaptureGapOf2sIsExactly96000FramesOfSilence) {
    const std::int64_t picture = kStart;
    first_picture->store(picture);
    // The first frame after the lead, so pipe frame k holds position picture + k and the gap
    // starts at k = 1,024 + 24,000 = 25,024.
    const std::int64_t before_gap = picture + 1'024;
    place_packet(audio->queue, before_gap, marked(before_gap, 24'000));
    const std::int64_t after_gap = before_gap + 24'000 + 96'000;
    place_packet(audio->queue, after_gap, marked(after_gap, 24'000));
    // The second packet ends 145,024 frames after the picture, about 3.02 s, so a writer 100 ms
    // behind the clock gets past it before this stop.
    stop_at(kStart + 4'000 * kMs);
    run();
    auto samples = written();
    ASSERT_GE(samples.size() / 2, 1'024u + 144'000u);
    std::size_t zeros = 0;
    // Counts the left channel only. The checks on the frames either side of the gap catch silence
    // that is too long or shifted.
    for (std::size_t k = 1'024 + 24'000; k < 1'024 + 24'000 + 96'000; ++k) zeros += samples[2 * k] == 0.0f;
    EXPECT_EQ(zeros, 96'000u);
    EXPECT_EQ(samples[2 * (1'024 + 24'000 - 1)], mark(before_gap + 23'999));
    EXPECT_EQ(samples[2 * (1'024 + 24'000 + 96'000)], mark(after_gap));
}

TEST_F(PipeWriter, FallingOver30sBehindEndsTheWriterAndAsksForARestart) {
    // The first write would be due 1,440,001 frames late.
    first_picture->store(kStart - 1'024 - 4'800 - 1'440'001);
    // No stop is set, so run() returns only if the writer gives up by itself. The limit is 30 *
    // 48,000 = 1,440,000 frames, and the lag is one frame more.
    run();
    EXPECT_TRUE(audio->fell_behind);
    EXPECT_NE(log().find("Audio (game) fell 30 s behind (the PC slept, or FFmpeg stopped reading): starting again"),
              std::string::npos);
    EXPECT_EQ(written().size(), 2u * 1'024);
}

TEST(PipeWriterFifo, AStopBeforeFFmpegOpensTheFifoEndsTheWriterWithoutWriting) {
    testing::TempDir dir;
    const fs::path fifo = dir / "tickreel-audio-1-game";
    ASSERT_TRUE(platform::make_fifo(fifo));
    auto audio = std::make_shared<AudioPipe>(SoundSource::Game, std::nullopt);
    auto first_picture = std::make_shared<std::atomic<std::int64_t>>(0);
    // No clock is passed here, unlike in the fixture. The lambda holds the test's locals by
    // reference, so the thread must be joined before they go out of scope.
    auto thread = NamedThread::start("audio-game-pipe", [&] { pipe_writer_thread({fifo, audio, first_picture}); });
    ASSERT_TRUE(thread);
    const auto stopped = std::chrono::steady_clock::now();
    SoundPipeEntry entry;
    entry.pipe = fifo;
    entry.audio = audio;
    close_pipe(entry);
    thread->join();
    const auto took = std::chrono::steady_clock::now() - stopped;
    std::printf("the writer ended %lld ms after the stop\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_TRUE(audio->connected);
    EXPECT_FALSE(fs::exists(fifo));
}

// The mode must be exactly owner read and write, and a second call on the same path must fail
// instead of reusing what is there.
TEST(PipeWriterFifo, AFifoThatExistsAlreadyIsRefused) {
    testing::TempDir dir;
    const fs::path fifo = dir / "tickreel-audio-1-game";
    ASSERT_TRUE(platform::make_fifo(fifo));
    EXPECT_EQ((fs::status(fifo).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
    auto again = platform::make_fifo(fifo);
    ASSERT_FALSE(again);
    EXPECT_EQ(error_text(again.error()), "File exists");
}

}  // namespace
}  // namespace tickreel::audio
