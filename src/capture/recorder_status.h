// What the recorder publishes about its capture, as the status answer shows it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tickreel::recorder {

// One sound source as the recorder last saw it: off, on (with a note; the microphone with the device it
// records, the chosen one's name while the default stands in, and whether it has sent nothing but digital
// silence for a minute), or in error with its sentence.
struct SoundSourceStatus {
    enum class State { off, on, error };
    State state = State::off;
    std::string error;
    std::optional<std::string> note;
    std::optional<std::string> device;
    std::optional<std::string> missing;
    bool silent = false;
    bool operator==(const SoundSourceStatus&) const = default;
};

struct SoundStatus {
    SoundSourceStatus game;
    SoundSourceStatus discord;
    SoundSourceStatus mic;
    bool operator==(const SoundStatus&) const = default;
};

struct RecorderStatus {
    bool recording = false;                   // an FFmpeg run is going
    std::optional<std::string> window_title;  // the game window found this pass
    std::optional<std::string> encoder;       // the encoder in use
    std::optional<std::uint64_t> window;      // the running run's X window id
    std::int32_t width = 0;                   // the running run's picture size, 0 without a run
    std::int32_t height = 0;
    std::optional<SoundStatus> sound;  // none until the recorder's first pass
    std::optional<std::string> ffmpeg_version;
    // The recorder's own last error; as read(), also the other parts' troubles that still stand.
    std::optional<std::string> last_error;
    std::optional<std::string> capture_note;  // what the running run leaves out of the picture, and why
    std::optional<std::string> cant_record;   // why nothing can be recorded on this display at all
};

// The recorder's published status behind its own lock, made by the start-up code: the recorder thread
// writes it every pass, the status answer reads it. Other parts of the program (the settings file, the log,
// the event journal) put their troubles here too, each under its own name, so that the recorder clearing
// its error doesn't take theirs away: each stays until its owner clears it or its cause is seen gone.
class PublishedStatus {
public:
    PublishedStatus() = default;
    PublishedStatus(const PublishedStatus&) = delete;
    PublishedStatus& operator=(const PublishedStatus&) = delete;

    // The status, with the troubles that still stand before the recorder's own error in last_error, joined
    // by " · " in the order they began. Looks first whether a trouble's cause is gone.
    RecorderStatus read() const;
    // Runs `change` on the status with the lock held; `change` takes no other lock.
    void update(const std::function<void(RecorderStatus&)>& change);
    // The recorder's own error.
    void set_last_error(std::optional<std::string> text);
    // Clears the recorder's own error if it is `text`.
    void clear_last_error(const std::string& text);
    // Shows `text` as the recorder's own error unless another error or a trouble is shown.
    void set_last_error_if_none(const std::string& text);

    // Tells when a trouble's cause is gone. Runs without the lock held.
    using Mended = std::function<bool()>;
    // Shows `sentence` as the trouble of `owner` ("config.json", "events.jsonl"), in place of the one it had,
    // until clear_trouble(owner) or, when given, until `mended` answers true.
    void set_trouble(const std::string& owner, std::string sentence, Mended mended = {});
    void clear_trouble(const std::string& owner);

    // The recorder thread's last act; the quit waits for it.
    void mark_finished() { finished_ = true; }
    bool finished() const { return finished_; }

private:
    struct Trouble {
        std::string owner;
        std::string sentence;
        Mended mended;
    };
    void drop_mended() const;

    mutable std::mutex lock_;
    RecorderStatus status_;
    mutable std::vector<Trouble> troubles_;  // in the order they began
    std::atomic<bool> finished_{false};
};

}  // namespace tickreel::recorder
