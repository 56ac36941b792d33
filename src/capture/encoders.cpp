/*
 * Finds the video encoder to record with and supplies the FFmpeg arguments each one needs.
 * select_encoders orders candidates by graphics vendor, keeps those named in FFmpeg's encoder
 * listing, and has probe run short test encodes until one passes. Outcomes go into a shared list
 * from which av1_choice derives the AV1 verdict, either right after probing or on a background
 * thread when AV1 wasn't asked for. The outcomes and the stored choice are shared between threads,
 * each behind its own mutex.
 */
#include "capture/encoders.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/text.h"
#include "capture/ffmpeg_output.h"
#include "platform/spawn.h"
#include "state/core/log.h"

namespace tickreel::encoders {

namespace fs = std::filesystem;

namespace {

// The order in which the remaining encoders are tried after the vendor's own; libx264 comes last,
// so the processor is the final resort.
constexpr std::array<std::string_view, 4> kH264Master = {"h264_nvenc", "h264_vaapi", "h264_qsv", "libx264"};
// The encoder a vendor's own driver offers, by GpuVendor value.
constexpr std::array<std::string_view, 3> kH264Own = {"h264_nvenc", "h264_vaapi", "h264_qsv"};
// The encoder that works on any vendor's card through the system's video driver.
constexpr std::string_view kH264Generic = "h264_vaapi";
// The AV1 encoders, each vendor's own at its GpuVendor value. There is no software AV1 candidate: a processor
// encoder would not keep up with the game while it plays; it is used only when the "encoder" setting names it.
constexpr std::array<std::string_view, 3> kAv1Master = {"av1_nvenc", "av1_vaapi", "av1_qsv"};

// The longest rows fill 18 of the 20 places, and the places left over are empty views, which
// encoder_args takes as the end of the row. No real argument may therefore be empty.
struct ArgsRow {
    std::string_view encoder;
    std::array<std::string_view, 20> args;  // after "-c:v" NAME, before "-g" F; empty entries end it
};

// {} in an argument stands for the frame rate.
constexpr std::array<ArgsRow, 10> kArgs = {{
    {"h264_nvenc",
     {"-preset", "p4", "-tune", "hq", "-rc", "vbr", "-cq", "25", "-b:v", "0", "-maxrate", "20M", "-bufsize", "40M"}},
    {"av1_nvenc",
     {"-preset", "p4", "-tune", "hq", "-rc", "vbr", "-cq", "32", "-b:v", "0", "-maxrate", "10M", "-bufsize", "20M",
      "-bf", "0", "-forced-idr", "1"}},
    {"h264_amf",
     {"-usage", "transcoding", "-quality", "balanced", "-rc", "qvbr", "-qvbr_quality_level", "23", "-maxrate", "20M",
      "-bufsize", "40M", "-bf", "0", "-forced_idr", "1", "-header_spacing", "{}"}},
    {"av1_amf",
     {"-usage", "transcoding", "-quality", "balanced", "-rc", "qvbr", "-qvbr_quality_level", "23", "-maxrate", "10M",
      "-bufsize", "20M", "-bf", "0", "-forced_idr", "1", "-header_insertion_mode", "gop"}},
    {"h264_qsv", {"-preset", "medium", "-global_quality", "23", "-look_ahead", "0", "-bf", "0", "-forced_idr", "1"}},
    {"av1_qsv", {"-preset", "medium", "-global_quality", "23", "-bf", "0", "-forced_idr", "1"}},
    {"h264_vaapi", {"-qp", "23", "-bf", "0"}},
    {"av1_vaapi", {"-qp", "32", "-bf", "0"}},
    {"libx264", {"-preset", "veryfast", "-crf", "24", "-pix_fmt", "yuv420p"}},
    {"libsvtav1", {"-preset", "10", "-crf", "35", "-pix_fmt", "yuv420p"}},
}};

// FFmpeg's generic follow-up lines, which say that something failed but not what.
constexpr std::array<std::string_view, 9> kNoise = {
    "Task finished with error",
    "Terminating thread",
    "Nothing was written",
    "Error while opening encoder",
    "Error sending frames",
    "Conversion failed",
    "Could not open encoder before EOF",
    "Error initializing output stream",
    "Exiting with exit code",
};

constexpr std::uint32_t kTestSeconds = 20;

bool is_vaapi(std::string_view encoder) { return encoder.ends_with("_vaapi"); }

// Words split at every Unicode white-space character.
std::vector<std::string> listing_words(std::string_view listing) {
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i < listing.size();) {
        std::size_t at = i;
        // next_scalar moves i past the character, so the bytes from at to i are the whole
        // character, even when it takes several bytes.
        char32_t c = text::next_scalar(listing, i);
        if (text::is_white_space(c)) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word.append(listing.substr(at, i - at));
        }
    }
    // The last word has no white space after it when the listing ends right there.
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

std::string vaapi_device() {
    std::vector<std::string> nodes;
    std::error_code ec;
    // With the error code given, a missing /dev/dri yields an empty range instead of an exception.
    for (const auto& entry : fs::directory_iterator("/dev/dri", ec)) {
        auto name = entry.path().filename().string();
        if (name.starts_with("renderD")) nodes.push_back(entry.path().string());
    }
    // Directory order isn't fixed; sorting makes the same node win each time, renderD128 before
    // renderD129.
    std::sort(nodes.begin(), nodes.end());
    return nodes.empty() ? "/dev/dri/renderD128" : nodes.front();
}

// No function here holds both locks at once, so there is no locking order to keep. Readers get
// copies, and no lock is held while a test encode runs.
struct Shared {
    std::mutex results_lock;
    std::vector<std::pair<std::string, TestOutcome>> results;
    std::mutex choice_lock;
    EncoderChoice choice;
};

Shared& shared() {
    static Shared s;
    return s;
}

void log_outcome(std::string_view encoder, const TestOutcome& outcome, std::string_view worked_tail) {
    if (outcome.passed) {
        state::write_log_line(
            fmt::format("Test encode with {} worked ({} ms){}", encoder, outcome.duration_ms, worked_tail));
    } else {
        state::write_log_line(fmt::format("Test encode with {} failed: {}", encoder, outcome.message));
    }
}

}  // namespace

