#include "capture/recorder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "base/sat.h"
#include "base/named_thread.h"
#include "base/text.h"
#include "base/write_all.h"
#include "buffer/run_order.h"
#include "capture/ffmpeg_locate.h"
#include "capture/ffmpeg_output.h"
#include "capture/ffmpeg_setup.h"
#include "capture/log_reader.h"
#include "capture/probes.h"
#include "capture/run_sound.h"
#include "platform/fifo.h"
#include "platform/x11.h"
#include "state/app_state.h"
#include "state/core/log.h"
#include "state/recording.h"
#include "state/folders/drive.h"

namespace tickreel::recorder {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kPassMs = 500;
constexpr std::int64_t kSleepMs = 73;
constexpr std::int64_t kBackoffMs = 10'000;
constexpr std::int64_t kDebounceMs = 3'000;
constexpr std::int64_t kYoungRunMs = 20'000;
constexpr std::int64_t kStopWaitMs = 5'000;
constexpr std::int64_t kStopLookMs = 100;
constexpr std::uint32_t kMinWidth = 200;
constexpr std::uint32_t kMinHeight = 150;
constexpr std::int64_t kClockJumpMs = 2'000;
// A run that indexes no new segment for five segment lengths has stalled: x11grab neither ends nor writes
// while it can't read the window.
constexpr std::int64_t kStallMs = 10'000;
constexpr std::string_view kStalled = "no new footage";
// A window's place on the screen must rest this long before a run follows it, so a drag restarts once.
constexpr std::int64_t kRestMs = 1'000;

SoundSettings sound_settings(const state::Config& c) {
    return {c.record_audio, c.game_level, c.record_discord, c.discord_level, c.record_mic, c.mic_level};
}

std::optional<std::string> encoder_in_use(const Recorder& rec) {
    if (rec.enc.encoder_index >= rec.enc.candidates.size()) return std::nullopt;
    return rec.enc.candidates[rec.enc.encoder_index];
}

void save_events_if_changed(Recorder& rec) {
    if (rec.journal) rec.journal->write_if_changed();
}

// While held the recorder saves nothing, cuts no clips and runs no upkeep, so nothing writes into folders
// being copied.
bool moving(const Recorder& rec) { return rec.gate->holds(state::Hold::moving); }

// The footage's listeners, told in their order.
template <typename Tell>
void tell_listeners(Recorder& rec, Tell tell) {
    for (const auto& listener : rec.listeners.footage) tell(*listener);
}

void ensure_ffmpeg(Recorder& rec, const std::string& reason) {
    if (rec.seams.ensure_ffmpeg)
        rec.seams.ensure_ffmpeg(reason);
    else if (rec.listeners.download)
        ffmpeg_setup::ensure_ffmpeg(rec.state, rec.ffmpeg, reason, *rec.listeners.download);
}

bool instance_open(Recorder& rec) { return rec.encounters && rec.encounters->instance_open(); }

// While the recordings move or an update installs, FFmpeg stands still. True when held.
bool hold_for_move_or_update(Recorder& rec) {
    const auto reason = rec.gate->first(
        {{state::Hold::moving, "moving the recordings"}, {state::Hold::install_started, "installing an update"}});
    if (!reason) {
        rec.held = false;
        rec.state->standing_still = false;
        return false;
    }
    if (!rec.held) {
        stop_ffmpeg(rec, *reason);
        tell_listeners(rec, [](PassListener& f) { f.held(); });
        save_events_if_changed(rec);
        rec.held = true;
    }
    rec.state->standing_still = true;
    audio_status(rec, std::nullopt);
    return true;
}

// FFmpeg ended without being asked: learn what it couldn't take, or fail.
void handle_own_exit(Recorder& rec) {
    if (!rec.run) return;
    auto status = rec.run->child.try_wait();
    if (!status) return;
    RecorderRun run = std::move(*rec.run);
    rec.run.reset();
    if (run.sound) audio::stop_sources(run.sound->pipes, *rec.seams.clock);
    run.log_reader.join();  // FFmpeg has ended: its log is complete once the reader is
    finish_run(rec, run.run_name);
    const std::string line = last_log_line(run.run_dir / "ffmpeg.log");
    const std::int64_t lasted = rec.now() - run.started_ms;
    state::write_log_line(fmt::format("FFmpeg exited ({}) after {:.1f}s: {}", exit_text(*status),
                                      static_cast<double>(lasted) / 1000.0, line));
    auto window = rec.find_window();
    if (!window || window->handle != run.window) return;
    // x11grab ends by itself when its window shrinks or is minimized; that is a change of the window,
    // not a failure, and the passes below restart on the window as it is now.
    if (window->minimized || window->client_width != run.client_width || window->client_height != run.client_height) {
        return;
    }
    // Killed from outside (the player, the system short of memory): its last line is no reason, and
    // neither its sound nor its encoder is to blame.
    if (!status->exited) return fail_run(rec, fmt::format("FFmpeg stopped: it was killed (signal {})", status->signal));
    if (!run.produced_footage && lasted / 1000 < kYoungRunMs / 1000) {
        if (run.had_sound) {
            state::write_log_line("Recording again without sound to see whether that's what FFmpeg couldn't take");
            rec.no_sound_reason = fmt::format("FFmpeg couldn't record the sound: {}", line);
            rec.not_before.reset();
            return;
        }
        if (rec.enc.encoder_index + 1 < rec.enc.candidates.size()) {
            std::size_t next = rec.enc.encoder_index + 1;
            if (rec.ffmpeg_path) {
                encoders::SelectOptions options{rec.encoder_setting, rec.fps,
                                                rec.seams.vendor.value_or(encoders::kNoGpu), rec.seams.test_runner,
                                                nullptr};
                next = encoders::probe(rec.enc, *rec.ffmpeg_path, next, options);
            }
            state::write_log_line(fmt::format("Encoder {} doesn't work here; trying {}",
                                              rec.enc.candidates[rec.enc.encoder_index], rec.enc.candidates[next]));
            rec.enc.encoder_index = next;
            rec.not_before.reset();
            rec.no_sound_reason.reset();
            return;
        }
    }
    fail_run(rec, fmt::format("FFmpeg stopped: {}", line));
}

encoders::SelectOptions select_options(Recorder& rec) {
    encoders::SelectOptions options;
    options.encoder_setting = rec.encoder_setting;
    options.fps = rec.fps;
    options.vendor = rec.seams.vendor ? *rec.seams.vendor : encoders::first_gpu_vendor();
    options.runner = rec.seams.test_runner;
    options.av1_test = rec.seams.start_av1_thread ? &rec.av1_test : nullptr;
    return options;
}

// The FFmpeg in the location failed its probe: drop it and look for another.
void replace_unusable(Recorder& rec, const fs::path& path, const std::string& reason) {
    state::write_log_line(fmt::format("Not using the FFmpeg at {}: {}", path.string(), reason));
    rec.ffmpeg->forget(path);
    const std::string message = fmt::format("The FFmpeg at {} can't be used: {}.", path.string(), reason);
    if (auto other = capture::ffmpeg_path(*rec.state, path)) {
        state::write_log_line(fmt::format("Using the FFmpeg at {} instead", other->string()));
        rec.ffmpeg->use(*other);
        return;
    }
    // Downloading again would only fetch the same archive that just failed.
    if (path.lexically_normal() == ffmpeg_setup::downloaded_path(rec.state->data_dir).lexically_normal()) {
        rec.ffmpeg->set_setup(state::FfmpegSetupState::failed(message + " Click Retry to try again."));
        return;
    }
    ensure_ffmpeg(rec, message);
}

// Why no game window can be found on this display; none when windows can be looked for.
std::optional<std::string> display_trouble(const Recorder& rec) {
    if (!rec.seams.display.has_x()) return std::string(kNoDisplay);
    if (rec.seams.find_window || x11::thread_connection(rec.seams.display.name)) return std::nullopt;
    return fmt::format("Can't open the display {}, so nothing can be recorded", rec.seams.display.name);
}

// The status says why nothing is recorded where no display can be used, rather than wait for RuneLite, unless
// it already shows another sentence.
void note_display(Recorder& rec) {
    auto trouble = display_trouble(rec);
    if (rec.display_error && trouble != rec.display_error) rec.status->clear_last_error(*rec.display_error);
    if (trouble) rec.status->set_last_error_if_none(*trouble);
    rec.status->update([&](RecorderStatus& s) { s.cant_record = trouble; });
    rec.display_error = std::move(trouble);
}

// A new or changed FFmpeg location is probed before it is used.
void check_ffmpeg(Recorder& rec) {
    // Without a display (a headless start) there is nothing to record, and no FFmpeg could: probing
    // would only throw a good FFmpeg away and ask for a download.
    if (!rec.seams.display.has_x()) return;
    auto location = rec.ffmpeg->ffmpeg_path();
    if (location == rec.ffmpeg_path) return;
    if (rec.disabled_error) rec.status->clear_last_error(*rec.disabled_error);
    rec.status->update([](RecorderStatus& s) { s.ffmpeg_version.reset(); });
    rec.ffmpeg_path.reset();
    rec.disabled_error.reset();
    rec.enc = {};
    encoders::reset_choice();
    if (!location) return;
    if (auto reason = ffmpeg_setup::can_record(*location)) {
        replace_unusable(rec, *location, *reason);
        return;
    }
    const std::string version = version_text(command_output(*location, "-hide_banner", "-version"));
    rec.status->update([&](RecorderStatus& s) { s.ffmpeg_version = version; });
    rec.enc.encoders_text = command_output(*location, "-hide_banner", "-encoders");
    const bool av1 = state::read_settings(*rec.state).video_format == state::VideoFormat::Av1;
    encoders::select_encoders(rec.enc, *location, av1, select_options(rec));
    if (rec.enc.candidates.empty()) {
        std::string e = fmt::format("Encoder \"{}\" isn't available in this FFmpeg build.", rec.encoder_setting);
        state::write_log_line(fmt::format("Recorder disabled: {}", e));
        rec.disabled_error = std::move(e);
    }
    rec.ffmpeg_path = location;
}

// The wanted video format changed: choose the encoders again.
void check_video_format(Recorder& rec) {
    const bool av1 = state::read_settings(*rec.state).video_format == state::VideoFormat::Av1;
    if (av1 == rec.enc.av1) return;
    auto before = encoder_in_use(rec);
    state::write_log_line(fmt::format("Video format set to {}", av1 ? "AV1" : "H.264"));
    encoders::select_encoders(rec.enc, *rec.ffmpeg_path, av1, select_options(rec));
    if (encoder_in_use(rec) != before) {
        rec.not_before.reset();
        stop_ffmpeg(rec, "the video format changed");
    }
}

// The game window appeared or went away.
void note_window_change(Recorder& rec, const std::optional<window::GameWindow>& window, std::int64_t wall_now) {
    if (rec.window_seen && !window) {
        rec.no_sound_reason.reset();
        state::end_pause(*rec.state, *rec.tray, "RuneLite closed");
        if (instance_open(rec) && rec.listeners.events) {
            rec.listeners.events->record_event({{"type", "instance"},
                                                {"ts", wall_now},
                                                {"inInstance", false},
                                                {"source", "app"},
                                                {"reason", "window closed"}});
        }
    } else if (!rec.window_seen && window) {
        state::end_pause(*rec.state, *rec.tray, "RuneLite opened");
    }
    rec.window_seen = window.has_value();
}

// The part of the window on the screen is no longer the part the run grabs, and has rested so: the run
// grabs what is on the screen now, or the whole window once it is back.
std::optional<std::string_view> placement_reason(Recorder& rec, const window::GameWindow& window, std::int64_t now) {
    if (window.on_screen == rec.run->grab) {
        rec.moved_since.reset();
        return std::nullopt;
    }
    if (!rec.moved_since || rec.moved_since->first != window.on_screen) {
        rec.moved_since = {window.on_screen, now};
        return std::nullopt;
    }
    if (now - rec.moved_since->second < kRestMs) return std::nullopt;
    if (!window.on_screen) return "game window back on the screen";
    if (window.on_screen->empty()) return "game window off the screen";
    return "part of the game window off the screen";
}

bool off_screen(const window::GameWindow& window) { return window.on_screen && window.on_screen->empty(); }

bool stalled(const RecorderRun& run, std::int64_t now) { return now - run.footage_seen_ms > kStallMs; }

// Says why a stalled run was stopped, in the log and as the status's last error, until a new run has
// footage.
void report_stall(Recorder& rec, const fs::path& run_dir) {
    const std::string why = plain_log_line(last_log_line(run_dir / "ffmpeg.log"));
    state::write_log_line(
        fmt::format("Recording stalled: FFmpeg wrote no footage for {} s; starting it again. Last from FFmpeg: {}",
                    kStallMs / 1000, why));
    rec.status->set_last_error(
        fmt::format("Recording stalled: no footage came for {} s, so recording was started again", kStallMs / 1000));
}

// Why the game window no longer suits the run, once its debounce timers have run out.
std::optional<std::string_view> window_reason(Recorder& rec, const std::optional<window::GameWindow>& window,
                                              std::int64_t now) {
    if (!window) return "game window closed";
    const auto& run = *rec.run;
    if (window->handle != run.window) return "game window changed";
    if (window->minimized) {
        if (!rec.minimized_since) rec.minimized_since = now;
        if (now - *rec.minimized_since > kDebounceMs) return "game minimized";
        return std::nullopt;
    }
    if (window->client_width == run.client_width && window->client_height == run.client_height) {
        rec.minimized_since.reset();
        rec.resized_since.reset();
        return placement_reason(rec, *window, now);
    }
    rec.minimized_since.reset();
    if (!rec.resized_since) rec.resized_since = now;
    if (now - *rec.resized_since > kDebounceMs) return "game window resized";
    return std::nullopt;
}

// A change of the microphone alone doesn't restart FFmpeg: its capture thread switches devices.
void follow_mic_choice(RecorderRun& run, const std::optional<std::string>& mic_device) {
    if (!run.sound) return;
    for (auto& e : run.sound->pipes) {
        if (e.audio->source != audio::SoundSource::Mic) continue;
        std::lock_guard lock(e.audio->choice_lock);
        if (e.audio->mic_choice != mic_device) {
            e.audio->mic_choice = mic_device;
            e.audio->mic_changed = true;
        }
        return;
    }
}

bool fell_behind(const RecorderRun& run) {
    if (!run.sound) return false;
    return std::any_of(run.sound->pipes.begin(), run.sound->pipes.end(),
                       [](const audio::SoundPipeEntry& e) { return e.audio->fell_behind.load(); });
}

// How far the system clock jumped against the steady clock since the last pass, when it did. x11grab
// stamps its pictures with the system clock while the sound is placed on the steady clock, which stands
// still while the computer sleeps: after a sleep FFmpeg fills the time it slept with copies of one picture
// and the sound falls out of step by that much; after the clock is set back it drops every picture until
// the clock has caught up again. A new run starts both on the clock as it is now.
std::optional<std::int64_t> clock_jump(Recorder& rec) {
    const std::int64_t gap = sat_sub(rec.seams.clock->wall_ms(), rec.seams.clock->steady_ms());
    std::optional<std::int64_t> jump;
    if (rec.clock_gap && std::abs(sat_sub(gap, *rec.clock_gap)) > kClockJumpMs) jump = sat_sub(gap, *rec.clock_gap);
    rec.clock_gap = gap;
    return jump;
}

// The first reason that holds stops the run. True when it stopped.
bool stop_for_reason(Recorder& rec, const std::optional<window::GameWindow>& window, std::int64_t now,
                     std::optional<std::int64_t> clock_jumped) {
    if (!rec.run) return false;
    const auto recording = state::recording_state(*rec.state);
    const auto settings = state::read_settings(*rec.state);
    const bool sound_changed = sound_settings(settings).differs_from(rec.run->sound_at_launch);
    if (sound_changed) rec.no_sound_reason.reset();
    follow_mic_choice(*rec.run, settings.mic_device);
    std::optional<std::string> reason;
    if (recording == state::RecordingState::Paused) {
        reason = "paused";
    } else if (recording == state::RecordingState::Stopped) {
        reason = "stopped";
    } else if (rec.drive->full()) {
        reason = "the recordings drive is almost full";
    } else if (sound_changed) {
        reason = "sound settings changed";
    } else if (fell_behind(*rec.run)) {
        reason = "the sound fell behind";
    } else if (clock_jumped) {
        reason = fmt::format("the system clock jumped {} s (the computer slept, or its time was set)",
                             *clock_jumped / 1000);
    } else if (auto window_changed = window_reason(rec, window, now)) {
        reason = std::string(*window_changed);
    } else if (stalled(*rec.run, now)) {
        reason = std::string(kStalled);
    }
    if (!reason) return false;
    const bool stall = *reason == kStalled;
    const fs::path run_dir = rec.run->run_dir;
    stop_ffmpeg(rec, *reason);
    if (stall) report_stall(rec, run_dir);
    return true;
}

// A new run starts once the window, the recording switch, the drive and the retry delay allow it.
void start_if_ready(Recorder& rec, const std::optional<window::GameWindow>& window, std::int64_t now) {
    if (rec.run || !window || window->minimized) return;
    if (state::recording_state(*rec.state) != state::RecordingState::Recording) return;
    if (rec.drive->full()) return;
    if (rec.not_before && now < *rec.not_before) return;
    if (window->client_width < kMinWidth || window->client_height < kMinHeight) return;
    if (off_screen(*window)) return;
    launch_ffmpeg(rec, *window);
}

// What every round does after starting and stopping: new segments, the footage's listeners told, and
// the sound status.
void keep_up_with_footage(Recorder& rec, const std::optional<window::GameWindow>& window) {
    poll_segments(rec);
    const bool recording = rec.run.has_value();
    tell_listeners(rec, [recording](PassListener& f) { f.pass_ended(recording); });
    if (window && off_screen(*window)) {
        rec.status->set_last_error(std::string(kOffScreen));
    } else {
        rec.status->clear_last_error(std::string(kOffScreen));
    }
    audio_status(rec, window ? std::optional(window->title) : std::nullopt);
    if (rec.seams.pass_done) rec.seams.pass_done();
}

bool switched_on(const state::Config& c, audio::SoundSource source) {
    switch (source) {
        case audio::SoundSource::Game:
            return c.record_audio;
        case audio::SoundSource::Discord:
            return c.record_discord;
        case audio::SoundSource::Mic:
            return c.record_mic;
    }
    return false;
}

SoundSourceStatus sound_error(std::string sentence) {
    return {.state = SoundSourceStatus::State::error, .error = std::move(sentence)};
}

// A source without a run, or in a run that records no sound.
SoundSourceStatus idle_source_status(const Recorder& rec, const state::Config& settings, audio::SoundSource source) {
    if (rec.no_sound_reason && switched_on(settings, source)) return sound_error(*rec.no_sound_reason);
    return {};
}

SoundSourceStatus source_status(const audio::RunSound& sound, audio::SoundSource source) {
    for (const auto& e : sound.pipes) {
        if (e.audio->source != source) continue;
        const auto status = e.audio->status();
        if (status.error) return sound_error(*status.error);
        SoundSourceStatus out{.state = SoundSourceStatus::State::on, .note = status.note};
        if (source != audio::SoundSource::Mic) return out;
        const auto mic = e.audio->mic();
        out.device = mic.device_name;
        out.missing = mic.missing;
        out.silent = mic.silent;
        return out;
    }
    for (const auto& f : sound.failures) {
        if (f.source == source) return sound_error(f.message);
    }
    return {};
}

// audio-streams.json: which sound stream of a run's footage holds which source.
void record_stream_names(Recorder& rec, const std::string& run_name, std::vector<std::string> names) {
    std::optional<std::int64_t> oldest;
    if (rec.footage) {
        oldest = rec.footage->oldest_start_ms();
        if (auto kept = rec.footage->oldest_kept_start_ms()) oldest = oldest ? std::min(*oldest, *kept) : *kept;
    }
    std::optional<std::int64_t> forget_before;
    if (oldest) forget_before = *oldest - 86'400'000;
    // A run that began long ago may still have footage (a run of over a day) or a saved replay.
    const fs::path buffer_dir = folders::read_folder(rec.state->buffer_dir);
    std::set<std::string> saved;
    if (forget_before && rec.footage) saved = rec.footage->saved_runs();
    auto still_used = [&saved, buffer_dir](const std::string& run) {
        std::error_code ec;
        return fs::exists(buffer_dir / run, ec) || saved.contains(run);
    };
    rec.audio_streams->record(run_name, std::move(names), forget_before, still_used);
}

// The run's sound sources, when any is switched on and sound wasn't given up on.
std::optional<audio::RunSound> start_run_sound(Recorder& rec, const state::Config& settings,
                                               const std::string& run_name, const window::GameWindow& window) {
    if (rec.no_sound_reason || !(settings.record_audio || settings.record_discord || settings.record_mic)) {
        return std::nullopt;
    }
    SoundLaunch launch{.clock = rec.seams.clock};
    launch.run_name = run_name;
    launch.pipe_dir = rec.seams.pipe_dir;
    if (auto made = fsutil::create_dirs(launch.pipe_dir); made) ::chmod(launch.pipe_dir.c_str(), 0700);
    if (settings.record_audio) launch.game_pid = rec.window_pid(window.handle);
    launch.pass = rec.seams.sound_pass;
    if (auto meter = rec.mic_meter) {
        launch.recording_mic = [meter](std::weak_ptr<audio::AudioPipe> pipe) { meter->set_recording_mic(pipe); };
    }
    return start_sound(settings, launch);
}

// How the start's log line tells that only part of the window is grabbed.
std::string grab_text(const std::optional<x11::Rect>& grab) {
    if (!grab) return {};
    return fmt::format(", only the part on the screen ({}x{} at {},{})", grab->width, grab->height, grab->x, grab->y);
}

std::string new_run_name(const Recorder& rec, const fs::path& buffer_dir) {
    return buffer::next_run_name(buffer_dir, rec.seams.clock->wall_ms());
}

}  // namespace

