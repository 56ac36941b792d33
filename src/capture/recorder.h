// The recorder thread: the one place that starts and stops FFmpeg for the rolling buffer. Twice a
// second at most it looks at the game window, the recording switch, the disk and the settings, stops
// or starts FFmpeg for a stated reason, and between passes hands new segments to the buffer index. The
// work that follows the footage hears of each pass as a `PassListener`.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/named_thread.h"
#include "capture/audio.h"
#include "capture/command.h"
#include "capture/encoders.h"
#include "capture/ffmpeg_download.h"
#include "capture/ffmpeg_setup.h"
#include "capture/mic_meter.h"
#include "capture/pass_listener.h"
#include "capture/pipe_writer.h"
#include "capture/recorder_status.h"
#include "platform/display.h"
#include "platform/single_instance.h"
#include "platform/spawn.h"
#include "platform/window.h"
#include "platform/x11.h"
#include "state/app_state.h"
#include "state/audio_streams.h"
#include "state/storage/event_journal.h"
#include "state/footage_gate.h"
#include "state/storage/game_events.h"
#include "state/storage/marks.h"
#include "state/recording.h"
#include "state/folders/drive.h"

namespace tickreel::recorder {

// What the recorder needs of the footage: the rolling buffer's index and the saved replays. Start-up hands
// it `BufferFootage` over the real ones; the recorder's tests hand it a fake that notes the calls.
class FootageIndex {
public:
    virtual ~FootageIndex() = default;
    // Indexes the run's new playlist entries, stamped with the time they were seen; how many.
    virtual std::size_t ingest_playlist(const std::string& run) = 0;
    virtual void set_current_run(std::optional<std::string> run) = 0;
    // The run's first picture was taken at `picture_ms` (Unix ms): the run's clock correction.
    virtual void note_first_picture(const std::string& run, std::int64_t picture_ms) = 0;
    virtual std::optional<std::int64_t> oldest_start_ms() = 0;
    virtual std::optional<std::int64_t> newest_end_ms() = 0;
    // The earliest start of the saved replays' footage, and the runs they hold: a run's sound stream names
    // are kept while it has footage anywhere.
    virtual std::optional<std::int64_t> oldest_kept_start_ms() { return std::nullopt; }
    virtual std::set<std::string> saved_runs() { return {}; }
};

// The objects of other modules the recorder reads and writes; the start-up code makes them.
struct Parts {
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<const state::FootageGate> gate;
    std::shared_ptr<state::FfmpegCell> ffmpeg;
    std::shared_ptr<PublishedStatus> status;  // what the recorder publishes
    std::shared_ptr<state::AudioStreams> audio_streams;
    std::shared_ptr<folders::DriveStatus> drive;
    std::shared_ptr<state::TrayRefresh> tray;
    std::shared_ptr<audio::MicMeter> mic_meter;  // told which microphone a run records; may be empty
    // The event journal, saved when it changed and given the player's states again when a run begins; and
    // the encounter marks, which say whether an instance is open. Either may be empty.
    std::shared_ptr<storage::EventJournal> journal;
    std::shared_ptr<const storage::Encounters> encounters;
};

// Who hears of the recorder's passes. Each may be left empty.
struct PassListeners {
    // The work of other subsystems that follows the footage (the saved-replay saves, the clip hand-off, the
    // storage round), told in this order.
    std::vector<std::shared_ptr<PassListener>> footage;
    // The recorder's own "instance" event when the game closes inside an instance.
    std::shared_ptr<const storage::GameEvents> events;
    ffmpeg_setup::DownloadThread* download = nullptr;  // no usable FFmpeg: one is downloaded
};

// Test seams; the defaults are the real things.
struct Seams {
    // Told at the end of every supervision pass.
    std::function<void()> pass_done;
    // Asked for an FFmpeg download with its reason; none: the listeners' download.
    std::function<void(const std::string& reason)> ensure_ffmpeg;
    ClockRef clock;
    std::function<std::optional<window::GameWindow>(std::string_view, std::string_view)> find_window;
    encoders::TestRunner test_runner = nullptr;
    std::optional<encoders::GpuVendor> vendor;  // none: the first graphics adapter's
    bool start_av1_thread = true;
    platform::Display display = platform::display_at_start(false);  // start-up hands over its own
    std::filesystem::path pipe_dir = platform::instance_dir();      // where the sound FIFOs go
    // The process owning a window; none: the X server's answer.
    std::function<std::optional<std::int64_t>(std::uint64_t window)> window_pid;
    // How long a sound source records before it looks again for what to record. A stream that opens ends
    // the pass at once; a test lengthens it to show that without timing the wait.
    std::chrono::milliseconds sound_pass = audio::kSoundPass;
};

struct SoundSettings {
    bool game = false;
    std::uint32_t game_level = 100;
    bool discord = false;
    std::uint32_t discord_level = 100;
    bool mic = false;
    std::uint32_t mic_level = 100;
    // A switch flipped, or a level changed of a source that is on both times.
    bool differs_from(const SoundSettings& other) const;
};

struct RecorderRun {
    // Declared before the child, so that it is joined only after the child has been killed and reaped,
    // when its end of FFmpeg's error output has closed.
    NamedThread log_reader;
    // Declared before the child too: its threads are stopped after FFmpeg.
    std::optional<audio::RunSound> sound;
    platform::Child child;  // stdin kept open: "q" stops FFmpeg
    std::string run_name;   // Unix ms at the launch
    std::filesystem::path run_dir;
    SoundSettings sound_at_launch;
    std::int64_t started_ms = 0;  // steady
    std::uint64_t window = 0;
    std::uint32_t client_width = 0;
    std::uint32_t client_height = 0;
    PictureSize output;
    // The part of the window it grabs when part of the window was off the screen at its start.
    std::optional<x11::Rect> grab;
    bool produced_footage = false;
    std::int64_t footage_seen_ms = 0;  // steady: when it last indexed a new segment, else its start
    bool had_sound = false;
    std::shared_ptr<std::atomic<std::int64_t>> first_picture;
};

// The recorder thread's own state, beside the parts it was handed.
struct Recorder : Parts {
    FootageIndex* footage = nullptr;
    PassListeners listeners;
    Seams seams;

