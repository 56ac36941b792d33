// What the recorder publishes about its capture, as the status answer shows it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tickreel::recorder {

struct RecorderStatus {
    bool recording = false;                   // an FFmpeg run is going
    std::optional<std::string> window_title;  // the game window found this pass
    std::optional<std::string> encoder;       // the encoder in use
    std::optional<std::uint64_t> window;      // the running run's X window id
    std::int32_t width = 0;                   // the running run's picture size, 0 without a run
    std::int32_t height = 0;
    nlohmann::json sound = nlohmann::json::object();  // "game", "discord", "mic" -> {"state", ...}
    std::optional<std::string> ffmpeg_version;
    std::optional<std::string> last_error;  // also the server's sentence when its port can't be had
    std::optional<std::string> capture_note;  // what the running run leaves out of the picture, and why
    std::optional<std::string> cant_record;   // why nothing can be recorded on this display at all
};

// The recorder's published status behind its own lock, made by the start-up code: the recorder thread
// writes it every pass, the status answer reads it.
class PublishedStatus {
public:
    PublishedStatus() = default;
    PublishedStatus(const PublishedStatus&) = delete;
    PublishedStatus& operator=(const PublishedStatus&) = delete;

    RecorderStatus read() const;
    // Runs `change` on the status with the lock held; `change` takes no other lock.
    void update(const std::function<void(RecorderStatus&)>& change);
    void set_last_error(std::optional<std::string> text);
    // Clears the last error if it is `text`.
    void clear_last_error(const std::string& text);
    // Shows `text` as the last error unless another is shown.
    void set_last_error_if_none(const std::string& text);

    // The recorder thread's last act; the quit waits for it.
    void mark_finished() { finished_ = true; }
    bool finished() const { return finished_; }

private:
    mutable std::mutex lock_;
    RecorderStatus status_;
    std::atomic<bool> finished_{false};
};

}  // namespace tickreel::recorder
