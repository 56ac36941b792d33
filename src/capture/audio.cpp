/*
 * Records one sound source per thread and queues it as stereo frames placed on the sound clock. A
 * Capture works in passes: connect to the sound server, decide on a Target, open and close streams
 * to match it, publish the status, then pump chunks until the pass ends. Each chunk gets its
 * position from its stream's StreamClock, loses what overlaps that stream's earlier sound, and
 * goes into the pipe's queue, mixed in when several streams are open. The queue, the microphone's
 * status, the source's status and the microphone choice each have their own lock in AudioPipe,
 * while the level and the flags are atomics.
 */
#include "capture/audio.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/text.h"
#include "base/thread_set.h"
#include "capture/mic_names.h"
#include "capture/sound_clock.h"
#include "platform/pulse.h"
#include "state/core/log.h"

namespace tickreel::audio {

namespace {

using namespace std::chrono_literals;

// These gaps are in frames, not samples: one frame is a left and a right float, so the code
// doubles them when it touches the deque.
constexpr std::int64_t kRestartGap = 480'000;  // 10 s
constexpr std::int64_t kSilenceGap = 480;      // 10 ms
constexpr std::int64_t kOneFrameGap = 48;      // 1 ms
constexpr std::size_t kQueueCap = 960'000;     // samples: 10 s of stereo
// Lets the level show peaks above 1.0, yet keeps an infinite sample from sticking in the cell.
constexpr float kLevelCap = 8.0f;
constexpr auto kConnectLimit = 1s;
constexpr auto kPumpStep = 100ms;
constexpr auto kDeviceQuiet = 2s;
constexpr std::int64_t kSilentMs = 60'000;
constexpr std::int64_t kReanchorDrift = 960;   // 20 ms
// Measured in frames the stream delivered, not in elapsed time, because StreamClock compares it
// with its own count.
constexpr std::int64_t kLastingLate = 24'000;  // 0.5 s
constexpr std::int64_t kStalled = 48'000;      // 1 s

// The order matters: the index is the rank by which discord_root prefers one over another.
constexpr std::string_view kDiscordNames[] = {"Discord", "DiscordPTB", "DiscordCanary"};

// The count must not be negative, as the cast to size_t would turn it into a huge one;
// place_packet passes zero or a gap above 10 ms.
void append_zeros(std::deque<float>& samples, std::int64_t frames) {
    samples.insert(samples.end(), static_cast<std::size_t>(frames) * 2, 0.0f);
}

// Drops the oldest sound from the front, so `end` stays right without being touched.
void cap_queue(SampleQueue& q) {
    if (q.samples.size() < kQueueCap + 2) return;
    // Keeps the parity of the size, so an even number of samples goes and left and right don't
    // swap: 960,003 queued keeps 960,001 and erases 2.
    const std::size_t keep = kQueueCap + (q.samples.size() % 2);
    q.samples.erase(q.samples.begin(), q.samples.end() - static_cast<std::ptrdiff_t>(keep));
}

}  // namespace

std::string_view source_name(SoundSource source) {
    switch (source) {
        case SoundSource::Game:
            return "game";
        case SoundSource::Discord:
            return "discord";
        case SoundSource::Mic:
            return "mic";
    }
    // Reached only by a value outside the enum; the switch has a case for each source.
    return "game";
}

std::string_view source_text(SoundSource source) {
    switch (source) {
        case SoundSource::Game:
            return "game audio";
        case SoundSource::Discord:
            return "Discord audio";
        case SoundSource::Mic:
            return "microphone";
    }
    return "game audio";
}

// `end` advances by what was really appended, so within 1 ms either way the packet simply follows
// on and the small difference stays in `end`. Between 1 and 10 ms each packet closes one frame of
// the gap: with end 900, a packet of 480 frames at 1000 gives end 1381, leaving 99 of the 100
// frames for later packets.
void place_packet(SampleQueue& q, std::int64_t position, std::span<const float> samples) {
    const std::int64_t frames = static_cast<std::int64_t>(samples.size() / 2);
    std::int64_t silence = 0, extra = 0, dropped = 0;
    if (q.end) {
        const std::int64_t gap = position - *q.end;
        if (gap > kRestartGap) {
            // Moving `end` to the packet's position makes the sum below come out as position +
            // frames, with no silence put in for the gap.
            q.samples.clear();
            q.end = position;
        } else if (gap > kSilenceGap) {
            silence = gap;
        } else if (gap > kOneFrameGap) {
            extra = 1;
        } else if (gap < -kSilenceGap) {
            // Capped at the packet's length: with end 2000, a packet of 480 frames at 1000 is
            // dropped whole and end stays 2000, while one of 1500 frames loses 1000 and moves end
            // to 2500.
            dropped = std::min(frames, -gap);
        } else if (gap < -kOneFrameGap) {
            dropped = std::min<std::int64_t>(frames, 1);
        }
    }
    append_zeros(q.samples, silence);
    if (extra == 1) {
        // The repeated frame is the packet's first one; an empty packet has none, so zeros stand
        // in for it.
        q.samples.push_back(frames > 0 ? samples[0] : 0.0f);
        q.samples.push_back(frames > 0 ? samples[1] : 0.0f);
    }
    q.samples.insert(q.samples.end(), samples.begin() + dropped * 2, samples.begin() + frames * 2);
    q.end = q.end ? *q.end + silence + frames + extra - dropped : position + frames;
    cap_queue(q);
}

void mix_packet(SampleQueue& q, std::int64_t position, std::span<const float> samples) {
    // Within 1 ms of the end counts as following on, so small jitter goes through place_packet's
    // one-frame correction instead of being summed.
    if (!q.end || position >= *q.end - kOneFrameGap) {
        place_packet(q, position, samples);
        return;
    }
    const std::int64_t frames = static_cast<std::int64_t>(samples.size() / 2);
    const std::int64_t queued = static_cast<std::int64_t>(q.samples.size() / 2);
    // The queue stores only its end; the position of its first frame follows from how many frames
    // are still in it.
    const std::int64_t start = *q.end - queued;
    // Frames before the queue's start were already written out: too late for them.
    const std::int64_t skip = std::clamp<std::int64_t>(start - position, 0, frames);
    // With end 10,000 and 2000 frames queued, start is 8000. A packet of 480 frames at 7900 skips
    // 100 and sums 380; one at 9800 sums 200 and has 280 left to place at the end.
    const std::int64_t overlap_end = std::min(position + frames, *q.end);
    for (std::int64_t f = position + skip; f < overlap_end; ++f) {
        const auto at = static_cast<std::size_t>((f - start) * 2);
        const auto from = static_cast<std::size_t>((f - position) * 2);
        // The sum isn't clipped here, so the queue can hold values beyond 1.0.
        q.samples[at] += samples[from];
        q.samples[at + 1] += samples[from + 1];
    }
    if (position + frames > *q.end) {
        const std::int64_t rest = overlap_end - position;
        place_packet(q, *q.end, samples.subspan(static_cast<std::size_t>(rest * 2)));
    }
}

float peak_of(std::span<const float> samples) {
    float peak = 0.0f;
    for (float s : samples) {
        const float m = std::fabs(s);
        if (m > peak) peak = m;  // NaN compares false and leaves the peak
    }
    return peak;
}

void raise_level(std::atomic<float>& cell, float peak) {
    const float value = std::min(peak, kLevelCap);
    float held = cell.load();
    // A failed exchange reloads `held`, so the loop tests again and stops once another thread has
    // stored a value at least as large.
    while (value > held && !cell.compare_exchange_weak(held, value)) {}
}

void set_source_status(AudioPipe& pipe, std::optional<std::string> error, std::optional<std::string> note) {
    std::lock_guard lock(pipe.status_lock);
    SourceStatus next{std::move(error), std::move(note)};
    // Called on every pass, so an unchanged status must return before anything is logged. An error
    // that cleared and then came back is logged again, and a changed note is stored without a log
    // line.
    if (next == pipe.source_status) return;
    if (next.error && next.error != pipe.source_status.error) state::write_log_line(*next.error);
    pipe.source_status = std::move(next);
}

// Leaves `missing` alone, since note_missing keeps that field. Clearing the device also clears the
// name, so opening the same microphone again logs it again.
float set_microphone(AudioPipe& pipe, const std::optional<std::string>& device_id,
                     const std::optional<std::string>& device_name) {
    {
        std::lock_guard lock(pipe.mic_lock);
        if (device_id) {
            const std::string name = device_name.value_or("Microphone");
            if (pipe.mic_status.device_name != name) {
                state::write_log_line(fmt::format("Recording the microphone \"{}\"", name));
            }
            pipe.mic_status.device_id = device_id;
            pipe.mic_status.device_name = name;
        } else {
            pipe.mic_status.device_id.reset();
            pipe.mic_status.device_name.reset();
        }
        pipe.mic_status.silent = false;
    }
    return pipe.level.exchange(0.0f);
}

MicChoice choose_microphone(const std::optional<std::string>& chosen, bool chosen_active,
                            const std::optional<std::string>& default_id) {
    if (chosen && chosen_active) return {chosen, false};
    // `fell_back` says only that a choice was made and not met; the device can still be empty when
    // there is no default either.
    return {default_id, chosen.has_value()};
}

std::int64_t StreamClock::place(std::int64_t now, std::int64_t frames) {
    if (!anchor_) {
        // A chunk is taken to end at the moment it arrives, so its first frame lies `frames`
        // earlier.
        anchor_ = now - frames;
        count_ = 0;
        late_since_.reset();
    }
    // Above zero when the chunk came later than the count predicts. With anchor 0, count 48,000
    // and 480 frames, arriving at 49,980 is 1500 late.
    const std::int64_t late = now - (*anchor_ + count_ + frames);
    // Adding the whole lateness puts this chunk at exactly now - frames, as a fresh anchor would,
    // but keeps the count going.
    if (late < -kReanchorDrift || late > kStalled) {
        *anchor_ += late;
        late_since_.reset();
    } else if (late > kReanchorDrift) {
        if (!late_since_) {
            late_since_ = count_;
            least_late_ = late;
        }
        // The smallest lateness of the spell is the part that every chunk shared; the rest is
        // jitter. Chunks 1500, 1200 and 1800 late move the anchor by 1200 once the spell has
        // lasted.
        least_late_ = std::min(least_late_, late);
        if (count_ - *late_since_ >= kLastingLate) {
            *anchor_ += least_late_;
            late_since_.reset();
        }
    } else {
        // One chunk within 20 ms ends the spell, so separate late moments don't add up.
        late_since_.reset();
    }
    const std::int64_t position = *anchor_ + count_;
    count_ += frames;
    return position;
}

void let_go(NamedThread thread) {
    // Static, so the set outlives each caller and takes over the thread from it.
    static ThreadSet held;
    held.adopt(std::move(thread));
}

std::optional<pid_t> discord_root(const std::vector<platform::ProcessEntry>& processes) {
    auto rank = [](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < std::size(kDiscordNames); ++i) {
            if (text::iequals_ascii(name, kDiscordNames[i])) return i;
        }
        return std::nullopt;
    };
    // The views point into `processes`, which outlives this map.
    std::map<pid_t, std::string_view> names;
    for (const auto& p : processes) names[p.pid] = p.name;
    std::optional<std::pair<std::size_t, pid_t>> best;
    for (const auto& p : processes) {
        auto r = rank(p.name);
        if (!r) continue;
        auto parent = names.find(p.parent);
        // Only a parent of the same rank hides a process; one started by a different program, or
        // whose parent isn't listed, counts as a root.
        if (parent != names.end() && rank(parent->second) == r) continue;
        std::pair<std::size_t, pid_t> key{*r, p.pid};
        // Pairs compare the rank first: Discord with id 400 wins over DiscordPTB with id 300, and
        // the lower id decides only between equal names.
        if (!best || key < *best) best = key;
    }
    if (!best) return std::nullopt;
    return best->second;
}

