/*
 * Writes the report's lines on FFmpeg, encoding, recording, sound and microphones.
 * write_capture_lines takes one reading each of the current settings and the recorder's status,
 * and the helpers above it turn those into the text of each line. The settings from startup are
 * used beside the current ones: frame rate, width limit and the quoted encoder setting come from
 * startup, the video format and microphone choice from the current settings.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/text.h"
#include "capture/encoders.h"
#include "diagnostics/report_lines.h"
#include "diagnostics/report_sections.h"
#include "state/recording.h"

namespace tickreel::diagnostics {

namespace {

std::string in_quotes(std::string_view text) { return fmt::format("\"{}\"", text); }

// A download or a failed setup is told first; in any other state the recorder's FFmpeg version
// stands for the result, or "not checked yet" when it has none.
std::string setup_text(const nlohmann::json& setup, const recorder::RecorderStatus& recorder) {
    const auto state = text_member(setup, "state");
    if (state == "downloading") {
        const auto percent = setup.find("percent");
        // A percent that is missing or not a number counts as 0. Rounding before formatting takes
        // halves away from zero: 42.5 shows as 43%, where the format alone would round to the even
        // 42.
        const double value = percent != setup.end() && percent->is_number() ? percent->get<double>() : 0.0;
        return fmt::format("being downloaded ({:.0f}%)", std::round(value));
    }
    if (state == "failed") return "not there: " + text_member(setup, "error").value_or("?");
    return recorder.ffmpeg_version.value_or("not checked yet");
}

// Without an FFmpeg cell the setup is JSON null and there is no path. A known path is added
// whatever the setup's state, so it can also follow a download's percentage or an error.
std::string ffmpeg_value(const ReportParts& parts, const recorder::RecorderStatus& recorder) {
    const nlohmann::json setup = parts.ffmpeg ? parts.ffmpeg->setup().to_value() : nlohmann::json(nullptr);
    const auto path = parts.ffmpeg ? parts.ffmpeg->ffmpeg_path() : std::nullopt;
    return setup_text(setup, recorder) + (path ? ", " + text::lossy_utf8(path->string()) : "");
}

// The encoder in use comes from the recorder, the quoted setting from startup. The candidates for
// the GPU's vendor are added only while the current setting is "auto", as in: none yet (setting
// "auto"; tries a, b).
std::string encoder_value(const state::Config& settings, const state::Config& start,
                          const recorder::RecorderStatus& recorder, encoders::GpuVendor vendor) {
    std::string value = recorder.encoder.value_or("none yet") + " (setting " + in_quotes(start.encoder);
    if (settings.encoder == "auto") value += "; tries " + joined(encoders::h264_candidates(vendor), ", ");
    return value + ")";
}

std::string video_format_value(const state::Config& settings) {
    const std::string format = settings.video_format == state::VideoFormat::Av1 ? "AV1" : "H.264";
    const auto choice = encoders::chosen_encoders();
    // Stays as it is unless a finished test brings an encoder or a reason; an encoder is looked at
    // first.
    std::string av1 = "AV1 not tested yet";
    if (choice.tested && choice.encoder) {
        av1 = fmt::format("AV1 works here ({})", *choice.encoder);
    } else if (choice.tested && choice.why) {
        av1 = fmt::format("no AV1 here ({})", *choice.why);
    }
    return format + "; " + av1;
}

std::vector<std::string> test_encode_values() {
    std::vector<std::string> values;
    for (const auto& [encoder, outcome] : encoders::test_results()) {
        values.push_back(outcome.passed ? fmt::format("{} worked ({} ms)", encoder, outcome.duration_ms)
                                        : fmt::format("{} failed: {}", encoder, outcome.message));
    }
    return values;
}

// Joins three separate facts: the user-facing recording state, whether the recorder has a window
// title, and whether recording is standing still. They can combine freely, for example "on, not
// recording now; no RuneLite window".
std::string recording_value(const state::AppState& state, const recorder::RecorderStatus& recorder) {
    std::string value;
    switch (state::recording_state(state)) {
        case state::RecordingState::Stopped:
            value = "stopped";
            break;
        case state::RecordingState::Paused:
            value = "paused";
            break;
        case state::RecordingState::Recording:
            // The state only says that recording is switched on; the recorder's own flag tells
            // whether it is recording at this moment.
            value = recorder.recording ? "recording" : "on, not recording now";
            break;
    }
    value += recorder.window_title ? "; RuneLite's window is open" : "; no RuneLite window";
    if (state.standing_still.load()) value += "; standing still for a move or an update";
    return value;
}

std::string capture_value(const state::Config& start, const recorder::RecorderStatus& recorder) {
    // A width of 0 means that no picture is being captured, so no size is printed.
    const std::string size = recorder.width != 0 ? fmt::format("{}x{}", recorder.width, recorder.height)
                                                 : std::string("nothing being captured");
    return fmt::format("{} at {} fps (wider than {} px is scaled down)", size, start.fps, start.max_width);
}

std::string sound_part(const recorder::SoundSourceStatus& source, std::string_view label) {
    using State = recorder::SoundSourceStatus::State;
    const std::string_view state = source.state == State::on ? "on" : source.state == State::error ? "error" : "off";
    // An error state shows the error's text, the other states their note. Without a note the
    // parentheses are left out too, giving just "Discord off".
    const auto detail = source.state == State::error ? std::optional(source.error) : source.note;
    return fmt::format("{} {}{}", label, state, detail ? " (" + *detail + ")" : "");
}

std::string sound_value(const std::optional<recorder::SoundStatus>& sound) {
    if (!sound) return "not known yet";
    return joined(
        {sound_part(sound->game, "game"), sound_part(sound->discord, "Discord"), sound_part(sound->mic, "microphone")},
        "; ");
}

// Describes the choice in the settings, not what is being recorded; recorded_microphone adds that.
std::string chosen_microphone(const std::optional<std::string>& device,
                              const Result<std::vector<audio::MicEntry>>& mics) {
    const std::vector<audio::MicEntry> none;
    // A failed listing is searched as an empty one, so the default reads "System default (none)"
    // and a chosen device "chosen device (?)". The reason for the failure is told by
    // microphones_value.
    const auto& list = mics ? *mics : none;
    if (!device) {
        auto def = std::find_if(list.begin(), list.end(), [](const audio::MicEntry& m) { return m.is_default; });
        return fmt::format("System default ({})", def != list.end() ? in_quotes(def->name) : "none");
    }
    auto chosen = std::find_if(list.begin(), list.end(), [&](const audio::MicEntry& m) { return m.id == *device; });
    if (chosen == list.end()) return "chosen device (?)";
    // A chosen device that isn't connected can still be in the list, marked missing, which lets
    // its name be shown here.
    if (chosen->missing)
        return fmt::format("chosen device ({}, not connected: the system default is recorded meanwhile)",
                           in_quotes(chosen->name));
    return fmt::format("chosen device ({})", in_quotes(chosen->name));
}

// The result is appended straight to chosen_microphone's text, so each part brings its own "; "
// and a microphone that isn't on adds nothing. With a device it reads, for example, "; recording
// "Headset"; not silent".
std::string recorded_microphone(const std::optional<recorder::SoundStatus>& sound) {
    if (!sound || sound->mic.state != recorder::SoundSourceStatus::State::on) return "";
    std::string value;
    if (sound->mic.device) value += "; recording " + in_quotes(*sound->mic.device);
    return value + (sound->mic.silent ? "; nothing but digital silence for a minute" : "; not silent");
}

std::string microphones_value(const Result<std::vector<audio::MicEntry>>& mics) {
    if (!mics) return fmt::format("can't list them ({})", error_text(mics.error()));
    std::vector<std::string> names;
    for (const auto& mic : *mics) {
        // A missing entry stands for a device that isn't connected, so it is kept out of this
        // list; if no others are left, the line says "none connected".
        if (!mic.missing) names.push_back(in_quotes(mic.name) + (mic.is_default ? " (System default)" : ""));
    }
    return names.empty() ? std::string("none connected") : joined(names, ", ");
}

void write_microphone_lines(std::string& out, const ReportParts& parts, const state::Config& settings,
                            const recorder::RecorderStatus& recorder) {
    // With the microphone off, this returns before the lister is called, so no devices are asked
    // for and only the kind of choice is named.
    if (!settings.record_mic) {
        write_labelled_line(out, "Microphone",
                            fmt::format("off (set to {})", settings.mic_device ? "a chosen device" : "System default"));
        write_labelled_pair(out, "Microphones", "not listed while My microphone is off");
        return;
    }
    // One listing serves both lines below, so the chosen microphone and the list of microphones
    // can't disagree. The lister in the parts, when set, replaces the sound server's.
    const auto mics = parts.list_microphones ? parts.list_microphones(settings.mic_device)
                                             : audio::list_microphones(settings.mic_device);
    write_labelled_line(out, "Microphone",
                        chosen_microphone(settings.mic_device, mics) + recorded_microphone(recorder.sound));
    write_labelled_line(out, "Microphones", microphones_value(mics));
}

}  // namespace

void write_capture_lines(std::string& out, const ReportParts& parts, const std::vector<platform::GpuAdapter>& gpus) {
    const auto settings = state::read_settings(*parts.state);
    const auto& start = parts.state->startup_settings;
    // Without a recorder a default status is used, so the helpers need no null check of their own.
    const auto recorder = parts.recorder ? parts.recorder->read() : recorder::RecorderStatus{};
    // The first adapter decides the vendor whose encoders are listed; the empty check has to come
    // before front(), which is undefined on an empty vector.
    const auto vendor = gpus.empty() ? encoders::kNoGpu : encoders::vendor_of(gpus.front().vendor_id);
    write_labelled_line(out, "FFmpeg", ffmpeg_value(parts, recorder));
    write_labelled_line(out, "Encoder", encoder_value(settings, start, recorder, vendor));
    write_labelled_line(out, "Video format", video_format_value(settings));
    write_labelled_lines(out, "Test encodes", test_encode_values());
    write_labelled_line(out, "Recording", recording_value(*parts.state, recorder));
    write_labelled_line(out, "Capture", capture_value(start, recorder));
    write_labelled_line(out, "Sound", sound_value(recorder.sound));
    write_microphone_lines(out, parts, settings, recorder);
    // Written only when the recorder holds an error, so a report without this line means that none
    // was held.
    if (recorder.last_error) write_labelled_pair(out, "Status", *recorder.last_error);
}

}  // namespace tickreel::diagnostics