// A name that matches nothing counts as H.264, and so do h264_vaapi and libx264. The answer also
// decides the segment format through uses_fmp4, so a new AV1 or HEVC encoder with another kind of
// name must be added here.
CodecFamily codec_family(std::string_view encoder) {
    if ((encoder.size() >= 4 && encoder.starts_with("av1_")) || encoder == "libaom-av1" || encoder == "libsvtav1" ||
        encoder == "librav1e") {
        return CodecFamily::Av1;
    }
    if (encoder.starts_with("hevc_") || encoder == "libx265") return CodecFamily::Hevc;
    return CodecFamily::H264;
}

std::string_view family_label(CodecFamily family) {
    switch (family) {
        case CodecFamily::Av1:
            return "av1";
        case CodecFamily::Hevc:
            return "hevc";
        case CodecFamily::H264:
            break;
    }
    return "h264";
}

bool uses_fmp4(std::string_view encoder) { return codec_family(encoder) != CodecFamily::H264; }

// The vendor's own encoder comes first, then the generic one, then the rest without duplicates.
// Vendor 2 gives h264_qsv, h264_vaapi, h264_nvenc, libx264; vendor 3 lies past the table and gets
// the master order.
std::vector<std::string> h264_candidates(GpuVendor vendor) {
    std::vector<std::string> out;
    if (vendor < kH264Own.size()) {
        out.emplace_back(kH264Own[vendor]);
        // For vendor 1 the own encoder is already the generic one, and adding it again would have
        // it tested twice.
        if (out.back() != kH264Generic) out.emplace_back(kH264Generic);
    }
    for (auto name : kH264Master) {
        if (std::find(out.begin(), out.end(), name) == out.end()) out.emplace_back(name);
    }
    return out;
}

std::vector<std::string> av1_encoder_names() { return {kAv1Master.begin(), kAv1Master.end()}; }

// For vendor 2 the order is av1_qsv, av1_nvenc, av1_vaapi, before the names missing from the
// listing are dropped.
std::vector<std::string> av1_candidates(GpuVendor vendor, std::string_view listing) {
    std::vector<std::string> order;
    if (vendor < kAv1Master.size()) order.emplace_back(kAv1Master[vendor]);
    for (auto name : kAv1Master) {
        if (std::find(order.begin(), order.end(), name) == order.end()) order.emplace_back(name);
    }
    return available_in(order, listing);
}

// Compares whole words, so a name that is only part of a longer one doesn't count. The result
// keeps the order of names, not that of the listing.
std::vector<std::string> available_in(const std::vector<std::string>& names, std::string_view listing) {
    auto words = listing_words(listing);
    std::vector<std::string> out;
    for (const auto& name : names) {
        if (std::find(words.begin(), words.end(), name) != words.end()) out.push_back(name);
    }
    return out;
}