namespace {

// What a pass decided to record: playback streams of a process tree, or a microphone.
struct Target {
    std::optional<std::string> error;                 // why nothing can be recorded
    std::optional<std::string> note;                  // "Discord isn't running"
    std::optional<pid_t> root;                        // game and Discord
    std::map<std::uint32_t, std::int64_t> playbacks;  // playback stream -> the process playing it
    std::optional<std::string> device;                // microphone
    std::optional<std::string> device_name;
};

// Sound-clock ms of a position, for the microphone's silence timer.
std::int64_t position_ms(std::int64_t position) { return position * 1000 / kSoundRate; }

// Each device's silence is told once per program run.
bool first_silence(const std::string& device) {
    static std::mutex lock;
    static std::set<std::string> told;
    std::lock_guard guard(lock);
    // insert tells whether the id was new, so the test and the marking are one step under the
    // lock.
    return told.insert(device).second;
}

}  // namespace

void LevelWatch::heard(AudioPipe& pipe, std::span<const float> samples, std::int64_t position) {
    const float peak = peak_of(samples);
    bool silent = false;
    // Only an exact zero peak is silence, so the faintest noise restarts the minute. A packet of
    // nothing but NaN has a peak of zero and counts as silent.
    if (!samples.empty() && peak > 0.0f) {
        silence_since_.reset();
        raise_level(pipe.level, peak);
    } else {
        if (!silence_since_) silence_since_ = position_ms(position);
        silent = position_ms(position) - *silence_since_ >= kSilentMs;
    }
    std::lock_guard lock(pipe.mic_lock);
    // Past this point the state has just flipped, so a long silence reaches the log test once and
    // not with every packet.
    if (pipe.mic_status.silent == silent) return;
    pipe.mic_status.silent = silent;
    if (silent && first_silence(pipe.mic_status.device_id.value_or(""))) {
        state::write_log_line(fmt::format("Microphone: no sound at all from \"{}\" for a minute (nothing but digital silence)",
                                          pipe.mic_status.device_name.value_or("Microphone")));
    }
}

