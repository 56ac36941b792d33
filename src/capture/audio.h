// Sound capture: the game's own sound (its process tree only), Discord's and a microphone, each placed
// on the sound clock and queued for the source's pipe writer, and the per-source state the status shows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/named_thread.h"
#include "platform/procfs.h"

namespace tickreel::audio {

enum class SoundSource : std::uint8_t { Game, Discord, Mic };
inline constexpr SoundSource kSources[] = {SoundSource::Game, SoundSource::Discord, SoundSource::Mic};

// "game", "discord", "mic": the pipe's, the thread's and the status key's name.
std::string_view source_name(SoundSource source);
// "game audio", "Discord audio", "microphone": how messages name it.
std::string_view source_text(SoundSource source);

// Interleaved stereo floats that end just before clock position `end`.
struct SampleQueue {
    std::optional<std::int64_t> end;
    std::deque<float> samples;
};

struct MicStatus {
    std::optional<std::string> device_id;    // the one being recorded
    std::optional<std::string> device_name;  // its name
    std::optional<std::string> missing;      // the chosen one's name while the default stands in
    bool silent = false;
};

struct SourceStatus {
    std::optional<std::string> error;
    std::optional<std::string> note;
    bool operator==(const SourceStatus&) const = default;
};

// What the recorder, a source's capture thread and its pipe writer share.
struct AudioPipe {
    AudioPipe(SoundSource s, std::optional<std::string> mic) : source(s), mic_choice(std::move(mic)) {}

    const SoundSource source;
    std::mutex choice_lock;
    std::optional<std::string> mic_choice;  // the setting micDevice
    std::mutex mic_lock;
    MicStatus mic_status;
    std::atomic<float> level{0.0f};  // the microphone's peak since last taken
    std::atomic<bool> mic_changed{false};
    std::mutex queue_lock;
    SampleQueue queue;
    std::mutex status_lock;
    SourceStatus source_status;
    std::atomic<bool> stop{false};
    std::atomic<bool> connected{false};  // FFmpeg opened the pipe
    std::atomic<bool> fell_behind{false};

    SourceStatus status() {
        std::lock_guard lock(status_lock);
        return source_status;
    }
    MicStatus mic() {
        std::lock_guard lock(mic_lock);
        return mic_status;
    }
};

// Places one packet at `position` in the queue: a small gap gets one repeated frame, a small overlap
// loses one, larger ones get silence or lose the overlap, over 10 s starts the queue again; at most
// 10 s stay queued.
void place_packet(SampleQueue& queue, std::int64_t position, std::span<const float> samples);

// Adds a packet of one of several streams of a source: the part that falls on samples already queued
// (from the other streams) is summed into them, the rest placed as above.
void mix_packet(SampleQueue& queue, std::int64_t position, std::span<const float> samples);

// Keeps the largest of the cell's value and min(peak, 8).
void raise_level(std::atomic<float>& cell, float peak);
// The largest magnitude among the samples, NaN ignored.
float peak_of(std::span<const float> samples);

// The microphone's packets as they come: each raises the pipe's level; nothing but digital silence (no
// packet, or only exact zeros) for a minute of sound-clock time marks the microphone silent, which is
// logged the first time each device falls silent in a program run.
class LevelWatch {
public:
    void heard(AudioPipe& pipe, std::span<const float> samples, std::int64_t position);

private:
    std::optional<std::int64_t> silence_since_;  // sound-clock ms
};

// Stores the source's status; a new error is logged once.
void set_source_status(AudioPipe& pipe, std::optional<std::string> error, std::optional<std::string> note);
// Notes which microphone is recorded (none: none); resets the level and returns what it held.
float set_microphone(AudioPipe& pipe, const std::optional<std::string>& device_id,
                     const std::optional<std::string>& device_name);

struct MicChoice {
    std::optional<std::string> device;
    bool fell_back = false;
};
// The chosen microphone while it is there, else the default.
MicChoice choose_microphone(const std::optional<std::string>& chosen, bool chosen_active,
                            const std::optional<std::string>& default_id);

// How a stream's samples are placed on the sound clock: by the count of samples it delivered since an
// anchor. The anchor moves only on a hole, or when the count and the clock part by over 20 ms: at once
// when a chunk comes early or over 1 s late (the stream stalled), and for lateness only once it has
// lasted 0.5 s of sound, so that a busy machine's late deliveries don't cut the sound up.
class StreamClock {
public:
    // The clock position of a chunk of `frames` frames that arrived at `now`.
    std::int64_t place(std::int64_t now, std::int64_t frames);
    void hole() { anchor_.reset(); }

private:
    std::optional<std::int64_t> anchor_;
    std::int64_t count_ = 0;
    std::optional<std::int64_t> late_since_;  // the count when chunks began coming over 20 ms late
    std::int64_t least_late_ = 0;
};

// Keeps a sound thread that was asked to stop but not waited for; it is joined once it has ended (at a
// later call, or at exit). Such a thread holds only its own shared cells.
void let_go(NamedThread thread);

// The one-shot first report of a capture thread: empty when the source runs, else why not.
using Report = std::shared_ptr<std::promise<std::string>>;

// How long a source records before it looks again for what to record.
inline constexpr std::chrono::milliseconds kSoundPass{3000};

struct CaptureArgs {
    SoundSource source = SoundSource::Game;
    std::optional<std::int64_t> game_pid;  // the game window's process
    std::shared_ptr<AudioPipe> pipe;
    Report report;
    std::chrono::milliseconds pass = kSoundPass;
    // Times the passes and the microphone's quiet.
    ClockRef clock;
};

// The body of the thread "audio-<source>": until `stop`, finds what to record every pass (at once when a
// playback stream of it appears), records it and queues the samples.
void capture_thread(CaptureArgs args);

// The first of Discord's processes that isn't a child of another of the same name, by the order of
// the names and then the lowest id.
std::optional<pid_t> discord_root(const std::vector<platform::ProcessEntry>& processes);

}  // namespace tickreel::audio