// A named encoder gives one candidate, or none when the listing lacks it; there is no fallback to
// the automatic order.
std::vector<std::string> candidates_for(std::string_view setting, GpuVendor vendor, std::string_view listing) {
    if (setting == "auto") return available_in(h264_candidates(vendor), listing);
    return available_in({std::string(setting)}, listing);
}

// An encoder without a row in the table still gets its name and the key frame distance, and
// otherwise runs on FFmpeg's defaults. The distance equals the frame rate, so it is one second of
// pictures.
std::vector<std::string> encoder_args(std::string_view encoder, std::uint32_t fps) {
    const std::string f = std::to_string(fps);
    std::vector<std::string> out = {"-c:v", std::string(encoder)};
    for (const auto& row : kArgs) {
        if (row.encoder != encoder) continue;
        for (auto arg : row.args) {
            if (arg.empty()) break;
            // At 60 fps h264_amf gets "-header_spacing 60", the same number as its key frame
            // distance.
            out.emplace_back(arg == "{}" ? f : std::string(arg));
        }
    }
    out.emplace_back("-g");
    out.emplace_back(f);
    return out;
}

// n_forced counts the key frames forced so far, so one is due at 0 s, 1 s, 2 s and so on. This
// goes by time, not by picture count, and gives the muxer a place to cut its 2 s segments even
// when pictures are missing.
std::vector<std::string> keyframe_args() { return {"-force_key_frames", "expr:gte(t,n_forced*1)"}; }

// The text starts with a comma because callers attach it directly to the end of a filter chain.
// VAAPI encoders take pictures from GPU memory, hence the hwupload after the conversion to nv12.
std::string hw_suffix(std::string_view encoder) {
    if (is_vaapi(encoder)) return ",format=nv12,hwupload";
    if (encoder.ends_with("_qsv")) return ",format=nv12";
    return "";
}

// hwupload needs a device to upload to; the one opened here gets the name "capture", and
// -filter_hw_device hands it to the filters.
std::vector<std::string> hw_device_args(std::string_view encoder) {
    if (!is_vaapi(encoder)) return {};
    return {"-init_hw_device", "vaapi=capture:" + vaapi_device(), "-filter_hw_device", "capture"};
}

// The results 0 to 2 are indexes into kH264Own and kAv1Master, so the cases and those tables must
// keep the same order. 3 lies past both and means that no encoder is preferred.
GpuVendor vendor_of(std::uint32_t pci_vendor) {
    switch (pci_vendor) {
        case platform::kPciNvidia:
            return 0;
        case platform::kPciAmd:
        case platform::kPciAmdCpu:
            return 1;
        case platform::kPciIntel:
            return 2;
        default:
            return 3;
    }
}

GpuVendor first_gpu_vendor(const platform::GpuRoots& roots) {
    auto vendor = platform::first_gpu_pci_vendor(roots);
    return vendor ? vendor_of(*vendor) : kNoGpu;
}

// Ten generated pictures go through the same upload, encoder and key frame arguments as a
// recording, and the null muxer discards the output. A pass thus shows that the encoder opens and
// runs with these settings, without leaving a file.
std::vector<std::string> test_encode_args(std::string_view encoder, std::uint32_t fps) {
    std::vector<std::string> args = {"-hide_banner", "-nostats", "-loglevel", "error"};
    auto device = hw_device_args(encoder);
    args.insert(args.end(), device.begin(), device.end());
    args.insert(args.end(), {"-f", "lavfi", "-i", fmt::format("color=c=black:s=640x360:r={}", fps), "-frames:v", "10",
                             "-vf", "format=bgr0" + hw_suffix(encoder)});
    auto enc = encoder_args(encoder, fps);
    args.insert(args.end(), enc.begin(), enc.end());
    auto keys = keyframe_args();
    args.insert(args.end(), keys.begin(), keys.end());
    args.insert(args.end(), {"-f", "null", "-"});
    return args;
}

TestOutcome test_encode(const fs::path& ffmpeg, std::string_view encoder, std::uint32_t fps) {
    return test_encode_within(ffmpeg, encoder, fps, std::chrono::seconds(kTestSeconds));
}