namespace {

// One open recording stream. `playback` keeps its 0 for a microphone, where it isn't looked at;
// `end` is where the stream's last placed chunk stopped.
struct Attached {
    std::uint32_t playback = 0;
    StreamClock clock;
    std::optional<std::int64_t> end;
};


// Lives on the capture thread's stack. While `streams_` holds anything, `conn_` must be set,
// because close_all goes through it.
class Capture {
public:
    explicit Capture(CaptureArgs args) : a_(std::move(args)), pipe_(*a_.pipe) {}

    void run() {
        while (!pipe_.stop) {
            const bool went_on = pass();
            if (!went_on) return;
        }
        close_all();
        set_microphone(pipe_, std::nullopt, std::nullopt);
        // Does nothing after a pass has reported; it answers the waiting side when `stop` was set
        // before the first pass.
        send_report("");
    }

private:
    std::string text() const { return std::string(source_text(pipe_.source)); }

    void send_report(const std::string& message) {
        if (!a_.report) return;
        a_.report->set_value(message);
        // A promise throws when set twice, so dropping the pointer makes later calls return at the
        // top.
        a_.report.reset();
    }

    // One pass: connect, decide, attach, report, then record until the pass's end. False: the thread ends.
    bool pass() {
        std::optional<std::string> error;
        Target target;
        // The connection is kept between passes. Once the first report has gone out, a failure to
        // open it only sets the status, and the next pass tries again.
        if (!conn_) {
            auto opened = pulse::Connection::open("Tickreel", kConnectLimit);
            if (!opened) {
                error = fmt::format("Can't use the sound server: {}", error_text(opened.error()));
                if (a_.report) {
                    // No sound server at the start: the run goes on with the picture alone.
                    set_source_status(pipe_, error, std::nullopt);
                    send_report(*error);
                    return false;
                }
            } else {
                conn_ = std::move(*opened);
            }
        }
        if (conn_) {
            target = decide();
            // With a target error follow isn't called, so open game and Discord streams keep
            // recording through a failed look-up; only the microphone is closed.
            error = target.error ? target.error : follow(target);
            if (target.error && pipe_.source == SoundSource::Mic) {
                close_all();
                set_microphone(pipe_, std::nullopt, std::nullopt);
            }
        }
        set_source_status(pipe_, error, target.note);
        // Only the game's failure is reported as one here. Discord and the microphone show theirs
        // in the status and try again on later passes.
        send_report(pipe_.source == SoundSource::Game && error ? *error : "");
        record_until(steady_.deadline_in(a_.pass));
        return true;
    }

