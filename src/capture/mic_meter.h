// The microphone list and the live level meter of the Sound settings: which microphones there are,
// and how loud the picked one is, from the running recording when it records that one, else from a
// short-lived capture thread "audio-meter" that ends 2 s after the last look.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/error.h"
#include "base/named_thread.h"
#include "capture/audio.h"

namespace tickreel::audio {

struct MicEntry {
    std::string id;    // the sound server's name of the source
    std::string name;  // its description, "Microphone" when it has none
    bool is_default = false;
    bool missing = false;  // the configured microphone, not connected
};

// The connected microphones sorted by name without case (ties by id), then the configured one when it
// isn't among them.
Result<std::vector<MicEntry>> list_microphones(const std::optional<std::string>& configured);

// The list as the viewer reads it.
std::string mics_json(const std::vector<MicEntry>& mics);

// A level as the meter answer gives it: clamped to 0..1, four decimals; null when not finite.
nlohmann::json level_value(float level);

// The cells a meter thread shares with its handle.
struct MeterCells {
    std::atomic<float> level{0.0f};
    std::atomic<std::int64_t> last_poll{0};  // sound clock
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    std::mutex error_lock;
    std::optional<std::string> error;
};

// The body of the thread "audio-meter".
void meter_thread(const std::string& device_id, std::shared_ptr<MeterCells> cells, const Clock& clock);

// The meter's state for the whole program, made at start-up and handed to the recorder (which tells
// it the microphone a run records) and to the routes.
class MicMeter {
public:
    explicit MicMeter(const Clock& clock) : clock_(clock) {}

    // The microphone's pipe of the latest run that records one.
    void set_recording_mic(std::weak_ptr<AudioPipe> pipe);
    // The answer for one look at the meter, `requested` a microphone id or none for the default.
    nlohmann::json read_meter(const std::optional<std::string>& requested);
    // The viewer hid the meter.
    void stop();

private:
    struct Device {
        std::optional<std::string> requested;
        std::optional<std::string> chosen;
        bool missing = false;
        std::optional<std::string> name;
        std::optional<std::string> error;
        std::int64_t resolved_at_ms = 0;  // steady clock
    };
    struct Running {
        std::string device_id;
        std::int64_t started_at_ms = 0;  // steady clock
        std::shared_ptr<MeterCells> cells;
        NamedThread thread;
    };

    Device device_for(const std::optional<std::string>& requested);
    void stop_running();
    void start_running(const std::string& device_id);
    void from_meter(nlohmann::json& answer, const std::string& chosen);

    const Clock& clock_;
    std::mutex lock_;
    std::optional<Running> running_;
    std::optional<Device> device_;
    bool recording_primed_ = false;

    std::mutex mic_lock_;
    std::weak_ptr<AudioPipe> recording_mic_;
};

}  // namespace tickreel::audio
