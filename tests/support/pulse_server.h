// A private PulseAudio for the sound tests: a null sink as the default output, a microphone made of a
// pipe the test feeds, anonymous access over a socket in a temp folder, and PULSE_SERVER pointed at it
// for the test process (and the programs it starts).
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/spawn.h"
#include "support/test_support.h"

namespace tickreel::testing {

class PulseServer {
public:
    PulseServer() {
        start();
        old_server_ =
            std::getenv("PULSE_SERVER") ? std::optional<std::string>(std::getenv("PULSE_SERVER")) : std::nullopt;
        ::setenv("PULSE_SERVER", address().c_str(), 1);
    }
    ~PulseServer() {
        if (old_server_) {
            ::setenv("PULSE_SERVER", old_server_->c_str(), 1);
        } else {
            ::unsetenv("PULSE_SERVER");
        }
        stop_feeding();
        stop();
    }
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    std::string address() const { return "unix:" + (dir_ / "native").string(); }
    const std::filesystem::path& dir() const { return dir_.path(); }
    // The microphone's source name and description.
    static constexpr const char* kMic = "testmic";
    static constexpr const char* kMicName = "Test Microphone";

    // Ends the server; the socket stays unanswered.
    void stop() { server_.kill_and_wait(); }

    // Feeds the microphone a sine of `hz` at amplitude `peak` in real time until stop_feeding().
    void feed_mic(int hz, double peak) {
        stop_feeding();
        const std::string wave = std::to_string(peak) + "*sin(2*PI*" + std::to_string(hz) + "*t)";
        feeder_ = start_child({"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                               "aevalsrc=" + wave + "|" + wave + ":s=48000", "-f", "f32le", "-y",
                               (dir_ / "mic.fifo").string()});
    }
    void stop_feeding() {
        if (feeder_) feeder_->kill_and_wait();
        feeder_.reset();
    }

    // A program playing a sine of `hz` through the server as a playback stream of its own.
    std::vector<std::string> tone_player(int hz, const std::string& stream = "RuneLite") const {
        // Paced by the server, not by FFmpeg's own clock. FFmpeg makes the sine faster than real time, so
        // the server's wait for a whole buffer before playing is no wait, and a second of it keeps the
        // stream from running dry while a busy machine leaves FFmpeg unscheduled.
        return {"ffmpeg",
                "-hide_banner",
                "-loglevel",
                "error",
                "-f",
                "lavfi",
                "-i",
                "sine=frequency=" + std::to_string(hz) + ":sample_rate=48000",
                "-ac",
                "2",
                "-f",
                "pulse",
                "-buffer_duration",
                "1000",
                "-name",
                stream,
                "-stream_name",
                stream,
                "-server",
                address(),
                stream};
    }

    platform::Child start_child(std::vector<std::string> argv) const {
        platform::SpawnOptions options;
        options.argv = std::move(argv);
        options.env["PULSE_SERVER"] = address();
        auto child = platform::spawn(options);
        if (!child) throw std::runtime_error("can't start " + options.argv[0]);
        return std::move(*child);
    }

    // Runs pactl against the server.
    std::string pactl(std::vector<std::string> args) const {
        platform::SpawnOptions options;
        options.argv = {"pactl"};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.env["PULSE_SERVER"] = address();
        options.out = platform::Stdio::pipe();
        auto ran = platform::run(options, {.time_limit = std::chrono::seconds(10)});
        return ran && ran->status.success() ? ran->out : std::string();
    }

private:
    void start() {
        platform::SpawnOptions options;
        options.argv = {"pulseaudio",
                        "-n",
                        "--daemonize=no",
                        "--exit-idle-time=-1",
                        "--disallow-exit",
                        "--use-pid-file=no",
                        "--log-target=stderr",
                        "-L",
                        "module-native-protocol-unix auth-anonymous=1 socket=" + (dir_ / "native").string(),
                        "-L",
                        "module-null-sink sink_name=nullsink rate=48000",
                        "-L",
                        std::string("module-pipe-source source_name=") + kMic +
                            " file=" + (dir_ / "mic.fifo").string() +
                            " format=float32le rate=48000 channels=2 source_properties=device.description=\"" +
                            "Test\\ Microphone\""};
        // Its own home and runtime folder: nothing of the machine's (or another test's) sound set-up.
        options.env["HOME"] = dir_.path().string();
        options.env["XDG_RUNTIME_DIR"] = dir_.path().string();
        options.env["XDG_CONFIG_HOME"] = (dir_ / "config").string();
        options.env["PULSE_SERVER"] = std::nullopt;
        options.err = platform::Stdio::to_file(dir_ / "pulseaudio.log");
        auto child = platform::spawn(options);
        if (!child) throw std::runtime_error("pulseaudio doesn't start");
        server_ = std::move(*child);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pactl({"info"}).empty()) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("pulseaudio doesn't answer");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        pactl({"set-default-source", kMic});
    }

    TempDir dir_;
    platform::Child server_;
    std::optional<platform::Child> feeder_;
    std::optional<std::string> old_server_;
};

}  // namespace tickreel::testing