    Target decide() {
        switch (pipe_.source) {
            case SoundSource::Game:
                return game_target();
            case SoundSource::Discord:
                return discord_target();
            case SoundSource::Mic:
                return mic_target();
        }
        return {};
    }

    Target tree_target(pid_t root) {
        Target t;
        t.root = root;
        const auto table = platform::process_table();
        const auto tree = platform::process_tree(table, root);
        auto playbacks = conn_->playbacks();
        if (!playbacks) {
            t.error = fmt::format("Can't record the {}: {}", text(), error_text(playbacks.error()));
            return t;
        }
        // A sandboxed program tells the server its own (sandbox) process ids; its streams are known
        // by the program's name or the sandbox's application id instead.
        const auto app_id = platform::flatpak_app_id(root);
        std::string binary;
        for (const auto& p : table) {
            if (p.pid == root) binary = p.name;
        }
        for (const auto& p : *playbacks) {
            const bool in_tree = p.pid && std::find(tree.begin(), tree.end(), *p.pid) != tree.end();
            const bool sandboxed = app_id && ((!p.app_id.empty() && p.app_id == *app_id) ||
                                              (!p.binary.empty() && text::iequals_ascii(p.binary, binary)));
            // For a sandboxed root the process ids are ignored altogether, as they could match an
            // unrelated process outside. The stored id is used only in the log line.
            if ((!app_id && in_tree) || sandboxed) t.playbacks[p.index] = p.pid.value_or(root);
        }
        // An empty server list isn't an error: there is nothing to tell apart, and the pass goes
        // on without streams.
        if (app_id && t.playbacks.empty() && !playbacks->empty()) {
            t.error = fmt::format(
                "Can't record the {}: it runs in a Flatpak sandbox ({}) whose sound streams "
                "can't be told apart",
                text(), *app_id);
        }
        return t;
    }