    std::optional<RecorderRun> run;
    encoders::Selection enc;
    NamedThread av1_test;
    std::optional<std::filesystem::path> ffmpeg_path;
    std::optional<std::string> disabled_error;
    std::optional<std::string> display_error;  // why nothing can be recorded on this display, as last shown
    std::optional<std::string> no_sound_reason;
    std::optional<std::int64_t> minimized_since;
    std::optional<std::int64_t> resized_since;
    // The part of the game window on the screen that differs from the run's grab, and since when it has
    // stayed so: a window being dragged is followed once it rests.
    std::optional<std::pair<std::optional<x11::Rect>, std::int64_t>> moved_since;
    std::optional<std::int64_t> not_before;
    bool window_seen = false;
    bool held = false;
    std::optional<std::int64_t> clock_gap;  // the system clock less the steady clock, at the last pass

    // Taken from the settings as they were at start-up.
    std::string window_title;
    std::string window_class;
    std::string encoder_setting;
    std::uint32_t fps = 30;
    std::uint32_t max_width = 0;

    Recorder(Parts parts, FootageIndex* index, PassListeners listeners, Seams seams);
    std::int64_t now() const { return seams.clock->steady_ms(); }
    std::optional<window::GameWindow> find_window() const;
    std::optional<std::int64_t> window_pid(std::uint64_t window) const;
};

// The body of the thread "recorder"; returns once the program quits.
void run_loop(Parts parts, FootageIndex& footage, PassListeners listeners, Seams seams);

// One supervision pass.
void tick(Recorder& rec);
// Hands the running run's new segments to the buffer index.
void poll_segments(Recorder& rec);
// Logs the message, shows it as the last error and holds off the next start for 10 s.
void fail_run(Recorder& rec, const std::string& message);
// Starts a run on the game window when an FFmpeg and an encoder are there.
void launch_ffmpeg(Recorder& rec, const window::GameWindow& window);
// Stops the running FFmpeg ("q", then terminated after 5 s) and finishes the run.
void stop_ffmpeg(Recorder& rec, std::string_view reason);
// The run's playlist's last ingestion; no run is being recorded afterwards.
void finish_run(Recorder& rec, const std::string& run_name);
// Publishes the pass's status: recording, window, encoder, size and the sound status object.
void audio_status(Recorder& rec, const std::optional<std::string>& window_title);

// "exit code: N", or "signal: N" for a child killed by a signal.
std::string exit_text(const platform::ExitStatus& status);
// The last line of ffmpeg.log that is not blank, trimmed; "no output" without one.
std::string last_log_line(const std::filesystem::path& log_file);

// The status's last error where there is no display: nothing can ever be recorded there.
inline constexpr std::string_view kNoDisplay =
    "Nothing can be recorded here: there's no display to find RuneLite's window on";
// The status's last error while the game window is wholly off the screen.
inline constexpr std::string_view kOffScreen =
    "The game window is off the screen, so nothing is recorded until you move it back";
// The status's note while a run grabs the part of the game window on the screen.
inline constexpr std::string_view kPartOffScreen =
    "Part of the game window is off the screen: recording the part on it";

}  // namespace tickreel::recorder