bool SoundSettings::differs_from(const SoundSettings& o) const {
    auto source = [](bool a_on, std::uint32_t a_level, bool b_on, std::uint32_t b_level) {
        return a_on != b_on || (a_on && a_level != b_level);
    };
    return source(game, game_level, o.game, o.game_level) ||
           source(discord, discord_level, o.discord, o.discord_level) || source(mic, mic_level, o.mic, o.mic_level);
}

Recorder::Recorder(Parts parts, FootageIndex* index, PassListeners l, Seams s)
    : Parts(std::move(parts)), footage(index), listeners(std::move(l)), seams(std::move(s)) {
    const auto& start = state->startup_settings;
    window_title = start.window_title;
    window_class = start.window_class;
    encoder_setting = start.encoder;
    fps = start.fps;
    max_width = start.max_width;
}

std::optional<window::GameWindow> Recorder::find_window() const {
    if (seams.find_window) return seams.find_window(window_title, window_class);
    return window::find_game_window(seams.display.name, window_title, window_class);
}

std::optional<std::int64_t> Recorder::window_pid(std::uint64_t window) const {
    if (seams.window_pid) return seams.window_pid(window);
    auto* connection = x11::thread_connection(seams.display.name);
    if (!connection) return std::nullopt;
    return connection->window_pid(window);
}