    Target game_target() {
        if (!a_.game_pid) return {.error = "Can't find the game's process"};
        return tree_target(static_cast<pid_t>(*a_.game_pid));
    }

    Target discord_target() {
        auto root = discord_root(platform::process_table());
        if (!root) return {.note = "Discord isn't running"};
        return tree_target(*root);
    }

    Target mic_target() {
        Target t;
        // Cleared before the choice is read, so a change that arrives after the read raises the
        // flag again and ends the coming pass early. Clearing it afterwards could lose that
        // change.
        pipe_.mic_changed = false;
        std::optional<std::string> chosen;
        {
            std::lock_guard lock(pipe_.choice_lock);
            chosen = pipe_.mic_choice;
        }
        auto sources = conn_->sources();
        auto server = conn_->server_info();
        if (!sources || !server) {
            const auto& e = !sources ? sources.error() : server.error();
            t.error = fmt::format("Can't record the microphone: no microphone ({})", error_text(e));
            return t;
        }
        auto find = [&](const std::string& name) -> const pulse::SourceInfo* {
            for (const auto& s : *sources) {
                if (s.name == name) return &s;
            }
            return nullptr;
        };
        const auto* chosen_source = chosen ? find(*chosen) : nullptr;
        // A monitor source carries what an output plays, not a microphone, so it is refused here
        // and as the default below.
        const bool chosen_active = chosen_source && !chosen_source->monitor && chosen_source->available;
        std::optional<std::string> default_id;
        if (const auto* d = find(server->default_source); d && !d->monitor) default_id = d->name;
        auto decision = choose_microphone(chosen, chosen_active, default_id);
        std::optional<std::string> missing;
        if (chosen && decision.fell_back) missing = microphone_name(*sources, *chosen);
        note_missing(missing, chosen.has_value());
        if (!decision.device) {
            t.error = "Can't record the microphone: no microphone";
            return t;
        }
        t.device = decision.device;
        t.device_name = microphone_name(*sources, *decision.device);
        return t;
    }

