// The microphone's capture thread against a private PulseAudio: what it records, what stands in for an
// unplugged choice, and what it says when there is nothing to record.
#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "capture/audio.h"
#include "capture/peers.h"
#include "support/pulse_server.h"
#include "support/test_log.h"
#include "support/test_support.h"

namespace tickreel::audio {
namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 60s;

bool wait_until(const std::function<bool()>& done) { return testing::wait_until(done, kLimit); }

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

class MicCapture : public ::testing::Test {
protected:
    void start(std::optional<std::string> choice) {
        pipe = std::make_shared<AudioPipe>(SoundSource::Mic, std::move(choice));
        CaptureArgs args{SoundSource::Mic, std::nullopt, pipe, nullptr, 300ms, SystemClock::instance()};
        auto started = NamedThread::start("audio-mic", [args]() mutable { capture_thread(std::move(args)); });
        ASSERT_TRUE(started);
        thread = std::move(*started);
    }
    void TearDown() override {
        if (pipe) pipe->stop = true;
        if (thread.joinable()) thread.join();
    }
    // Ends the running pass and waits until the next one has decided what to record.
    bool next_pass() {
        pipe->mic_changed = true;
        return wait_until([&] { return !pipe->mic_changed; });
    }
    bool log_has(const std::string& text) {
        return wait_until([&] { return log().find(text) != std::string::npos; });
    }
    std::string log() const { return testing::TestLog::instance().since(mark); }

    testing::PulseServer pulse;
    std::size_t mark = testing::TestLog::instance().mark();
    std::shared_ptr<AudioPipe> pipe;
    NamedThread thread;
};

TEST_F(MicCapture, WithoutAMicrophoneItSaysSoOnceAndNeverThatOneWasLost) {
    // Only the output's monitor is left, and a monitor is no microphone.
    pulse.pactl({"set-default-source", "nullsink.monitor"});
    start(std::nullopt);
    ASSERT_TRUE(log_has("Can't record the microphone: no microphone"));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(next_pass());
    EXPECT_EQ(pipe->status().error, "Can't record the microphone: no microphone");
    EXPECT_EQ(count(log(), "Can't record the microphone"), 1u) << log();
    EXPECT_EQ(count(log(), "Lost the microphone"), 0u) << log();
}

TEST_F(MicCapture, AnUnpluggedChoiceKeepsItsNameWhileTheDefaultStandsInUntilItIsBack) {
    const auto load = [&] {
        return pulse.pactl({"load-module", "module-null-source", "source_name=deskmic", "description=DeskMic"});
    };
    auto module = load();
    ASSERT_NE(module, "");
    start("deskmic");
    ASSERT_TRUE(log_has("Recording the microphone \"DeskMic\"")) << log();

    pulse.pactl({"unload-module", module.substr(0, module.find('\n'))});
    ASSERT_TRUE(log_has("Microphone: \"DeskMic\" isn't connected; recording the System default meanwhile")) << log();
    EXPECT_EQ(pipe->mic().missing, "DeskMic");
    ASSERT_TRUE(log_has("Recording the microphone \"Test Microphone\"")) << log();
    // Nobody feeds the stand-in, so it falls quiet.
    ASSERT_TRUE(log_has("Lost the microphone: it stopped sending sound")) << log();

    ASSERT_NE(load(), "");
    ASSERT_TRUE(log_has("Microphone: the chosen one is connected; recording it")) << log();
    EXPECT_FALSE(pipe->mic().missing);
    EXPECT_EQ(count(log(), "isn't connected"), 1u) << log();
}

}  // namespace
}  // namespace tickreel::audio