TestOutcome test_encode_within(const fs::path& ffmpeg, std::string_view encoder, std::uint32_t fps,
                               std::chrono::seconds limit) {
    const auto& clock = SystemClock::instance();
    const auto started = clock.steady_ms();
    platform::SpawnOptions options;
    options.argv = {ffmpeg.string()};
    auto args = test_encode_args(encoder, fps);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.below_normal_priority = true;
    // With the log level at "error", what arrives on this pipe is the text failure_message
    // searches for a reason.
    options.err = platform::Stdio::pipe();
    platform::RunLimits limits;
    limits.time_limit = limit;
    auto ran = platform::run(std::move(options), limits);
    if (!ran) {
        const auto& e = ran.error();
        return {false, 0, fmt::format("FFmpeg didn't start: {}", e.causes.empty() ? e.message : e.causes.back())};
    }
    // Checked before the exit status, so a run that took too long is reported as that, whatever
    // status it ended with.
    if (ran->timed_out) {
        return {false, 0, fmt::format("The test encode didn't finish within {} s", limit.count())};
    }
    if (ran->status.success()) {
        return {true, static_cast<std::uint64_t>(clock.since(started).count()), {}};
    }
    const std::string status = ran->status.exited      ? exit_status_text(ran->status.code)
                               : ran->status.unknown() ? ran->status.text()
                                                       : fmt::format("signal: {}", ran->status.signal);
    return {false, 0, failure_message(text::lossy_utf8(ran->err), status)};
}

// Splits the log into lines and strips what hides the message: "[h264_nvenc @ 0x55d0] No capable
// devices found." becomes "No capable devices found". Empty lines are dropped.
std::vector<std::string> ffmpeg_messages(std::string_view text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        // Going one past the end stops the loop after the last line; stopping at the size itself
        // would loop forever, because the condition allows that position.
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        line = text::trim(line);
        while (line.starts_with('[')) {
            auto close = line.find("] ");
            // Only a bracket with " @ " in it is a component's prefix; other bracketed text
            // belongs to the message and stays. The loop handles several prefixes in a row.
            if (close == std::string_view::npos || line.substr(0, close).find(" @ ") == std::string_view::npos) break;
            line = ffmpeg_output::trim_start(line.substr(close + 2));
        }
        while (line.ends_with('.')) line.remove_suffix(1);
        if (!line.empty()) out.emplace_back(line);
    }
    return out;
}

// The first line that isn't a generic follow-up is taken as the cause. When all lines are generic
// the first one is used, and with no lines at all the exit status has to do.
std::string failure_message(std::string_view text, std::string_view exit_status) {
    auto messages = ffmpeg_messages(text);
    if (messages.empty()) return fmt::format("FFmpeg exited with {}", exit_status);
    for (const auto& m : messages) {
        bool noise = std::any_of(kNoise.begin(), kNoise.end(),
                                 [&](std::string_view n) { return m.find(n) != std::string::npos; });
        if (!noise) return m;
    }
    return messages.front();
}

