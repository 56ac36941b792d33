/*
 * Lists the microphones and answers looks at how loud one is. read_meter() resolves the request to
 * a device, then takes the level from the running recording if that records the same device, else
 * from a meter thread it starts, keeps or replaces. Thread and handle share a MeterCells: the
 * thread raises the level, and a look swaps it for 0, so it stands for the time between looks.
 * Looks also renew last_poll, without which the thread ends by itself. mic_lock_ is separate so
 * that setting the recording's pipe needn't wait for a look.
 */
#include "capture/mic_meter.h"

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "base/text.h"
#include "capture/mic_names.h"
#include "capture/sound_clock.h"
#include "json/writer.h"
#include "platform/pulse.h"

namespace tickreel::audio {

namespace {

using namespace std::chrono_literals;

// device_for() connects while read_meter() holds lock_, so this also bounds how long connecting
// can hold up other looks.
constexpr auto kConnectLimit = 1s;
constexpr std::int64_t kIdleLimit = 2 * kSoundRate;  // ends 2 s after the last look
constexpr auto kPumpStep = 100ms;
constexpr auto kQuietLimit = 2s;

struct Microphones {
    std::vector<pulse::SourceInfo> sources;  // microphones only
    std::optional<std::string> default_id;
};

// Fails if either question to the server fails. default_id stays empty when the server's default
// is a monitor or isn't among the sources.
Result<Microphones> microphones(pulse::Connection& conn) {
    auto sources = conn.sources();
    if (!sources) return std::unexpected(sources.error());
    auto server = conn.server_info();
    if (!server) return std::unexpected(server.error());
    Microphones out;
    for (auto& s : *sources) {
        // A monitor records what an output plays: not a microphone, and never the default one.
        if (s.monitor) continue;
        // Must come before the move below, which takes the name out of s.
        if (s.name == server->default_source) out.default_id = s.name;
        out.sources.push_back(std::move(s));
    }
    return out;
}

// The pointer leads into mics.sources and is good only while that list lives unchanged.
const pulse::SourceInfo* find_source(const Microphones& mics, const std::string& id) {
    for (const auto& s : mics.sources) {
        if (s.name == id) return &s;
    }
    return nullptr;
}

}  // namespace

Result<std::vector<MicEntry>> list_microphones(const std::optional<std::string>& configured) {
    auto conn = pulse::Connection::open("Tickreel", kConnectLimit);
    if (!conn) return std::unexpected(conn.error());
    auto mics = microphones(**conn);
    if (!mics) return std::unexpected(mics.error());
    std::vector<MicEntry> out;
    for (const auto& s : mics->sources) {
        // A source that is there but not available is left out, so if it is the configured one it
        // comes back at the end as missing.
        if (!s.available) continue;
        out.push_back({s.name, microphone_name(mics->sources, s.name), s.name == mics->default_id, false});
    }
    std::stable_sort(out.begin(), out.end(), [](const MicEntry& a, const MicEntry& b) {
        const auto la = text::lower_for_ascii_match(a.name), lb = text::lower_for_ascii_match(b.name);
        // Names that differ only in ASCII case tie, and the id then keeps the order the same from
        // call to call.
        return la != lb ? la < lb : a.id < b.id;
    });
    const bool listed =
        configured && std::any_of(out.begin(), out.end(), [&](const MicEntry& m) { return m.id == *configured; });
    if (configured && !listed) {
        // The name is looked up in the full source list, not the filtered one, so an unavailable
        // source can still be found there.
        out.push_back({*configured, microphone_name(mics->sources, *configured), false, true});
    }
    return out;
}

// Written by hand in a fixed key order; "missing" appears only when true, so a reader must take
// its absence as false.
std::string mics_json(const std::vector<MicEntry>& mics) {
    std::string out = "[";
    for (std::size_t i = 0; i < mics.size(); ++i) {
        if (i > 0) out += ",";
        out += "{\"id\":";
        json::append_string(out, mics[i].id);
        out += ",\"name\":";
        json::append_string(out, mics[i].name);
        out += mics[i].is_default ? ",\"isDefault\":true" : ",\"isDefault\":false";
        if (mics[i].missing) out += ",\"missing\":true";
        out += "}";
    }
    return out + "]";
}

nlohmann::json level_value(float level) {
    // NaN goes through and ends as null below, while an infinite level is clamped to 0 or 1 first.
    // For example 0.12346 becomes 1234.6, rounds to 1235 and gives 0.1235.
    double v = std::isnan(level) ? level : std::clamp(level, 0.0f, 1.0f);
    v = std::round(v * 10'000.0) / 10'000.0;
    if (!std::isfinite(v)) return nullptr;
    return v;
}

// Runs until it is told to stop, nobody has looked for the idle limit, or the capture fails. A
// failure to connect or to open the source takes the same way out, so ended is set in those cases
// too.
void meter_thread(const std::string& device_id, std::shared_ptr<MeterCells> cells, const Clock& steady) {
    std::optional<std::string> error;
    auto idle = [&cells] { return clock_now() - cells->last_poll.load() > kIdleLimit; };
    auto conn = pulse::Connection::open("Tickreel meter", kConnectLimit);
    if (!conn) {
        error = error_text(conn.error());
    } else if (auto stream = (*conn)->record_source(device_id); !stream) {
        error = error_text(stream.error());
    } else {
        // Starts at now, so a source that never sends anything gets the full quiet limit before it
        // counts as failed.
        auto last_packet = steady.steady_ms();
        // Checked between pumps, so a stop takes effect after about one pump step, not at once.
        while (!cells->stop && !idle()) {
            (*conn)->pump(kPumpStep, [&](const pulse::Chunk& c) {
                // Renewed by any chunk, even one of pure silence: the quiet limit is about a
                // source that sends nothing, not about a quiet room.
                last_packet = steady.steady_ms();
                if (const float peak = peak_of(c.samples); peak > 0.0f) raise_level(cells->level, peak);
            });
            if (auto lost = (*conn)->lost()) {
                error = *lost;
                break;
            }
            if (auto ended = (*conn)->ended_streams(); !ended.empty()) {
                error = ended.front().reason;
                break;
            }
            if (steady.since(last_packet) > kQuietLimit) {
                error = "it stopped sending sound";
                break;
            }
        }
    }
    // The error is stored before ended is set, so whoever sees ended as true finds the reason
    // already there.
    if (error) {
        std::lock_guard lock(cells->error_lock);
        cells->error = error;
    }
    cells->ended = true;
}

void MicMeter::set_recording_mic(std::weak_ptr<AudioPipe> pipe) {
    std::lock_guard lock(mic_lock_);
    // Held weakly, so the meter doesn't keep the pipe of a finished run alive.
    recording_mic_ = std::move(pipe);
}

MicMeter::Device MicMeter::device_for(const std::optional<std::string>& requested) {
    const auto now = clock_.steady_ms();
    // Looks come often, so an answer for the same request is reused for under a second, failures
    // included; another request is resolved at once.
    if (device_ && device_->requested == requested && now - device_->resolved_at_ms < 1000) return *device_;
    Device d;
    d.requested = requested;
    d.resolved_at_ms = now;
    auto conn = pulse::Connection::open("Tickreel", kConnectLimit);
    auto mics = conn ? microphones(**conn) : Result<Microphones>(std::unexpected(conn.error()));
    if (!mics) {
        d.error = "The sound server isn't available";
    } else {
        const auto* asked = requested ? find_source(*mics, *requested) : nullptr;
        // A requested microphone that is unknown or unavailable counts as inactive; with no
        // request, asked is null.
        const bool active = asked && asked->available;
        auto choice = choose_microphone(requested, active, mics->default_id);
        d.chosen = choice.device;
        d.missing = choice.fell_back;
        if (!mics->default_id && !d.chosen) d.error = "no microphone";
        // Reads *requested unchecked, so choose_microphone() may report a fall-back only when a
        // microphone was requested. The name shown is then that of the missing one, not of its
        // replacement.
        if (d.missing) {
            d.name = microphone_name(mics->sources, *requested);
        } else if (d.chosen) {
            d.name = microphone_name(mics->sources, *d.chosen);
        }
    }
    device_ = d;
    return d;
}

void MicMeter::stop_running() {
    if (!running_) return;
    // Set before the thread is let go, so it knows to end. It holds its own share of the cells,
    // which therefore outlive running_ if it is still finishing.
    running_->cells->stop = true;
    let_go(std::move(running_->thread));
    running_.reset();
}

void MicMeter::start_running(const std::string& device_id) {
    auto cells = std::make_shared<MeterCells>();
    // Set before the thread starts: left at 0, the meter could count as idle and end before its
    // first sound.
    cells->last_poll = clock_now();
    Running r{device_id, clock_.steady_ms(), cells, {}};
    auto thread = NamedThread::start("audio-meter",
                                     [device_id, cells, &clock = clock_] { meter_thread(device_id, cells, clock); });
    if (thread) {
        r.thread = std::move(*thread);
    } else {
        // A thread that can't start is shown as a meter that has already ended with an error, so
        // from_meter() reports it like any other failure.
        std::lock_guard lock(cells->error_lock);
        cells->error = "Can't start the meter: " + error_text(thread.error());
        cells->ended = true;
    }
    running_ = std::move(r);
}

void MicMeter::from_meter(nlohmann::json& answer, const std::string& chosen) {
    // A meter that ended is kept for its first second, so its error reaches the viewer and a
    // failing device isn't reopened at each look. After that, or for another device, the next look
    // starts a new one.
    const bool keep = running_ && running_->device_id == chosen &&
                      (!running_->cells->ended || clock_.since(running_->started_at_ms) < 1s);
    if (!keep) {
        stop_running();
        start_running(chosen);
    }
    auto& cells = *running_->cells;
    cells.last_poll = clock_now();
    answer["level"] = level_value(cells.level.exchange(0.0f));
    answer["from"] = "meter";
    std::lock_guard lock(cells.error_lock);
    if (cells.error) answer["error"] = *cells.error;
}

nlohmann::json MicMeter::read_meter(const std::optional<std::string>& requested) {
    std::lock_guard lock(lock_);
    const Device d = device_for(requested);
    std::shared_ptr<AudioPipe> recording;
    {
        std::lock_guard mic(mic_lock_);
        // The shared pointer keeps the pipe alive for the rest of this look, even if the run ends
        // meanwhile.
        recording = recording_mic_.lock();
    }
    std::optional<std::string> recorded_id;
    if (recording) recorded_id = recording->mic().device_id;
    nlohmann::json answer = {{"level", 0}, {"name", d.name ? nlohmann::json(*d.name) : nlohmann::json(nullptr)}};
    // Comes before the test of chosen, so a fall-back device is never metered in place of the
    // missing one.
    if (d.missing) {
        stop_running();
        answer["missing"] = true;
        recording_primed_ = false;
    } else if (!d.chosen) {
        stop_running();
        answer["error"] = d.error.value_or("no microphone");
        recording_primed_ = false;
    } else if (recorded_id && *recorded_id == *d.chosen) {
        // The recording already captures this device, so the meter's own capture isn't needed
        // beside it.
        stop_running();
        // Emptied even on the first look, whose value isn't shown, so that the second look covers
        // just the time since then.
        float taken = recording->level.exchange(0.0f);
        // The recording's cell held whatever peak came since the run began: only from the next look on
        // does it stand for the time between two looks.
        answer["level"] = level_value(recording_primed_ ? taken : 0.0f);
        recording_primed_ = true;
        answer["from"] = "recording";
        if (recording->mic().silent) answer["silent"] = true;
    } else {
        // Reset, so that a later return to the recording's level again skips the peak gathered in
        // between.
        recording_primed_ = false;
        from_meter(answer, *d.chosen);
    }
    return answer;
}

void MicMeter::stop() {
    std::lock_guard lock(lock_);
    stop_running();
    // Dropping the cached device makes the next look ask the sound server again, even within the
    // second.
    device_.reset();
    recording_primed_ = false;
}

}  // namespace tickreel::audio
