// Whether the program records: the saved switch recordingEnabled and a pause that no restart keeps.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace tickreel::state {

struct AppState;

// Asks the tray to redraw its menu. The start-up code makes it and installs the request once the tray
// exists; before that a request does nothing.
class TrayRefresh {
public:
    void install(std::function<void()> refresh);
    void request() const;

private:
    mutable std::mutex lock_;
    std::function<void()> refresh_;
};

enum class RecordingState { Recording, Paused, Stopped };

// "recording", "paused", "stopped" as the local API reads and writes them.
std::string_view recording_state_text(RecordingState state);
std::optional<RecordingState> recording_state_from_text(std::string_view text);

RecordingState recording_state(const AppState& state);

// Switches recording on, off or into a pause. `source` ("the tray", "the viewer", "the setup guide")
// only goes into the log line. A pause asked for while stopped stays stopped. Only switching on or off
// writes config.json (the key "recordingEnabled" alone); a failed save is logged and the switch stays.
// A change asks the tray to redraw.
void set_recording(AppState& state, const TrayRefresh& tray, RecordingState requested, std::string_view source);

// Ends a pause when the game client opens or closes ("RuneLite opened", "RuneLite closed").
void end_pause(AppState& state, const TrayRefresh& tray, std::string_view reason);

}  // namespace tickreel::state
