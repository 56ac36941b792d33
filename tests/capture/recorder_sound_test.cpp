// The recorder's sound against a private PulseAudio, a real X server, the fake game window playing a
// tone through its child, Debian's FFmpeg and the real buffer index.
#include <cmath>
#include <numbers>
#include <regex>
#include <set>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "buffer/buffer.h"
#include "capture/buffer_footage.h"
#include "capture/buffered_recorder.h"
#include "capture/mic_names.h"
#include "capture/peers.h"
#include "capture/recorder.h"
#include "capture/recorder_parts.h"
#include "support/pulse_server.h"
#include "support/test_log.h"
#include "support/test_support.h"

namespace tickreel::recorder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr auto kSoundOn = SoundSourceStatus::State::on;
constexpr auto kSoundError = SoundSourceStatus::State::error;

// The power of `hz` in a window of mono samples (Goertzel).
double power_at(std::span<const float> samples, double hz) {
    const double k = 2.0 * std::cos(2.0 * std::numbers::pi * hz / 48'000.0);
    double s1 = 0, s2 = 0;
    for (float x : samples) {
        const double s0 = x + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// The fake window's options that make `player` its child on "play".
std::vector<std::string> played_by_window(std::vector<std::string> player) {
    player.insert(player.begin(), "--play");
    return player;
}

double db(double ratio) { return 10.0 * std::log10(std::max(ratio, 1e-30)); }

class RecorderSound : public ::testing::Test {
protected:
    void SetUp() override { mark = testing::TestLog::instance().mark(); }
    void start(state::Config config, fs::path ffmpeg = "/usr/bin/ffmpeg") {
        config.encoder = "libx264";
        config.fps = 10;
        auto made = testing::buffered_parts(dir.path(), config, ffmpeg);
        parts = made.parts;
        parts.mic_meter = std::make_shared<audio::MicMeter>(SystemClock::instance());
        app = parts.state;
        cell = made.cell;
        footage = std::move(made.footage);
        Seams seams = testing::display_seams(xvfb.display());
        seams.pipe_dir = dir / "pipes";
        seams.sound_pass = sound_pass;
        auto started = NamedThread::start("recorder", [this, seams] { run_loop(parts, *footage, {}, seams); });
        ASSERT_TRUE(started);
        thread = std::move(*started);
    }
    void TearDown() override {
        if (app) app->quitting = true;
        thread.join();
    }
    std::string log() const { return testing::TestLog::instance().since(mark); }
    bool logged(const std::string& text, std::chrono::milliseconds limit = 30s) {
        return testing::wait_until([&] { return log().find(text) != std::string::npos; }, limit);
    }
    std::optional<std::string> run_name() {
        if (!logged(") into run ")) return std::nullopt;
        std::smatch m;
        std::string text = log();
        if (!std::regex_search(text, m, std::regex("into run (\\d+)"))) return std::nullopt;
        return m[1];
    }
    std::vector<buffer::Segment> segments(const std::string& run) {
        return cell->with([&](const buffer::BufferIndex& index) {
            std::vector<buffer::Segment> out;
            for (const auto& s : index.segments) {
                if (s.run == run) out.push_back(s);
            }
            return out;
        });
    }
    bool wait_for_segments(const std::string& run, std::size_t count, std::chrono::milliseconds limit) {
        return testing::wait_until([&] { return segments(run).size() >= count; }, limit);
    }
    // The run's segments joined, as FFmpeg reads MPEG-TS pieces one after another; `leave` of the newest
    // left out.
    std::string joined(const std::string& run, std::size_t leave = 0) {
        std::string input = "concat:";
        auto all = segments(run);
        all.resize(all.size() - std::min(leave, all.size()));
        for (const auto& s : all) {
            if (input.size() > 7) input += "|";
            input += (dir / "rec/buffer" / run / s.file).string();
        }
        return input;
    }
    // One sound stream of the run decoded to mono floats at 48 kHz.
    std::vector<float> decoded(const std::string& run, int stream) {
        platform::SpawnOptions options;
        options.argv = {"ffmpeg",    "-hide_banner",
                        "-loglevel", "error",
                        "-i",        joined(run),
                        "-map",      "0:a:" + std::to_string(stream),
                        "-ac",       "1",
                        "-ar",       "48000",
                        "-f",        "f32le",
                        "-"};
        options.out = platform::Stdio::pipe();
        auto ran = platform::run(options, {.time_limit = 60s, .out_cap = 64u << 20});
        std::vector<float> out;
        if (!ran) return out;
        out.resize(ran->out.size() / sizeof(float));
        std::memcpy(out.data(), ran->out.data(), out.size() * sizeof(float));
        return out;
    }
    // None of a source before the recorder's first pass reads as off.
    SoundStatus sound_status() { return parts.status->read().sound.value_or(SoundStatus{}); }
    nlohmann::json streams_file() {
        auto text = testing::read_text(dir / "data/audio-streams.json");
        return nlohmann::json::parse(text, nullptr, false);
    }

    testing::Xvfb xvfb;
    testing::PulseServer pulse;
    testing::TempDir dir;
    std::chrono::milliseconds sound_pass = audio::kSoundPass;
    Parts parts;
    std::shared_ptr<state::AppState> app;
    std::shared_ptr<buffer::IndexCell> cell;
    std::unique_ptr<BufferFootage> footage;
    std::size_t mark = 0;
    NamedThread thread;
};

// Share of 100-ms windows from `from` (in samples) where `hz` stands out, and the weakest ratio in dB
// of `hz` over `other` summed over those windows.
struct ToneCheck {
    double share = 0;
    double over_other_db = 0;
};

ToneCheck check_tone(const std::vector<float>& samples, std::size_t from, double hz, double other) {
    constexpr std::size_t kWindow = 4'800;
    std::size_t windows = 0, with_tone = 0;
    double tone = 0, rest = 0;
    for (std::size_t at = from; at + kWindow <= samples.size(); at += kWindow) {
        std::span<const float> w(samples.data() + at, kWindow);
        const double p = power_at(w, hz);
        const double q = power_at(w, other);
        double energy = 0;
        for (float x : w) energy += static_cast<double>(x) * x;
        ++windows;
        // A sine's Goertzel power over N samples is about (N/2)^2 * A^2 / ... : compare with the window's
        // energy instead: a pure tone puts almost all of it at its frequency.
        if (energy > 1e-6 && p / (energy * kWindow / 2.0) > 0.5) ++with_tone;
        tone += p;
        rest += q;
    }
    return {windows ? static_cast<double>(with_tone) / static_cast<double>(windows) : 0.0, db(tone / rest)};
}

// The first 100-ms window (in samples) where `hz` stands out.
std::optional<std::size_t> tone_onset(const std::vector<float>& samples, double hz) {
    constexpr std::size_t kWindow = 4'800;
    for (std::size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
        std::span<const float> w(samples.data() + at, kWindow);
        double energy = 0;
        for (float x : w) energy += static_cast<double>(x) * x;
        if (energy > 1e-6 && power_at(w, hz) / (energy * kWindow / 2.0) > 0.5) return at;
    }
    return std::nullopt;
}

struct StreamTimes {
    double start = 0;
    double end = 0;
};

// Where the packets of one stream ("v:0", "a:0") start and end, counting only packets before `until`.
StreamTimes packet_span(const std::string& input, const char* stream, double until = 1e9) {
    platform::SpawnOptions options;
    options.argv = {
        "ffprobe", "-v",      "error", "-select_streams", stream, "-show_entries", "packet=pts_time,duration_time",
        "-of",     "csv=p=0", input};
    options.out = platform::Stdio::pipe();
    auto ran = platform::run(options, {.time_limit = 60s, .out_cap = 16u << 20});
    StreamTimes t{1e9, 0};
    std::istringstream in(ran ? ran->out : "");
    std::string line;
    while (std::getline(in, line)) {
        double pts = 0, duration = 0;
        if (std::sscanf(line.c_str(), "%lf,%lf", &pts, &duration) < 1 || pts >= until) continue;
        t.start = std::min(t.start, pts);
        t.end = std::max(t.end, pts + duration);
    }
    return t;
}

TEST_F(RecorderSound, RecordsTheGamesOwnSoundOnlyAndInStepWithThePicture) {
    testing::FakeGameWindow game("640x360", "RuneLite", played_by_window(pulse.tone_player(440)));
    state::Config config;
    config.record_audio = true;
    sound_pass = 10min;
    start(config);
    ASSERT_TRUE(logged("Recording audio: game 100%")) << log();
    auto run = run_name();
    ASSERT_TRUE(run);
    ASSERT_TRUE(wait_for_segments(*run, 1, 30s)) << log();
    // The game starts playing after the run began; another program plays at the same time.
    game.command("play");
    auto other = pulse.start_child(pulse.tone_player(1000, "Other"));
    // Heard of as it opens: the sources look again for what to record only every 10 minutes here.
    ASSERT_TRUE(logged("Capturing the game audio of process", 60s)) << log();
    const std::int64_t opened_ms = SystemClock::instance().wall_ms();
    ASSERT_TRUE(wait_for_segments(*run, 12, 60s)) << log();
    EXPECT_EQ(streams_file()[*run], nlohmann::json::array({"game"}));
    EXPECT_EQ(sound_status().game, SoundSourceStatus{.state = kSoundOn});

    auto samples = decoded(*run, 0);
    const std::int64_t first_ms = segments(*run).front().pdt;
    const auto from = static_cast<std::size_t>((opened_ms + 500 - first_ms) * 48);
    ASSERT_LT(from, samples.size());
    auto tone = check_tone(samples, from, 440, 1000);
    // On a loaded machine the tone player misses some of its writes: those windows are partly silent,
    // never the other program's sound, which the decibel check holds to.
    EXPECT_GE(tone.share, 0.8);
    EXPECT_GE(tone.over_other_db, 30.0);

    // The newest segment is the live edge; the sound of a segment's last 0.2 s lands in the next one.
    const auto video = packet_span(joined(*run, 1), "v:0");
    const auto audio = packet_span(joined(*run), "a:0", video.end);
    EXPECT_NEAR(video.start, audio.start, 0.1);
    EXPECT_GT(video.end - video.start, 20.0);
    EXPECT_NEAR(video.end - video.start, audio.end - audio.start, 0.1);
    other.kill_and_wait();
}

TEST_F(RecorderSound, RecordsTheGameAndTheMicrophoneApartAndSwitchesTheMicrophoneWithoutARestart) {
    testing::FakeGameWindow game("640x360", "RuneLite", played_by_window(pulse.tone_player(440)));
    game.command("play");
    pulse.feed_mic(1000, 0.5);
    // As an earlier run of the program left them: the names of microphones it met.
    const auto names = dir / "data" / "microphone-names.json";
    fs::create_directories(names.parent_path());
    testing::write_text(names, R"({"gone-mic":"Desk Microphone"})");
    audio::keep_microphone_names_in(names);
    state::Config config;
    config.record_audio = true;
    config.record_mic = true;
    config.mic_level = 80;
    start(config);
    ASSERT_TRUE(logged("Recording audio: game 100%, mic 80%")) << log();
    auto run = run_name();
    ASSERT_TRUE(run);
    ASSERT_TRUE(wait_for_segments(*run, 4, 60s)) << log();
    EXPECT_EQ(streams_file()[*run], nlohmann::json::array({"mix", "game", "mic"}));
    auto status = sound_status();
    EXPECT_EQ(status.mic.state, kSoundOn) << status.mic.error;
    EXPECT_EQ(status.mic.device, testing::PulseServer::kMicName);
    EXPECT_EQ(status.discord, SoundSourceStatus{});

    auto game_sound = decoded(*run, 1);
    auto mic_sound = decoded(*run, 2);
    auto game_onset = tone_onset(game_sound, 440);
    auto mic_onset = tone_onset(mic_sound, 1000);
    ASSERT_TRUE(game_onset && mic_onset);
    EXPECT_GE(check_tone(game_sound, *game_onset + 24'000, 440, 1000).over_other_db, 30.0);
    EXPECT_GE(check_tone(mic_sound, *mic_onset + 24'000, 1000, 440).over_other_db, 30.0);

    EXPECT_EQ(nlohmann::json::parse(testing::read_text(names)),
              nlohmann::json(
                  {{"gone-mic", "Desk Microphone"}, {testing::PulseServer::kMic, testing::PulseServer::kMicName}}));

    // Another microphone, unplugged since that run: the capture switches to the default, and the chosen one
    // is still named.
    state::change_settings(*app, [](state::Config& c) { c.mic_device = "gone-mic"; });
    ASSERT_TRUE(logged("Microphone: \"Desk Microphone\" isn't connected; recording the System default meanwhile"))
        << log();
    testing::wait_until([&] { return sound_status().mic.missing.has_value(); }, 10s);
    EXPECT_EQ(sound_status().mic.missing, "Desk Microphone");
    EXPECT_EQ(log().find("Stopping recording"), std::string::npos) << log();

    state::change_settings(*app, [](state::Config& c) { c.mic_level = 90; });
    EXPECT_TRUE(logged("Stopping recording: sound settings changed")) << log();
}

TEST_F(RecorderSound, CapturesAPlayerRunAsDiscordAndNotesWhenDiscordIsNotRunning) {
    testing::FakeGameWindow game("640x360");
    state::Config config;
    config.record_audio = true;
    config.record_discord = true;
    start(config);
    ASSERT_TRUE(logged("Recording audio: game 100%, discord 100%")) << log();
    ASSERT_TRUE(testing::wait_until([&] { return sound_status().discord.note.has_value(); }, 10s)) << log();
    EXPECT_EQ(sound_status().discord, (SoundSourceStatus{.state = kSoundOn, .note = "Discord isn't running"}));

    // A program whose process is named Discord.
    const fs::path discord = dir / "Discord";
    fs::create_symlink("/usr/bin/ffmpeg", discord);
    auto args = pulse.tone_player(660, "Discord");
    args[0] = discord.string();
    auto player = pulse.start_child(args);
    EXPECT_TRUE(logged(fmt::format("Capturing the Discord audio of process {}", player.pid()), 10s)) << log();
    EXPECT_TRUE(
        testing::wait_until([&] { return sound_status().discord == SoundSourceStatus{.state = kSoundOn}; }, 10s))
        << sound_status().discord.note.value_or("");
    player.kill_and_wait();
}

TEST_F(RecorderSound, WithoutASoundServerTheRunRecordsThePictureAndSaysWhy) {
    pulse.stop();
    // The tests' own servers run with "--use-pid-file=no"; one started on the program's behalf would not.
    auto pulse_servers = [] {
        std::set<pid_t> pids;
        for (const auto& p : platform::process_command_lines()) {
            if (p.args.empty() || !p.args[0].ends_with("pulseaudio")) continue;
            if (std::find(p.args.begin(), p.args.end(), "--use-pid-file=no") == p.args.end()) pids.insert(p.pid);
        }
        return pids;
    };
    const auto servers_before = pulse_servers();
    testing::FakeGameWindow game("640x360");
    state::Config config;
    config.record_audio = true;
    start(config);
    ASSERT_TRUE(logged("Not recording the game audio: Can't use the sound server: ")) << log();
    auto run = run_name();
    ASSERT_TRUE(run);
    ASSERT_TRUE(wait_for_segments(*run, 2, 30s)) << log();
    EXPECT_EQ(streams_file()[*run], nlohmann::json::array());
    auto game_status = sound_status().game;
    EXPECT_EQ(game_status.state, kSoundError);
    EXPECT_TRUE(game_status.error.starts_with("Can't use the sound server: ")) << game_status.error;
    // Nothing started a sound server in its place.
    for (auto pid : pulse_servers()) EXPECT_TRUE(servers_before.contains(pid)) << pid;
}

TEST_F(RecorderSound, AnFFmpegThatCantTakeTheSoundIsRunAgainWithoutIt) {
    testing::FakeGameWindow game("640x360");
    ::setenv("FAKE_FFMPEG_RECORDS", "", 1);
    state::Config config;
    config.record_audio = true;
    config.record_mic = true;
    start(config, testing::fake_ffmpeg());
    EXPECT_TRUE(logged("Recording again without sound to see whether that's what FFmpeg couldn't take")) << log();
    ASSERT_TRUE(testing::wait_until([&] { return sound_status().mic.state == kSoundError; }, 10s)) << log();
    const auto status = sound_status();
    for (const auto& s : {status.game, status.mic}) {
        EXPECT_EQ(s.state, kSoundError);
        EXPECT_TRUE(s.error.starts_with("FFmpeg couldn't record the sound: ")) << s.error;
    }
    EXPECT_EQ(status.discord, SoundSourceStatus{});
    ::unsetenv("FAKE_FFMPEG_RECORDS");
}

}  // namespace
}  // namespace tickreel::recorder