std::string exit_text(const platform::ExitStatus& status) {
    if (status.exited) return encoders::exit_status_text(status.code);
    if (status.unknown()) return status.text();
    return fmt::format("signal: {}", status.signal);
}

std::string last_log_line(const fs::path& log_file) {
    auto bytes = fsutil::read_file(log_file);
    if (!bytes || !text::valid_utf8(*bytes)) return "no output";
    std::string_view text = *bytes;
    std::string last;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        auto trimmed = text::trim(line);
        if (!trimmed.empty()) last = std::string(trimmed);
    }
    return last.empty() ? "no output" : last;
}

void fail_run(Recorder& rec, const std::string& message) {
    state::write_log_line(message);
    rec.status->set_last_error(message);
    rec.not_before = rec.now() + kBackoffMs;
}

void poll_segments(Recorder& rec) {
    if (!rec.run || !rec.footage) return;
    const std::size_t added = rec.footage->ingest_playlist(rec.run->run_name);
    if (added > 0) rec.run->footage_seen_ms = rec.now();
    if (added > 0 && !rec.run->produced_footage) {
        rec.run->produced_footage = true;
        rec.status->set_last_error(std::nullopt);
    }
}

void finish_run(Recorder& rec, const std::string& run_name) {
    if (!rec.footage) return;
    rec.footage->ingest_playlist(run_name);
    rec.footage->set_current_run(std::nullopt);
}