    // Runs on each microphone pass that could list the devices, but logs only on a change.
    // `chosen` separates a microphone that came back from a setting switched to the default, which
    // clears the name silently.
    void note_missing(const std::optional<std::string>& missing, bool chosen) {
        std::lock_guard lock(pipe_.mic_lock);
        auto& held = pipe_.mic_status.missing;
        if (missing && missing != held) {
            state::write_log_line(
                fmt::format("Microphone: \"{}\" isn't connected; recording the System default meanwhile", *missing));
        } else if (!missing && held && chosen) {
            state::write_log_line("Microphone: the chosen one is connected; recording it");
        }
        held = missing;
    }

    // Opens what the target names and closes what it no longer does; an error text on failure.
    std::optional<std::string> follow(const Target& t) {
        if (pipe_.source == SoundSource::Mic) return follow_device(t);
        // Closes before opening, and takes the next iterator from erase because the current one is
        // gone by then.
        for (auto it = streams_.begin(); it != streams_.end();) {
            if (t.playbacks.contains(it->second.playback)) {
                ++it;
                continue;
            }
            conn_->close_stream(it->first);
            it = streams_.erase(it);
        }
        std::optional<std::string> error;
        for (const auto& [playback, pid] : t.playbacks) {
            if (attached(playback)) continue;
            auto stream = conn_->record_playback(playback);
            if (!stream) {
                error = fmt::format("Can't record the {}: {}", text(), error_text(stream.error()));
                // One stream that can't be opened doesn't hold back the others. It stays
                // unattached, so the next pass tries it again, and the last failure is the text
                // returned.
                continue;
            }
            streams_[*stream] = Attached{playback, {}, {}};
            state::write_log_line(fmt::format("Capturing the {} of process {}", text(), pid));
        }
        return error;
    }

    bool attached(std::uint32_t playback) const {
        return std::any_of(streams_.begin(), streams_.end(),
                           [playback](const auto& s) { return s.second.playback == playback; });
    }

    std::optional<std::string> follow_device(const Target& t) {
        // An open stream on the same device is left running, so a normal pass doesn't interrupt
        // the sound. After a loss `streams_` is empty and the device is opened again.
        if (t.device == device_ && !streams_.empty()) return std::nullopt;
        close_all();
        set_microphone(pipe_, std::nullopt, std::nullopt);
        auto stream = conn_->record_source(*t.device);
        if (!stream) return fmt::format("Can't record the microphone: {}", error_text(stream.error()));
        streams_[*stream] = Attached{};
        device_ = t.device;
        // Starts the quiet timer at the opening; an old packet time could make the new stream look
        // stopped at once.
        last_packet_ = steady_.steady_ms();
        set_microphone(pipe_, t.device, t.device_name);
        return std::nullopt;
    }

    void close_all() {
        for (const auto& [id, s] : streams_) conn_->close_stream(id);
        streams_.clear();
        device_.reset();
    }

    void lose(const std::string& reason) {
        set_source_status(pipe_, fmt::format("Lost the {}: {}", text(), reason), std::nullopt);
        close_all();
        if (pipe_.source == SoundSource::Mic) set_microphone(pipe_, std::nullopt, std::nullopt);
    }

