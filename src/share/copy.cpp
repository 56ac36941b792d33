/*
 * Makes the copy of a clip that gets shared and clears it away afterwards. choose_handling settles
 * what happens to the sound, copy_arguments turns that into FFmpeg's command line, and make_copy
 * runs it and reports a failure as a sentence. FFmpeg's error output goes to a file beside the
 * copy, from which failure_of takes the words for that sentence. make_copy doesn't delete the copy
 * when it fails or is stopped; delete_copy_later is the separate step for that.
 */
#include "share/copy.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/fsutil.h"
#include "base/named_thread.h"
#include "base/system_text.h"
#include "base/text.h"
#include "platform/spawn.h"
#include "share/checks.h"
#include "share/ffmpeg_run.h"
#include "state/core/log.h"

namespace tickreel::share {

namespace fs = std::filesystem;

namespace {

constexpr auto kStopLook = std::chrono::milliseconds(100);
// With kStopLook between the tries, this comes to about five seconds.
constexpr int kDeleteTries = 50;
constexpr std::size_t kErrCap = 1u << 20;

// Streams 0 and 2 give "[0:a:0][0:a:2]amix=inputs=2:…[a]". normalize=0 keeps each input at its own
// level instead of scaling it down, so the sum can exceed full scale; the limiter holds its peaks
// at 0.97. The label [a] is what copy_arguments maps.
std::string mix_filter(const std::vector<std::size_t>& streams) {
    std::string filter;
    for (auto i : streams) filter += fmt::format("[0:a:{}]", i);
    return filter + fmt::format("amix=inputs={}:duration=longest:dropout_transition=0:normalize=0,", streams.size()) +
           "alimiter=limit=0.97:level=false:latency=true[a]";
}

// The last line of FFmpeg's error output that isn't blank, else the exit status.
std::string failure_of(std::string_view err, const platform::ExitStatus& status) {
    // `last` points into this string, so it is copied out before the return.
    const std::string text = text::lossy_utf8(err);
    std::string_view last;
    for (auto line : text::split_trim(text, '\n')) {
        if (!line.empty()) last = line;
    }
    if (!last.empty()) return std::string(last);
    return status.exited ? fmt::format("exit code: {}", status.code) : status.text();
}

}  // namespace

std::string SoundHandling::debug_text() const {
    switch (kind) {
        case Kind::as_is:
            return "AsIs";
        case Kind::silent:
            return "Silent";
        case Kind::copy:
            return fmt::format("Copy({})", streams.empty() ? 0 : streams.front());
        case Kind::mix:
            return fmt::format("Mix([{}])", fmt::join(streams, ", "));
    }
    return "AsIs";
}

SoundHandling choose_handling(const SoundKind& kind, bool all_sound, AudioSources voices) {
    using Kind = SoundHandling::Kind;
    if (kind.kind == SoundKind::Kind::no_voices) return {Kind::as_is, {}, 0};
    // When it isn't known what the streams hold, the first one is kept only if all sound was
    // agreed to; otherwise the copy gets no sound.
    if (kind.kind == SoundKind::Kind::unknown)
        return all_sound ? SoundHandling{Kind::copy, {0}, 0} : SoundHandling{Kind::silent, {}, 0};
    if (kind.tracks.empty()) return {Kind::as_is, {}, 0};
    AudioSources present = 0;
    for (auto s : kind.tracks) present |= s;
    // Game sound is always wanted, voices only as agreed, and both only where the clip has them.
    // With game and microphone present and Discord agreed to, (Discord | game) & (game |
    // microphone) leaves game alone.
    const AudioSources wanted = ((voices & (tracks::kDiscord | tracks::kMic)) | tracks::kGame) & present;
    auto choice = tracks::choose_streams(kind.tracks, wanted);
    if (choice.streams.empty()) return {Kind::silent, {}, 0};
    if (choice.streams.size() == 1) {
        // The clip's only stream already holds exactly what is wanted, so a copy would change
        // nothing. With more streams in the clip a copy is needed, to leave the others out.
        if (kind.tracks.size() == 1 && kind.tracks.front() == wanted) return {Kind::as_is, {}, 0};
        return {Kind::copy, std::move(choice.streams), choice.sources};
    }
    return {Kind::mix, std::move(choice.streams), choice.sources};
}

std::vector<std::string> copy_arguments(const SoundHandling& handling, const fs::path& clip, const fs::path& copy) {
    using Kind = SoundHandling::Kind;
    // -nostdin keeps FFmpeg from reading the program's input, and "-v error" keeps progress and
    // information out of the output that failure_of reads.
    std::vector<std::string> args{"-hide_banner", "-nostdin", "-v", "error", "-y", "-i", clip.string()};
    const auto add = [&](std::initializer_list<std::string> more) { args.insert(args.end(), more); };
    if (handling.kind == Kind::silent) add({"-map", "0:v:0", "-c", "copy", "-an"});
    if (handling.kind == Kind::copy) {
        add({"-map", "0:v:0", "-map", fmt::format("0:a:{}", handling.streams.front()), "-c", "copy"});
    }
    if (handling.kind == Kind::mix) {
        // Filtered sound can't be stream-copied, so the mix is encoded to AAC while the picture is
        // still copied.
        add({"-filter_complex", mix_filter(handling.streams), "-map", "0:v:0", "-map", "[a]", "-c:v", "copy", "-c:a",
             "aac", "-b:a", "128k"});
    }
    if (handling.kind == Kind::copy || handling.kind == Kind::mix) {
        add({"-disposition:a:0", "default"});
        if (handling.sources != 0) {
            add({"-metadata:s:a:0", "handler_name=" + tracks::describe_sources(handling.sources)});
        }
    }
    // +faststart moves the index to the front of the file, so playing can begin before all of it
    // has arrived. The format is named outright, so it doesn't depend on the copy's extension.
    add({"-movflags", "+faststart", "-f", "mp4", copy.string()});
    return args;
}

std::optional<std::string> make_copy(const CopyPlace& place, const SoundHandling& handling, const fs::path& clip,
                                     const fs::path& copy, const std::stop_token& stop) {
    std::error_code ec;
    fs::create_directories(place.tmp_folder, ec);
    auto err_file = copy;
    err_file += ".err";
    platform::SpawnOptions options;
    options.argv = copy_arguments(handling, clip, copy);
    options.argv.insert(options.argv.begin(), place.ffmpeg.string());
    options.below_normal_priority = true;
    options.err = platform::Stdio::to_file(err_file);
    const auto ran = run_until_stopped(options, stop);
    if (!ran) return fmt::format("Can't start FFmpeg: {}", system_text(ran.error()));
    const auto& status = *ran;
    // Read and deleted before the outcome is looked at, so the error file goes after a cancelled
    // run as well.
    const auto err = fsutil::read_file(err_file, kErrCap);
    remove_file_if_there(err_file);
    // An empty status means that the run was stopped; this has to be tested before the status is
    // used below.
    if (!status) return "The share was cancelled";
    if (!status->success()) {
        return fmt::format("Couldn't make the copy to share ({}).", failure_of(err ? *err : "", *status));
    }
    // A successful exit alone isn't enough: the copy must also exist and hold something.
    const auto size = fs::file_size(copy, ec);
    if (ec || size == 0) return "Couldn't make the copy to share (FFmpeg made nothing).";
    state::write_log_line(fmt::format("Made the copy to share: {}", handling.debug_text()));
    return std::nullopt;
}

void delete_copy_later(const fs::path& copy, const std::stop_token& stop) {
    // On Linux a file another process holds open can still be unlinked, so a retry is rare: it runs on
    // the job's own thread as it ends, and a quit or cancel leaves the file to the next start.
    for (int i = 0; i < kDeleteTries; ++i) {
        // The first try comes before any look at `stop`, so a job already stopped still tries
        // once.
        if (remove_file_if_there(copy)) return;
        if (!pause_for(kStopLook, stop)) break;
    }
    state::write_log_line(fmt::format("Couldn't delete {}; it's deleted at the next start", copy.string()));
}

}  // namespace tickreel::share