void stop_ffmpeg(Recorder& rec, std::string_view reason) {
    if (!rec.run) return;
    RecorderRun run = std::move(*rec.run);
    rec.run.reset();
    // The limit is on the recorder's clock (tests move it), from before anything is told of the stop;
    // each look waits at most 100 ms of real time.
    const std::int64_t deadline = rec.now() + kStopWaitMs;
    state::write_log_line(fmt::format("Stopping recording: {}", reason));
    if (run.child.in) (void)write_all(run.child.in.get(), "q");
    while (!run.child.wait_for(std::chrono::milliseconds(kStopLookMs))) {
        if (rec.now() >= deadline) {
            run.child.kill_and_wait();
            break;
        }
    }
    if (run.sound) audio::stop_sources(run.sound->pipes, *rec.seams.clock);
    run.log_reader.join();
    finish_run(rec, run.run_name);
    rec.minimized_since.reset();
    rec.resized_since.reset();
    rec.moved_since.reset();
}

void launch_ffmpeg(Recorder& rec, const window::GameWindow& window) {
    if (!rec.ffmpeg_path || rec.enc.encoder_index >= rec.enc.candidates.size()) return;
    const fs::path ffmpeg = *rec.ffmpeg_path;
    const std::string encoder = rec.enc.candidates[rec.enc.encoder_index];

    const fs::path buffer_dir = folders::read_folder(rec.state->buffer_dir);
    const std::string run_name = new_run_name(rec, buffer_dir);
    const fs::path run_dir = buffer_dir / run_name;
    if (auto made = fsutil::create_dirs(run_dir); !made) {
        fail_run(rec, fmt::format("Can't create {}: {}", run_dir.string(), error_text(made.error())));
        return;
    }
    const auto settings = state::read_settings(*rec.state);
    std::optional<audio::RunSound> run_sound = start_run_sound(rec, settings, run_name, window);
    const std::vector<SoundInput> sound = run_sound ? sound_inputs(*run_sound) : std::vector<SoundInput>{};
    record_stream_names(rec, run_name, stream_names(sound));

    CaptureParams params{rec.seams.display.name,
                         window.handle,
                         window.client_width,
                         window.client_height,
                         rec.max_width,
                         rec.fps,
                         encoder,
                         sound,
                         window.on_screen};
    platform::SpawnOptions options;
    options.argv = {ffmpeg.string()};
    auto args = capture_args(params);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.cwd = run_dir;
    options.in = platform::Stdio::pipe();
    options.err = platform::Stdio::pipe();
    auto child = platform::spawn(options);
    if (!child) {
        const auto& e = child.error();
        fail_run(rec, fmt::format("Can't start FFmpeg: {}", e.causes.empty() ? e.message : e.causes.back()));
        if (run_sound) audio::stop_sources(run_sound->pipes, *rec.seams.clock);
        return;
    }
    if (rec.footage) rec.footage->set_current_run(run_name);

    auto first_picture = run_sound ? run_sound->first_picture : std::make_shared<std::atomic<std::int64_t>>(0);
    LogReaderArgs reader{run_name, run_dir, first_picture, {}, rec.seams.clock};
    if (rec.footage) {
        FootageIndex* footage = rec.footage;
        reader.on_first_picture = [footage](const std::string& run, std::int64_t ms) {
            footage->note_first_picture(run, ms);
        };
    }
    const int err_fd = child->err.release();
    auto log_reader = NamedThread::start("ffmpeg-log", [reader, err_fd] { ffmpeg_log_reader(reader, err_fd); });
    if (!log_reader) {
        // Without the reader nobody drains FFmpeg's log and it would stall; the run can't go on.
        ::close(err_fd);
        child->kill_and_wait();
        fail_run(rec, fmt::format("Can't start FFmpeg: {}", error_text(log_reader.error())));
        return;
    }
    state::write_log_line(fmt::format(
        "Recording \"{}\" ({}x{}) with {} ({}) into run {}{}", window.title, window.client_width, window.client_height,
        encoder, encoders::uses_fmp4(encoder) ? "fragmented MP4" : "MPEG-TS", run_name, grab_text(window.on_screen)));
    RecorderRun run;
    run.log_reader = std::move(*log_reader);
    run.child = std::move(*child);
    run.run_name = run_name;
    run.run_dir = run_dir;
    run.sound_at_launch = sound_settings(settings);
    run.started_ms = rec.now();
    run.window = window.handle;
    run.client_width = window.client_width;
    run.client_height = window.client_height;
    run.output = output_size(window.client_width, window.client_height, rec.max_width);
    run.grab = window.on_screen;
    run.footage_seen_ms = run.started_ms;
    run.had_sound = !sound.empty();
    run.first_picture = std::move(first_picture);
    run.sound = std::move(run_sound);
    rec.run.reset();
    rec.run = std::move(run);
    rec.minimized_since.reset();
    rec.resized_since.reset();
    rec.moved_since.reset();
    if (rec.journal) rec.journal->repeat_stale_states(rec.seams.clock->wall_ms());
}