// Codes with the top bit of their low 32 bits set are shown in hex: -1 gives "exit code:
// 0xffffffff", while 69 stays "exit code: 69".
std::string exit_status_text(std::int64_t code) {
    auto as32 = static_cast<std::uint32_t>(code);
    if (as32 & 0x8000'0000u) return fmt::format("exit code: 0x{:x}", as32);
    return fmt::format("exit code: {}", code);
}

void clear_test_results() {
    std::lock_guard lock(shared().results_lock);
    shared().results.clear();
}

void put_test_result(const std::string& encoder, const TestOutcome& outcome) {
    std::lock_guard lock(shared().results_lock);
    auto& r = shared().results;
    // Removing the old entry first keeps one outcome per encoder, so a lookup by name can't find
    // an outdated one.
    std::erase_if(r, [&](const auto& entry) { return entry.first == encoder; });
    r.emplace_back(encoder, outcome);
}

std::vector<std::pair<std::string, TestOutcome>> test_results() {
    std::lock_guard lock(shared().results_lock);
    return shared().results;
}

EncoderChoice av1_choice(const std::vector<std::string>& candidates) {
    if (candidates.empty()) return {true, std::nullopt, "This FFmpeg has no AV1 encoder"};
    // A copy, so the pointers lookup returns stay valid while another thread changes the shared
    // list.
    auto results = test_results();
    auto lookup = [&](const std::string& name) -> const TestOutcome* {
        for (const auto& [n, outcome] : results) {
            if (n == name) return &outcome;
        }
        return nullptr;
    };
    // A pass is looked for before gaps, because testing stops at the first pass and leaves the
    // later candidates without an outcome.
    for (const auto& name : candidates) {
        if (const auto* o = lookup(name); o && o->passed) return {true, name, std::nullopt};
    }
    for (const auto& name : candidates) {
        if (!lookup(name)) return {};  // not tested yet
    }
    // Each candidate has an outcome by now, so lookup can't return null here. The first
    // candidate's message stands for them all.
    return {true, std::nullopt, fmt::format("{}: {}", candidates.front(), lookup(candidates.front())->message)};
}

EncoderChoice chosen_encoders() {
    std::lock_guard lock(shared().choice_lock);
    return shared().choice;
}

void store_choice(EncoderChoice choice) {
    std::lock_guard lock(shared().choice_lock);
    shared().choice = std::move(choice);
}

void reset_choice() { store_choice({}); }

namespace {

// A test that still runs goes on; its outcome is the one asked for again.
void start_av1_test(NamedThread& slot, const fs::path& ffmpeg, const std::vector<std::string>& candidates,
                    const SelectOptions& options) {
    if (!slot.done()) return;
    // The thread outlives this call, so the path, the names, the frame rate and the runner are
    // captured as copies.
    auto thread = NamedThread::start(
        "av1-test", [ffmpeg, candidates, fps = options.fps, runner = options.runner](std::stop_token stop) {
            av1_test_thread(stop, ffmpeg, candidates, fps, runner);
        });
    if (!thread) {
        const auto& e = thread.error();
        state::write_log_line(
            fmt::format("Can't test the AV1 encoders: {}", e.causes.empty() ? e.message : e.causes.back()));
        // The stored choice is left as it was, so a later selection can try to start the test
        // again.
        return;
    }
    slot = std::move(*thread);
}

}  // namespace

// Returns the index of the first candidate that passes: if av1_vaapi fails and h264_vaapi after it
// passes, that is 1. If none passes it returns start, so recording begins with that one. A start
// above 0 keeps the earlier outcomes.
std::size_t probe(const Selection& sel, const fs::path& ffmpeg, std::size_t start, const SelectOptions& options) {
    if (start == 0) clear_test_results();
    TestRunner run = options.runner ? options.runner : test_encode;
    for (std::size_t i = start; i < sel.candidates.size(); ++i) {
        const auto& name = sel.candidates[i];
        TestOutcome outcome = run(ffmpeg, name, options.fps);
        log_outcome(name, outcome, "");
        put_test_result(name, outcome);
        if (outcome.passed) return i;
    }
    state::write_log_line("No encoder passed its test encode; trying them in recordings");
    return start;
}

void select_encoders(Selection& sel, const fs::path& ffmpeg, bool av1_wanted, const SelectOptions& options) {
    sel.av1 = av1_wanted;
    const bool automatic = options.encoder_setting == "auto";
    auto h264 = candidates_for(options.encoder_setting, options.vendor, sel.encoders_text);
    sel.candidates.clear();
    if (automatic && av1_wanted) sel.candidates = av1_candidates(options.vendor, sel.encoders_text);
    sel.candidates.insert(sel.candidates.end(), h264.begin(), h264.end());
    sel.encoder_index = 0;
    // A named encoder is used untested, and an empty list has nothing to test; index 0 stands in
    // both cases, and the stored AV1 choice isn't touched.
    if (!automatic || sel.candidates.empty()) return;

    sel.encoder_index = probe(sel, ffmpeg, 0, options);
    auto av1 = av1_candidates(options.vendor, sel.encoders_text);
    // The AV1 candidates were at the front of the probed list, so either one of them passed or all
    // have failed, and av1_choice can decide without further tests.
    if (av1_wanted) {
        EncoderChoice choice = av1_choice(av1);
        if (!choice.encoder) {
            state::write_log_line("No AV1 encoder works here; recording H.264 instead");
        }
        store_choice(std::move(choice));
        return;
    }
    // Without a wish for AV1 its test runs in the background, so recording needn't wait for it,
    // and only while no tested choice is stored.
    if (!chosen_encoders().tested && options.av1_test) start_av1_test(*options.av1_test, ffmpeg, av1, options);
}

void av1_test_thread(std::stop_token stop, fs::path ffmpeg, std::vector<std::string> candidates, std::uint32_t fps,
                     TestRunner runner) {
    TestRunner run = runner ? runner : test_encode;
    for (const auto& name : candidates) {
        // A stop takes effect between tests, so a running one is finished first. Leaving here
        // stores no choice, and a later selection may test again.
        if (stop.stop_requested()) return;
        TestOutcome outcome = run(ffmpeg, name, fps);
        log_outcome(name, outcome, ": AV1 can be recorded here");
        put_test_result(name, outcome);
        if (outcome.passed) break;
    }
    EncoderChoice choice = av1_choice(candidates);
    // probe can clear the shared outcomes while this thread runs, which makes av1_choice report an
    // untested candidate. The choice is then stored as tested, with neither encoder nor message,
    // so the test isn't started over.
    if (!choice.tested) choice = {true, std::nullopt, std::nullopt};
    store_choice(std::move(choice));
}

}  // namespace tickreel::encoders
