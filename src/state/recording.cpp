/*
 * Derives one of three states from the saved switch and the in-memory pause flag, and changes both
 * under the settings write lock. A change releases that lock before it asks the tray to redraw and
 * writes its log line. The redraw runs on the calling thread, so a callback that reads the state
 * would otherwise block on a lock its own thread holds.
 */
#include "state/recording.h"

#include <array>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "state/app_state.h"
#include "state/settings/config_file.h"
#include "state/core/log.h"

namespace tickreel::state {

namespace {

// Indexed by the enum's value in both directions, so the order must match RecordingState.
constexpr std::array<std::string_view, 3> kTexts{"recording", "paused", "stopped"};

RecordingState derive(bool enabled, bool paused) {
    if (!enabled) return RecordingState::Stopped;
    return paused ? RecordingState::Paused : RecordingState::Recording;
}

std::string_view log_word(RecordingState from, RecordingState to) {
    switch (to) {
        case RecordingState::Recording:
            return from == RecordingState::Paused ? "resumed" : "started";
        case RecordingState::Paused:
            return "paused";
        case RecordingState::Stopped:
            return "stopped";
    }
    return "";
}

// Called with the settings write lock held, so readers never see the switch before it is on disk.
void save_switch(AppState& state) {
    constexpr std::array<std::string_view, 1> keys{"recordingEnabled"};
    if (auto saved = save_settings(state.data_dir / "config.json", state.settings, keys); !saved)
        write_log_line("Couldn't save the recording switch: " + error_text(saved.error()));
}

}  // namespace

std::string_view recording_state_text(RecordingState state) { return kTexts[static_cast<std::size_t>(state)]; }

std::optional<RecordingState> recording_state_from_text(std::string_view text) {
    for (std::size_t i = 0; i < kTexts.size(); ++i)
        if (kTexts[i] == text) return static_cast<RecordingState>(i);
    return std::nullopt;
}

RecordingState recording_state(const AppState& state) {
    const bool paused = state.paused.load();
    std::shared_lock lock(state.settings_lock);
    return derive(state.settings.recording_enabled, paused);
}

void set_recording(AppState& state, const TrayRefresh& tray, RecordingState requested, std::string_view source) {
    RecordingState current;
    RecordingState target;
    {
        std::unique_lock lock(state.settings_lock);
        current = derive(state.settings.recording_enabled, state.paused.load());
        // A pause asked for while stopped becomes Stopped, equals the current state and returns
        // below without a log line.
        target = (requested == RecordingState::Paused && current == RecordingState::Stopped) ? RecordingState::Stopped
                                                                                             : requested;
        if (target == current) return;
        // Stopping also clears the pause, so switching on later starts recording rather than
        // resuming a pause.
        state.paused.exchange(target == RecordingState::Paused);
        const bool enabled = target != RecordingState::Stopped;
        // A pause counts as enabled, so going between recording and paused never touches the disk.
        if (state.settings.recording_enabled != enabled) {
            state.settings.recording_enabled = enabled;
            save_switch(state);
        }
    }
    tray.request();
    write_log_line("Recording " + std::string(log_word(current, target)) + " from " + std::string(source));
}

void end_pause(AppState& state, const TrayRefresh& tray, std::string_view reason) {
    {
        std::unique_lock lock(state.settings_lock);
        // Checked under the write lock, so of two callers ending the same pause only one logs it.
        if (!state.settings.recording_enabled || !state.paused.load()) return;
        state.paused.exchange(false);
    }
    tray.request();
    write_log_line("Pause ended: " + std::string(reason));
}

void TrayRefresh::install(std::function<void()> refresh) {
    std::lock_guard lock(lock_);
    refresh_ = std::move(refresh);
}

void TrayRefresh::request() const {
    std::function<void()> refresh;
    {
        std::lock_guard lock(lock_);
        // Copied so the callback runs without the lock; a callback that called install or request
        // would otherwise deadlock on this non-recursive mutex.
        refresh = refresh_;
    }
    if (refresh) refresh();
}

}  // namespace tickreel::state
