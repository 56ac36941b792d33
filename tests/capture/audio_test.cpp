// Placing captured sound on the sound clock, choosing what to record, and the level cell.
#include "capture/audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/test_log.h"

namespace tickreel::audio {
namespace {

// Sound is interleaved stereo, so a frame is two floats: 480 frames give 960 samples, all of the
// same value.
std::vector<float> frames_of(std::int64_t count, float value) {
    return std::vector<float>(static_cast<std::size_t>(count) * 2, value);
}

std::int64_t queued_frames(const SampleQueue& q) { return static_cast<std::int64_t>(q.samples.size() / 2); }

struct Placement {
    const char* what;
    std::int64_t gap;       // the packet's position minus the queue's end
    std::int64_t frames;    // in the packet
    std::int64_t zeros;     // silence frames put before it
    std::int64_t repeated;  // frames of it repeated before it
    std::int64_t dropped;   // of its frames
};

// The queue starts with 100 frames at 10'000, so it ends at 10'100, and each case puts one packet
// at that end plus its gap. At 48 frames a millisecond, 240 frames are 5 ms and 960 are 20 ms.
// Small gaps are worked off one frame per packet, while large ones are filled with silence or cut
// in one go.
TEST(PlacePacket, PlacesAPacketByItsGapToTheQueue) {
    const Placement cases[] = {
        {"on time", 0, 480, 0, 0, 0},
        {"5 ms late gets one repeated frame", 240, 480, 0, 1, 0},
        {"20 ms late gets 960 frames of silence", 960, 480, 960, 0, 0},
        {"5 ms early loses one frame", -240, 480, 0, 0, 1},
        {"20 ms early loses 960 frames", -960, 1200, 0, 0, 960},
        {"20 ms early and shorter loses all of it", -960, 480, 0, 0, 480},
        {"1 ms off counts as on time", 48, 480, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SampleQueue q;
        place_packet(q, 10'000, frames_of(100, 0.25f));
        auto packet = frames_of(c.frames, 0.5f);
        place_packet(q, 10'100 + c.gap, packet);
        // The net growth in frames. For the 20 ms late packet it is 960 + 0 + 480 - 0 = 1'440, so
        // the queue holds 1'540 frames and ends at 11'540. For the short early one it is 0, and
        // the queue stays as it was.
        const std::int64_t added = c.zeros + c.repeated + c.frames - c.dropped;
        ASSERT_EQ(queued_frames(q), 100 + added);
        EXPECT_EQ(*q.end, 10'100 + added);
        std::int64_t zeros = 0;
        // Sample 200 is the first one after the 100 starting frames, and a step of two reads one
        // channel. Both fill values differ from zero, so only inserted silence is counted.
        for (std::size_t i = 200; i < q.samples.size(); i += 2) zeros += q.samples[i] == 0.0f;
        EXPECT_EQ(zeros, c.zeros);
    }
}

// Ten seconds are 480'000 frames, and this gap is one frame more. Instead of ten seconds of
// silence, the old frames go and the queue holds just the new packet, ending at its own position
// plus 10.
TEST(PlacePacket, AGapOverTenSecondsStartsTheQueueAgain) {
    SampleQueue q;
    place_packet(q, 0, frames_of(100, 0.25f));
    place_packet(q, 100 + 480'001, frames_of(10, 0.5f));
    EXPECT_EQ(queued_frames(q), 10);
    EXPECT_EQ(*q.end, 100 + 480'001 + 10);
}

// Each second is filled with its own number, so a front sample of 1.0 shows that second 0 was
// discarded. 960'000 samples are 480'000 stereo frames. Trimming the front leaves the end position
// alone: it still counts all 11 seconds.
TEST(PlacePacket, KeepsAtMostTenSeconds) {
    SampleQueue q;
    for (int i = 0; i < 11; ++i) place_packet(q, i * 48'000, frames_of(48'000, static_cast<float>(i)));
    EXPECT_EQ(q.samples.size(), 960'000u);
    EXPECT_EQ(q.samples.front(), 1.0f);
    EXPECT_EQ(*q.end, 11 * 48'000);
}

// The queue covers frames 1'000 to 1'099 and the second stream 1'050 to 1'149. The 50 shared
// frames become 0.25 + 0.5 = 0.75, and the other 50 are appended unmixed. Frame n sits at samples
// 2n and 2n + 1.
TEST(MixPacket, SumsAnotherStreamIntoWhatIsQueuedAndPlacesTheRest) {
    SampleQueue q;
    place_packet(q, 1'000, frames_of(100, 0.25f));
    mix_packet(q, 1'050, frames_of(100, 0.5f));
    ASSERT_EQ(queued_frames(q), 150);
    EXPECT_EQ(q.samples[2 * 49], 0.25f);
    EXPECT_EQ(q.samples[2 * 50], 0.75f);
    EXPECT_EQ(q.samples[2 * 99 + 1], 0.75f);
    EXPECT_EQ(q.samples[2 * 100], 0.5f);
    EXPECT_EQ(*q.end, 1'150);
}

TEST(StreamClock, PlacesASteadyStreamByItsCountThroughLateDeliveries) {
    StreamClock clock;
    // The first chunk is anchored by the clock: it arrived at 10'000 with 480 frames, so it began
    // at 9'520. Later chunks begin where the one before ended, whatever the arrival time.
    EXPECT_EQ(clock.place(10'000, 480), 9'520);
    // A busy machine delivers late now and then: the count goes on, no frame is repeated or lost.
    EXPECT_EQ(clock.place(10'480 + 900, 480), 10'000);
    EXPECT_EQ(clock.place(10'960 + 4'800, 480), 10'480);
    EXPECT_EQ(clock.place(11'440, 480), 10'960);
}

TEST(StreamClock, AnchorsAgainWhenClockAndCountPartForGood) {
    StreamClock early;
    early.place(10'000, 480);
    // The clock gives 9'480 - 480 = 9'000, which is before the 10'000 the count expects. Sound
    // cannot arrive before it was captured, so the anchor moves back at once.
    EXPECT_EQ(early.place(10'480 - 1'000, 480), 9'000);  // the first chunk had come late
    StreamClock stalled;
    stalled.place(10'000, 480);
    // Here the clock's 58'001 is 48'001 frames past the count's 10'000, one frame over a second,
    // so a single delivery is enough to anchor again.
    EXPECT_EQ(stalled.place(10'480 + 48'001, 480), 58'001);
    StreamClock drifting;
    drifting.place(10'000, 480);
    std::int64_t now = 10'000, position = 0;
    for (int i = 0; i < 60; ++i) {
        now += 480;
        // The lateness alternates between 2'000 and 2'100 frames over 60 chunks, which is 0.6 s of
        // sound. The last chunk is 2'100 late, yet the position moves by 2'000, so the newest
        // lateness is not what decides.
        position = drifting.place(now + 2'000 + (i % 2) * 100, 480);
    }
    // Late by 2,000 to 2,100 for over 0.5 s: moved by the least of it.
    EXPECT_EQ(position, now - 480 + 2'000);
    StreamClock holed;
    holed.place(10'000, 480);
    // After a hole the count no longer holds, so the next chunk is anchored by the clock, 20'100 -
    // 480 = 19'620, and not at the counted 10'000.
    holed.hole();
    EXPECT_EQ(holed.place(20'100, 480), 19'620);
}

TEST(ChooseMicrophone, TakesTheChosenOneWhileItIsThereElseTheDefault) {
    EXPECT_EQ(choose_microphone("usb", true, "builtin").device, "usb");
    EXPECT_FALSE(choose_microphone("usb", true, "builtin").fell_back);
    EXPECT_EQ(choose_microphone("usb", false, "builtin").device, "builtin");
    EXPECT_TRUE(choose_microphone("usb", false, "builtin").fell_back);
    EXPECT_EQ(choose_microphone(std::nullopt, false, "builtin").device, "builtin");
    EXPECT_FALSE(choose_microphone(std::nullopt, false, std::nullopt).device);
}

// Process 50 has the lowest id of those named Discord, but its parent 900 has that name too, so
// 700 wins. Process 100 is lower still, but its name ranks second. Without any process of the
// first name, the second one is used.
TEST(DiscordRoot, PicksTheFirstNameThenTheLowestIdAndSkipsChildren) {
    std::vector<platform::ProcessEntry> table = {
        {900, 1, "Discord"}, {700, 1, "Discord"}, {100, 1, "DiscordCanary"}, {50, 900, "Discord"}, {40, 1, "bash"}};
    EXPECT_EQ(discord_root(table), 700);
    EXPECT_EQ(discord_root({{100, 1, "DiscordCanary"}, {20, 100, "DiscordCanary"}}), 100);
    EXPECT_FALSE(discord_root({{5, 1, "discordo"}}));
}

TEST(Level, RisesToTheLargestPeakUpToEightAndIgnoresNaN) {
    std::atomic<float> cell{0.0f};
    raise_level(cell, 0.5f);
    raise_level(cell, 0.25f);
    EXPECT_EQ(cell.load(), 0.5f);
    raise_level(cell, 20.0f);
    EXPECT_EQ(cell.load(), 8.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The NaN stands before the largest value, so it must neither become the peak nor stop the
    // search, and -0.3 counts by its magnitude.
    const std::vector<float> samples = {0.1f, nan, -0.3f, 0.2f};
    EXPECT_FLOAT_EQ(peak_of(samples), 0.3f);
}

// A microphone that sends a minute of exact zeros, as one that is muted in hardware does, counts as silent;
// the first minute of each device in a run is logged, and any sound ends it.
TEST(Level, AMinuteOfDigitalSilenceMarksTheMicrophoneSilentAndIsLoggedOncePerDevice) {
    const std::string line = "Microphone: no sound at all from \"Desk Mic\" for a minute (nothing but digital silence)";
    const auto log_mark = testing::TestLog::instance().mark();
    const auto lines = [&] {
        const auto log = testing::TestLog::instance().since(log_mark);
        std::size_t n = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    };
    AudioPipe pipe(SoundSource::Mic, std::nullopt);
    // Logging happens once per device id in a run, so this id must not be used by another test, or
    // the line counted below could already have been spent.
    pipe.mic_status = {.device_id = "level-test-desk-mic", .device_name = "Desk Mic"};
    LevelWatch watch;
    constexpr std::int64_t kPacket = 4'800;  // 100 ms
    std::int64_t at = 1'000 * kPacket;
    const auto zeros_for = [&](std::int64_t ms) {
        // The position `at` is shared by all calls, so each stretch of silence follows straight on
        // the one before. 59'900 ms are 599 packets, just short of the minute, and 200 ms more
        // take it past.
        for (std::int64_t end = at + ms * 48; at < end; at += kPacket) watch.heard(pipe, frames_of(kPacket, 0.0f), at);
    };
    zeros_for(59'900);
    EXPECT_FALSE(pipe.mic().silent);
    zeros_for(200);
    EXPECT_TRUE(pipe.mic().silent);
    EXPECT_EQ(lines(), 1u);
    EXPECT_EQ(pipe.level.load(), 0.0f);

    watch.heard(pipe, frames_of(kPacket, -0.5f), at);
    EXPECT_FALSE(pipe.mic().silent);
    EXPECT_EQ(pipe.level.load(), 0.5f);
    zeros_for(61'000);
    EXPECT_TRUE(pipe.mic().silent);
    EXPECT_EQ(lines(), 1u) << "told once per device in a run";
    watch.heard(pipe, {}, at);  // a packet that carried no samples is silence too
    EXPECT_TRUE(pipe.mic().silent);
}

}  // namespace
}  // namespace tickreel::audio
