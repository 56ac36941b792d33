// The live view's view of the program: the window the recorder records, the recording switch, the drive,
// and the FFmpeg that captures for it.
#pragma once

#include <memory>

#include "capture/ffmpeg_setup.h"
#include "capture/live.h"
#include "capture/recorder_status.h"
#include "platform/display.h"
#include "state/app_state.h"
#include "state/folders/drive.h"

namespace tickreel::live {

struct SourceParts {
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<state::FfmpegCell> ffmpeg;
    std::shared_ptr<recorder::PublishedStatus> recorder;
    std::shared_ptr<folders::DriveStatus> drive;
    platform::Display display;
};

// FFmpeg's arguments for a live capture of the target's window on `display` at the output size.
std::vector<std::string> capture_args(const LiveTarget& target, const std::string& display, std::uint32_t width,
                                      std::uint32_t height, bool mjpeg);

class AppLiveSource final : public LiveSource {
public:
    explicit AppLiveSource(SourceParts parts) : parts_(std::move(parts)) {}

    std::variant<LiveTarget, std::string> target() override;
    Result<platform::Child> spawn(const LiveTarget& target, std::uint32_t width, std::uint32_t height,
                                  bool mjpeg) override;
    bool quitting() override;

private:
    std::variant<LiveTarget, std::string> recorded_window(std::uint64_t window, bool nvenc);
    std::string reason_without_a_run();
    SourceParts parts_;
};

}  // namespace tickreel::live