    // Records until the deadline; a pass ends early when a playback stream comes or goes, or the
    // microphone setting changed.
    void record_until(const Deadline& deadline) {
        while (!pipe_.stop && !deadline.passed()) {
            // Returns without clearing the flag; mic_target does that in the next pass.
            if (pipe_.source == SoundSource::Mic && pipe_.mic_changed) return;
            if (!conn_) {
                pause_for(kPumpStep);
                continue;
            }
            // Pumped even without a stream: that is how a playback stream that opens is heard of.
            conn_->pump(kPumpStep, [this](const pulse::Chunk& c) { take(c); });
            if (auto reason = conn_->lost()) {
                // The streams went with the connection, and close_all, called through lose, would
                // use the null `conn_` if they were still listed.
                streams_.clear();
                device_.reset();
                conn_.reset();
                lose(*reason);
                continue;
            }
            if (!watch_streams()) return;
        }
    }

    // False when the pass should end now to look again.
    bool watch_streams() {
        bool look_again = conn_->playbacks_changed() && pipe_.source != SoundSource::Mic;
        for (const auto& e : conn_->ended_streams()) {
            streams_.erase(e.stream);
            if (pipe_.source == SoundSource::Mic) {
                lose(e.reason);
                // True keeps the pass going to its deadline, so a lost microphone is retried at
                // the next pass and its error shows until then. An ended playback stream ends the
                // pass at once instead.
                return true;
            }
            look_again = true;
        }
        // Only an open microphone can fall quiet: without one, the pass's own reason stands.
        if (pipe_.source == SoundSource::Mic && !streams_.empty() && steady_.since(last_packet_) > kDeviceQuiet) {
            lose("it stopped sending sound");
        }
        return !look_again;
    }

    void take(const pulse::Chunk& c) {
        auto it = streams_.find(c.stream);
        if (it == streams_.end()) return;
        Attached& s = it->second;
        // Holes count as a sign of life too; the timer is about chunks that stop coming, not about
        // silent ones.
        last_packet_ = steady_.steady_ms();
        if (c.hole_frames > 0) {
            // The length of a hole isn't added to the count; the next chunk sets a new anchor from
            // its own arrival.
            s.clock.hole();
            return;
        }
        // Clears the lowest bit of the size, so an odd last sample is left out and the rest are
        // whole frames.
        auto samples = c.samples.subspan(0, c.samples.size() & ~std::size_t{1});
        const std::int64_t frames = static_cast<std::int64_t>(samples.size() / 2);
        // Gets the full frame count, before any trimming, because the clock counts what the stream
        // delivered.
        std::int64_t position = s.clock.place(clock_now(), frames);
        // An anchor that moved back can put a chunk over the stream's own earlier sound, which
        // mix_packet would sum with itself. With end 10,000, a chunk of 480 frames at 9700 loses
        // 300, and the other 180 go in at 10,000.
        if (s.end && position < *s.end) {
            const std::int64_t overlap = std::min(frames, *s.end - position);
            samples = samples.subspan(static_cast<std::size_t>(overlap * 2));
            position += overlap;
        }
        s.end = position + static_cast<std::int64_t>(samples.size() / 2);
        if (pipe_.source == SoundSource::Mic) level_.heard(pipe_, samples, position);
        std::lock_guard lock(pipe_.queue_lock);
        // With several streams an overlap is other streams' sound and is summed; with one,
        // place_packet drops it. A microphone has just one, since follow_device closes the old
        // stream first.
        if (streams_.size() > 1) {
            mix_packet(pipe_.queue, position, samples);
        } else {
            place_packet(pipe_.queue, position, samples);
        }
    }

    // Must stay the first member: `pipe_` and `steady_` are references to what it holds and are
    // initialised from it in this order.
    CaptureArgs a_;
    AudioPipe& pipe_;
    std::unique_ptr<pulse::Connection> conn_;
    std::map<int, Attached> streams_;
    std::optional<std::string> device_;
    const Clock& steady_ = *a_.clock;
    std::int64_t last_packet_ = 0;
    LevelWatch level_;
};

}  // namespace

void capture_thread(CaptureArgs args) { Capture(std::move(args)).run(); }

}  // namespace tickreel::audio
