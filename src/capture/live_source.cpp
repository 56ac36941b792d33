/*
 * Decides whether there is a window for the live view to capture, and starts the FFmpeg that
 * captures it. target() asks the recording switch, then the drive, then the recorder's status, and
 * gives either a target or a one-word reason. spawn() turns such a target into an argument list,
 * with the size and codec its caller picks. An answer holds only for the moment it was given,
 * since the shared parts are read afresh on the next call.
 */
#include "capture/live_source.h"

#include <algorithm>

#include <fmt/format.h>

#include "capture/command.h"
#include "platform/window.h"
#include "platform/x11.h"
#include "state/recording.h"

namespace tickreel::live {

namespace {

// In pixels, for width and height alike: 64 x 64 passes, 63 x 500 is answered with "waiting".
constexpr std::uint32_t kSmallestWindow = 64;
constexpr int kFramesPerSecond = 30;

}  // namespace

std::vector<std::string> capture_args(const LiveTarget& target, const std::string& display, std::uint32_t width,
                                      std::uint32_t height, bool mjpeg) {
    // FFmpeg applies options to the next file named, so the grab options must stay before "-i" and
    // the filter and codec options after it.
    std::vector<std::string> args = {"-hide_banner", "-nostats", "-loglevel",  "error",
                                     "-f",           "x11grab",  "-framerate", std::to_string(kFramesPerSecond),
                                     "-draw_mouse",  "1",        "-window_id", std::to_string(target.window)};
    const auto area = recorder::grab_area_args(target.on_screen);
    args.insert(args.end(), area.begin(), area.end());
    // A negative size becomes 0 before the cast; -1 would otherwise turn into 4294967295.
    const auto client_width = static_cast<std::uint32_t>(std::max(target.client_width, 0));
    const auto client_height = static_cast<std::uint32_t>(std::max(target.client_height, 0));
    // The pad filter's text goes straight before "scale", so a separator between the two has to
    // come from that text. Passthrough keeps the pictures' own times instead of repeating or
    // dropping some to hold a fixed rate.
    args.insert(args.end(),
                {"-i", display, "-vf",
                 fmt::format("{}scale={}:{}", recorder::grab_pad_filter(target.on_screen, client_width, client_height),
                             width, height),
                 "-fps_mode", "passthrough", "-enc_time_base", "1/1000"});
    const std::vector<std::string> jpeg = {"-threads", "1",    "-pix_fmt", "yuvj420p", "-c:v",
                                           "mjpeg",    "-q:v", "6",        "-f",       "mjpeg"};
    // No B-frames and no delay, so a picture needn't wait for later ones. A key frame comes every
    // 30 pictures, about once a second at 30 a second, which bounds how long a new viewer waits
    // for one.
    const std::vector<std::string> h264 = {
        "-c:v",   "h264_nvenc", "-preset",  "p1",      "-tune", "ull", "-zerolatency", "1",
        "-delay", "0",          "-bf",      "0",       "-g",    "30",  "-rc",          "cbr",
        "-b:v",   "6M",         "-pix_fmt", "yuv420p", "-f",    "flv", "-flvflags",    "no_duration_filesize"};
    const auto& codec = mjpeg ? jpeg : h264;
    args.insert(args.end(), codec.begin(), codec.end());
    // Without the flush, a small picture could sit in FFmpeg's output buffer until later ones fill
    // it.
    args.insert(args.end(), {"-flush_packets", "1", "pipe:1"});
    return args;
}

std::variant<LiveTarget, std::string> AppLiveSource::target() {
    switch (state::recording_state(*parts_.state)) {
        case state::RecordingState::Paused:
            return std::string("paused");
        case state::RecordingState::Stopped:
            return std::string("stopped");
        case state::RecordingState::Recording:
            break;
    }
    // Asked before the recorder, so a full drive is the reason given even while a window is still
    // published.
    if (parts_.drive->read().state == folders::DiskState::Full) return std::string("diskfull");
    const auto recorder = parts_.recorder->read();
    if (!recorder.window) return reason_without_a_run();
    return recorded_window(*recorder.window, recorder.encoder == "h264_nvenc");
}

std::variant<LiveTarget, std::string> AppLiveSource::recorded_window(std::uint64_t window, bool nvenc) {
    // No connection to the display and a window that can't be described end in the same answer,
    // "closed".
    auto* connection = x11::thread_connection(parts_.display.name);
    auto info = connection ? connection->describe(window) : std::nullopt;
    if (!info) return std::string("closed");
    if (info->minimized) return std::string("minimized");
    if (info->width < kSmallestWindow || info->height < kSmallestWindow) return std::string("waiting");
    if (!parts_.ffmpeg->ffmpeg_path()) return std::string("waiting");
    LiveTarget target{window, static_cast<std::int32_t>(info->width), static_cast<std::int32_t>(info->height), nvenc};
    // Only the part of the window on the screen can be read; with none of it there, no run records it.
    target.on_screen = window::part_on_screen(*connection, window, info->width, info->height);
    // An absent on_screen passes and leaves the target without a screen area; an area that is
    // present but empty is refused.
    if (target.on_screen && target.on_screen->empty()) return std::string("waiting");
    return target;
}

// The live view captures only the window of a running recording; without one it says why.
std::string AppLiveSource::reason_without_a_run() {
    const auto settings = state::read_settings(*parts_.state);
    // The search only picks the reason: a window found here is never returned as a target.
    auto found = window::find_game_window(parts_.display.name, settings.window_title, settings.window_class);
    if (!found) return "closed";
    return found->minimized ? "minimized" : "waiting";
}

Result<platform::Child> AppLiveSource::spawn(const LiveTarget& target, std::uint32_t width, std::uint32_t height,
                                             bool mjpeg) {
    // Looked up again because the target doesn't carry the path; if it is gone by now, nothing is
    // spawned.
    auto ffmpeg = parts_.ffmpeg->ffmpeg_path();
    if (!ffmpeg) return fail("FFmpeg isn't there");
    platform::SpawnOptions options;
    options.argv = capture_args(target, parts_.display.name, width, height, mjpeg);
    options.argv.insert(options.argv.begin(), ffmpeg->string());
    options.below_normal_priority = true;
    // The first pipe carries the stream written to pipe:1, the second FFmpeg's messages, so the
    // two never mix.
    options.out = platform::Stdio::pipe();
    options.err = platform::Stdio::pipe();
    return platform::spawn(options);
}

bool AppLiveSource::quitting() { return parts_.state->quitting.load(); }

}  // namespace tickreel::live
