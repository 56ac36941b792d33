/*
 * Brings up the sound sources of one run and sorts them into running and failed ones.
 * start_sound() makes a FIFO, a capture thread and a writer thread for each source that is
 * switched on, and only then collects the first reports against one common deadline. Sources that
 * pass end up in the result's pipes, from which sound_inputs() builds FFmpeg's input list. The
 * others are stopped, and their reasons are kept and logged.
 */
#include "capture/run_sound.h"

#include <chrono>
#include <future>

#include <fmt/format.h>

#include "base/clock.h"
#include "platform/fifo.h"
#include "state/core/log.h"

namespace tickreel::recorder {

namespace {

constexpr auto kFirstReportWait = std::chrono::seconds(3);

struct SourceSetting {
    audio::SoundSource source;
    bool on;
    std::uint32_t level;
};

// This order carries through to the result's pipes, the log line and FFmpeg's inputs, since each
// later step walks its list from front to back.
std::vector<SourceSetting> source_settings(const state::Config& c) {
    return {{audio::SoundSource::Game, c.record_audio, c.game_level},
            {audio::SoundSource::Discord, c.record_discord, c.discord_level},
            {audio::SoundSource::Mic, c.record_mic, c.mic_level}};
}

// A source started and waiting for its first report.
struct Pending {
    audio::SoundPipeEntry entry;
    std::future<std::string> report;
};

// Stores each thread in the entry as soon as it runs. If the writer can't be started, the entry
// already holds the running capture thread, and the caller can pass it to stop_sources().
std::optional<std::string> start_threads(Pending& p, const SoundLaunch& launch,
                                         const std::shared_ptr<std::atomic<std::int64_t>>& first_picture) {
    auto report = std::make_shared<std::promise<std::string>>();
    p.report = report->get_future();
    const std::string name(audio::source_name(p.entry.audio->source));
    audio::CaptureArgs capture{p.entry.audio->source, launch.game_pid, p.entry.audio, report,
                               launch.pass,           launch.clock};
    auto capture_thread =
        NamedThread::start("audio-" + name, [capture]() mutable { audio::capture_thread(std::move(capture)); });
    if (!capture_thread) return "Can't start the audio threads";
    p.entry.capture = std::move(*capture_thread);
    audio::WriterArgs writer{p.entry.pipe, p.entry.audio, first_picture};
    auto writer_thread = NamedThread::start("audio-" + name + "-pipe", [writer] { audio::pipe_writer_thread(writer); });
    if (!writer_thread) return "Can't start the audio threads";
    p.entry.writer = std::move(*writer_thread);
    return std::nullopt;
}

// Waits for the report until the common deadline; the failure's text, or none when the source runs.
std::optional<std::string> first_report(Pending& p, const Deadline& deadline) {
    const std::string text(audio::source_text(p.entry.audio->source));
    const std::string late = fmt::format("Couldn't open the {} in time", text);
    // A source looked at after the deadline has passed isn't refused for that alone: a report that
    // is already in counts as ready without waiting.
    if (p.report.wait_for(deadline.left()) != std::future_status::ready) return late;
    // start_threads() keeps no share of the promise once it returns. When the capture side lets go
    // of it without setting a value, get() throws instead of blocking, and the source is treated
    // like one that is late.
    try {
        std::string message = p.report.get();
        // An empty report means the source is running; other text is the reason it isn't.
        if (message.empty()) return std::nullopt;
        return message;
    } catch (const std::future_error&) {
        return late;  // the thread ended without a word
    }
}

void log_outcome(const audio::RunSound& sound) {
    for (const auto& f : sound.failures) {
        state::write_log_line(fmt::format("Not recording the {}: {}", audio::source_text(f.source), f.message));
    }
    if (sound.pipes.empty()) return;
    std::string line = "Recording audio: ";
    for (std::size_t i = 0; i < sound.pipes.size(); ++i) {
        if (i > 0) line += ", ";
        line += fmt::format("{} {}%", audio::source_name(sound.pipes[i].audio->source), sound.pipes[i].level);
    }
    state::write_log_line(line);
}

}  // namespace

audio::RunSound start_sound(const state::Config& settings, const SoundLaunch& launch) {
    audio::RunSound sound;
    // One cell, starting at 0, is shared by the writers of all sources and the result, so that
    // they agree on the time of the first picture.
    sound.first_picture = std::make_shared<std::atomic<std::int64_t>>(0);
    std::vector<Pending> pending;
    std::vector<audio::SoundPipeEntry> left_out;
    for (const auto& s : source_settings(settings)) {
        if (!s.on) continue;
        // Only the game's sound is tied to a process; the other sources start without a process
        // id.
        if (s.source == audio::SoundSource::Game && !launch.game_pid) {
            sound.failures.push_back({s.source, "Can't find the game's process"});
            continue;
        }
        // The FIFO has to exist before the threads start, because the writer thread is given its
        // path.
        const auto pipe = audio::pipe_path(launch.pipe_dir, launch.run_name, s.source);
        if (auto made = platform::make_fifo(pipe); !made) {
            sound.failures.push_back(
                {s.source, fmt::format("Can't create {}: {}", pipe.string(), error_text(made.error()))});
            continue;
        }
        Pending p;
        p.entry.pipe = pipe;
        p.entry.audio = std::make_shared<audio::AudioPipe>(s.source, settings.mic_device);
        p.entry.level = s.level;
        if (auto failed = start_threads(p, launch, sound.first_picture)) {
            left_out.push_back(std::move(p.entry));
            sound.failures.push_back({s.source, *failed});
            continue;
        }
        pending.push_back(std::move(p));
    }
    // Taken after all the threads are started, so the sources open side by side. If the first one
    // uses 2 s of the 3, the next has 1 s left, and the whole wait doesn't grow with the number of
    // sources.
    const auto deadline = launch.clock->deadline_in(kFirstReportWait);
    for (auto& p : pending) {
        if (auto failed = first_report(p, deadline)) {
            // The failure is noted before the entry is moved: afterwards p.entry.audio would be
            // null.
            sound.failures.push_back({p.entry.audio->source, *failed});
            left_out.push_back(std::move(p.entry));
            continue;
        }
        sound.pipes.push_back(std::move(p.entry));
    }
    audio::stop_sources(left_out, *launch.clock);
    log_outcome(sound);
    for (const auto& e : sound.pipes) {
        // Called only for a microphone that passed its first report, and with a weak pointer, so
        // the listener doesn't keep the pipe alive after the run.
        if (e.audio->source == audio::SoundSource::Mic && launch.recording_mic) launch.recording_mic(e.audio);
    }
    return sound;
}

std::vector<SoundInput> sound_inputs(const audio::RunSound& sound) {
    std::vector<SoundInput> inputs;
    for (const auto& e : sound.pipes) {
        inputs.push_back({std::string(audio::source_name(e.audio->source)), e.pipe.string(), e.level});
    }
    return inputs;
}

}  // namespace tickreel::recorder