void audio_status(Recorder& rec, const std::optional<std::string>& window_title) {
    const audio::RunSound* run_sound = rec.run && rec.run->sound ? &*rec.run->sound : nullptr;
    const auto settings = state::read_settings(*rec.state);
    const auto of = [&](audio::SoundSource source) {
        return run_sound ? source_status(*run_sound, source) : idle_source_status(rec, settings, source);
    };
    SoundStatus sound{.game = of(audio::SoundSource::Game),
                      .discord = of(audio::SoundSource::Discord),
                      .mic = of(audio::SoundSource::Mic)};
    rec.status->update([&](RecorderStatus& s) {
        s.recording = rec.run.has_value();
        s.window_title = window_title;
        s.encoder = encoder_in_use(rec);
        s.window = rec.run ? std::optional(rec.run->window) : std::nullopt;
        s.width = rec.run ? static_cast<std::int32_t>(rec.run->output.width) : 0;
        s.height = rec.run ? static_cast<std::int32_t>(rec.run->output.height) : 0;
        s.sound = std::move(sound);
        s.capture_note = rec.run && rec.run->grab ? std::optional<std::string>(kPartOffScreen) : std::nullopt;
    });
    if (rec.disabled_error) rec.status->set_last_error(rec.disabled_error);
}

void tick(Recorder& rec) {
    const std::int64_t now = rec.now();
    const auto clock_jumped = clock_jump(rec);
    if (hold_for_move_or_update(rec)) return;
    note_display(rec);
    handle_own_exit(rec);
    check_ffmpeg(rec);

    std::optional<window::GameWindow> window;
    if (rec.ffmpeg_path && !rec.disabled_error) {
        check_video_format(rec);
        window = rec.find_window();
        note_window_change(rec, window, rec.seams.clock->wall_ms());
    }
    if (stop_for_reason(rec, window, now, clock_jumped)) {
        window = rec.ffmpeg_path && !rec.disabled_error ? rec.find_window() : std::nullopt;
    }
    start_if_ready(rec, window, now);
    keep_up_with_footage(rec, window);
}

void run_loop(Parts parts, FootageIndex& footage, PassListeners listeners, Seams seams) {
    // A write of "q" to an FFmpeg that just died must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    Recorder rec(std::move(parts), &footage, std::move(listeners), std::move(seams));
    platform::remove_fifos(rec.seams.pipe_dir, audio::kPipePrefix);
    tell_listeners(rec, [](PassListener& f) { f.loop_started(); });
    std::int64_t pass_clock = rec.now() - kPassMs;
    while (!rec.state->quitting) {
        if (rec.now() - pass_clock >= kPassMs) {
            const std::int64_t started = rec.now();
            tick(rec);
            pass_clock = started;
        } else {
            poll_segments(rec);
        }
        pause_for(std::chrono::milliseconds(kSleepMs));
    }
    stop_ffmpeg(rec, "quitting");
    if (!moving(rec)) tell_listeners(rec, [](PassListener& f) { f.loop_ended(); });
    save_events_if_changed(rec);
    rec.status->mark_finished();
}

}  // namespace tickreel::recorder
