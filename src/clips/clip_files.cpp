/*
 * Reserves a clip's file name and fills it by an FFmpeg stream copy. clip_file_name creates the
 * ".part" file that holds the name; write_clip then finds the keyframe to start on, writes a
 * concat list, runs FFmpeg into the ".part" and moves it to its final name. The start is read in
 * the process where the segment allows it, otherwise from an FFmpeg packet listing. write_clip
 * removes the lists however the copy ends, and the ".part" when it fails.
 */
#include "clips/clip_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/fsutil.h"
#include "base/named_thread.h"
#include "base/system_text.h"
#include "base/text.h"
#include "base/time.h"
#include "buffer/segment_inputs.h"
#include "clips/ts_packets.h"
#include "platform/new_files.h"
#include "platform/spawn.h"
#include "tracks/tracks.h"

namespace tickreel::clips {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kMostNames = 10'000;
constexpr std::size_t kTitleChars = 80;
constexpr std::size_t kErrorCap = 64 * 1024;
constexpr std::size_t kListingCap = 8u << 20;
// Far above a two-second segment at any bitrate the recorder offers; a bigger one is listed by FFmpeg.
constexpr std::size_t kSegmentReadCap = 256u << 20;
// Ten tries have nine pauses of 100 ms between them, so a busy file is waited for about 0.9 s.
constexpr int kMoveTries = 10;
constexpr std::string_view kTitleSymbols = " -'()+,.";

// Atomic because clips may be written on several threads at once; with the wall time it keeps
// their list files apart even within one millisecond.
std::atomic<std::uint64_t> list_counter{1};

std::string local_time_text(std::int64_t time_ms) {
    return time::local_file_time(time_ms).value_or("1970-01-01 00-00-00");
}

bool kept_in_title(char32_t c) {
    // The range check must come before the cast, which keeps only the low byte: U+202C would
    // otherwise turn into 0x2C and pass as a comma.
    return text::is_letter_or_digit(c) ||
           (c < 0x80 && kTitleSymbols.find(static_cast<char>(c)) != std::string_view::npos);
}

std::string name_for(std::string_view base, int n) {
    return n == 1 ? fmt::format("{}.mp4", base) : fmt::format("{} ({}).mp4", base, n);
}

std::string cant_save_in(const fs::path& folder, std::string_view why) {
    return fmt::format("Can't save a clip in {}: {}", folder.string(), why);
}

std::string three_decimals(double secs) { return fmt::format("{:.3f}", secs); }

// Where the asked end lies on the concat list's timeline. The list runs each segment for its length as read
// (its sound may start a little before its first picture), not as the playlist gives it, so every segment
// after the first moves the end by the first segment's difference; segments of one run are cut alike.
double read_end_secs(const ClipWrite& write, const ClipStart& start) {
    // With a first segment of 2.0 s in the playlist but 2.1 s as read, a span of 8 s from 1 s over
    // five segments ends at 1 + 8 + 0.1 * 4 = 9.4 s. A segment read as shorter moves nothing, so
    // the end never comes earlier than asked.
    const double drift = write.segments.empty() ? 0 : start.segment_secs - write.segments.front().duration_secs;
    const double later = write.segments.size() > 1 ? static_cast<double>(write.segments.size() - 1) : 0;
    return write.start_secs + write.length_secs + std::max(drift, 0.0) * later;
}

bool any_fmp4(std::span<const ClipSegment> segments) {
    for (const auto& s : segments) {
        if (s.path.extension() == ".m4s") return true;
    }
    return false;
}

// A file that can't be measured counts as empty, which the stall check sees as no growth once the
// size stays at 0.
std::uint64_t size_of(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// Waits for FFmpeg, killing it once the clip file has stopped growing for the stall limit.
std::optional<platform::ExitStatus> wait_while_growing(platform::Child& child, const fs::path& part,
                                                       std::chrono::milliseconds stall_limit, const Clock& clock) {
    // The limit runs from the start of the wait, and the ".part" begins empty, so an FFmpeg that
    // never writes is stopped too. Each change of size starts the limit anew; the total time has
    // no bound.
    auto last_growth = clock.steady_ms();
    std::uint64_t last_size = 0;
    for (;;) {
        if (auto status = child.wait_for(100ms)) return status;
        const std::uint64_t size = size_of(part);
        if (size != last_size) {
            last_size = size;
            last_growth = clock.steady_ms();
        } else if (clock.since(last_growth) >= stall_limit) {
            child.kill_and_wait();
            return std::nullopt;
        }
    }
}

std::string failure_text(const platform::ExitStatus& status, std::string_view said) {
    // Killed from outside (the player, the system short of memory): its last line is progress, not a reason.
    if (!status.exited) return fmt::format("FFmpeg was {}", status.text());
    said = text::trim(said);
    if (said.empty()) return fmt::format("FFmpeg failed ({})", status.text());
    return std::string(said);
}

Status run_ffmpeg(const ClipWrite& write, std::vector<std::string> arguments, const fs::path& error_file,
                  std::chrono::milliseconds stall_limit) {
    platform::SpawnOptions options;
    options.argv = std::move(arguments);
    options.argv.insert(options.argv.begin(), write.ffmpeg.string());
    options.below_normal_priority = true;
    // A file needs no reader while the wait below polls; a pipe left unread could fill up and
    // block FFmpeg.
    options.err = platform::Stdio::to_file(error_file);
    auto child = platform::spawn(options);
    if (!child) return fail(fmt::format("Can't start FFmpeg: {}", system_text(child.error())));
    auto status = wait_while_growing(*child, part_path(write.output), stall_limit, *write.clock);
    // No status means the wait killed FFmpeg for stalling, so what it said is not looked at.
    if (!status) return fail("FFmpeg took too long");
    if (status->success()) return {};
    return fail(failure_text(*status, fsutil::read_file(error_file, kErrorCap).value_or("")));
}

Status write_list(const fs::path& list_file, std::string_view text) {
    if (auto written = fsutil::write_atomic(list_file, text); !written)
        return fail(fmt::format("Can't write the clip's file list: {}", system_text(written.error())));
    return {};
}

// An MPEG-TS segment's packets read in the process: starting FFmpeg only to list them costs more than the
// rest of a short clip's copy. None when the segment isn't one the reader knows.
std::optional<ClipStart> start_read_here(const ClipWrite& write) {
    const auto& first = write.segments.front();
    if (first.path.extension() != ".ts") return std::nullopt;
    auto bytes = fsutil::read_file(first.path, kSegmentReadCap);
    if (!bytes) return std::nullopt;
    auto packets = read_ts_packets(*bytes);
    if (!packets) return std::nullopt;
    return choose_start(*packets, write.start_secs);
}

// The first segment's packets, read without decoding, and where the clip starts among them.
Result<ClipStart> read_start(const ClipWrite& write, const fs::path& list_file) {
    // Any reason the quick reader gives nothing, be it another file type, unknown packets or no
    // start found, leads on to the FFmpeg listing, which has the final say.
    if (auto start = start_read_here(write)) return *start;
    const auto& first = write.segments.front();
    // Listing the first segment alone is enough, because the asked start lies in it.
    if (auto listed = write_list(list_file, buffer::concat_list_entry(first.path, first.duration_secs, false)); !listed)
        return fail(std::move(listed.error()));
    platform::SpawnOptions options;
    options.argv = listing_arguments(first.path.extension() == ".m4s", list_file);
    options.argv.insert(options.argv.begin(), write.ffmpeg.string());
    options.below_normal_priority = true;
    options.out = platform::Stdio::pipe();
    options.err = platform::Stdio::pipe();
    // The stall limit serves here as a limit on the whole run, since a listing has no growing file
    // to watch.
    auto ran = platform::run(options, {.time_limit = write.stall_limit, .out_cap = kListingCap, .err_cap = kErrorCap});
    if (!ran) return fail(fmt::format("Can't start FFmpeg: {}", system_text(ran.error())));
    if (ran->timed_out) return fail("FFmpeg took too long");
    if (!ran->status.success()) return fail(failure_text(ran->status, ran->err));
    auto start = choose_start(parse_packet_listing(ran->out), write.start_secs);
    if (!start) return fail("The clip's footage has no keyframe to start on");
    return *start;
}

// Uses the playlist's lengths, not those read. Three 2 s segments asked from 1.5 s for 10 s, with
// the keyframe at 0, end at min(11.5, 6) = 6 and give a 6 s clip from 0. The length is kept from
// going below zero.
WrittenClip written_span(const ClipWrite& write, const ClipStart& start) {
    double footage_secs = 0;
    for (const auto& s : write.segments) footage_secs += s.duration_secs;
    const double end = std::min(write.start_secs + write.length_secs, footage_secs);
    return {start.secs, std::max(end - start.secs, 0.0)};
}

// Another program holding the new file open (EBUSY, ETXTBSY) lets go within about a second. The clip is
// on the disk before its name is, and its name before the clip is told as saved: a power cut then leaves
// the whole clip or its ".part", which the next start clears.
Status move_into_place(const ClipWrite& write, const WrittenClip& written) {
    const fs::path part = part_path(write.output);
    const fs::path& output = write.output;
    if (auto synced = fsutil::sync_file(part); !synced)
        return fail(fmt::format("Can't save {}: {}", output.string(), error_text(synced.error())));
    fsutil::report_step("written", part);
    // Stands outside the retry loop, so it is called once however often the move is tried. It has
    // then run even if the move fails.
    if (write.before_naming) write.before_naming(written);
    int error = 0;
    for (int attempt = 1; attempt <= kMoveTries; ++attempt) {
        error = platform::move_without_replacing(part, output);
        // From here the clip has its name, so a failed sync of the folder is passed over rather
        // than telling the user that a clip which is there wasn't saved.
        if (error == 0) {
            (void)fsutil::sync_dir(output.parent_path());
            fsutil::report_step("renamed", output);
            return {};
        }
        // Only a busy file is worth waiting for; another error, such as the output name having
        // been taken meanwhile, ends the tries at once.
        if (error != EBUSY && error != ETXTBSY) break;
        if (attempt < kMoveTries) pause_for(100ms);
    }
    return fail(fmt::format("Can't save {}: {}", output.string(), os_error_text(error)));
}

Result<WrittenClip> copy_streams(const ClipWrite& write, const fs::path& list_file,
                                 const fs::path& start_list) {
    if (write.segments.empty()) return fail("The clip has no footage");
    std::error_code ignored;
    // A failure here isn't lost: writing the list into the missing folder fails next and gives the
    // sentence for the user.
    fs::create_directories(write.list_dir, ignored);
    auto start = read_start(write, start_list);
    if (!start) return fail(std::move(start.error()));
    std::string list;
    for (const auto& segment : write.segments) list += buffer::concat_list_entry(segment.path, segment.duration_secs, false);
    if (auto listed = write_list(list_file, list); !listed) return fail(std::move(listed.error()));
    const auto tracks = tracks::track_labels(write.stream_names);
    // Shares the list's stem, so it is as unique as the list. It is removed in this function,
    // after run_ffmpeg has read the reason from it, because write_clip clears only the two lists.
    fs::path error_file = list_file;
    error_file.replace_extension(".err");
    auto ran =
        run_ffmpeg(write, clip_arguments(write, *start, list_file, tracks), error_file, write.stall_limit);
    fs::remove(error_file, ignored);
    if (!ran) return fail(std::move(ran.error()));
    const WrittenClip written = written_span(write, *start);
    if (auto moved = move_into_place(write, written); !moved) return fail(std::move(moved.error()));
    return written;
}

}  // namespace

// Works in two passes, because dropping a character can bring two blanks together: "Ace / win..."
// becomes "Ace  win..." and then "Ace win". Trailing blanks and dots go last, since the cut at 80
// characters may itself leave one at the end.
std::string clean_title(std::string_view title) {
    std::string kept;
    for (std::size_t i = 0; i < title.size();) {
        const char32_t c = text::next_scalar(title, i);
        if (text::is_white_space(c))
            kept += ' ';
        else if (kept_in_title(c))
            text::append_utf8(kept, c);
    }
    std::string joined;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < kept.size() && chars < kTitleChars;) {
        const std::size_t from = i;
        const char32_t c = text::next_scalar(kept, i);
        if (c == ' ' && (joined.empty() || joined.back() == ' ')) continue;
        // Copies the whole encoded character, so the limit counts characters and never splits one
        // of several bytes.
        joined.append(kept, from, i - from);
        ++chars;
    }
    while (!joined.empty() && (joined.back() == ' ' || joined.back() == '.')) joined.pop_back();
    return joined;
}

fs::path part_path(const fs::path& path) { return fs::path(path) += ".part"; }

Result<fs::path> clip_file_name(const fs::path& folder, std::int64_t time_ms, std::string_view title) {
    // An empty title leaves a blank after the time, which the trim takes off.
    const std::string base(text::trim(fmt::format("Tickreel {} {}", local_time_text(time_ms), clean_title(title))));
    for (int n = 1; n <= kMostNames; ++n) {
        const fs::path candidate = folder / name_for(base, n);
        std::error_code ec;
        // Looks at the link itself, so a symbolic link whose target is gone still counts as a
        // taken name.
        const bool exists = fs::exists(fs::symlink_status(candidate, ec));
        if (ec && ec != std::errc::no_such_file_or_directory)
            return fail(cant_save_in(folder, os_error_text(ec.value())));
        if (exists) continue;
        auto made = platform::create_new_file(part_path(candidate));
        if (!made) return fail(cant_save_in(folder, error_text(made.error())));
        // If the ".part" was there already, another clip holds this name and the next number is
        // tried. Creating the file is what reserves the name; the look at the final name alone
        // would let two callers choose the same one.
        if (*made == platform::Created::made) return candidate;
    }
    return fail(cant_save_in(folder, "every name for it is taken"));
}

std::vector<std::string> clip_arguments(const ClipWrite& write, const ClipStart& start, const fs::path& list_file,
                                        std::span<const std::string> track_names) {
    // "-t" stands before "-i" and so limits what is read, counted from the first segment's
    // beginning, not the clip's length. The extra frame lets the picture at the asked end in. "-y"
    // is needed because the reserved ".part" already exists.
    std::vector<std::string> args{"-hide_banner", "-v", "error", "-y", "-t",
                                  three_decimals(read_end_secs(write, start) + start.frame_secs)};
    if (any_fmp4(write.segments)) args.insert(args.end(), {"-protocol_whitelist", "file,concat"});
    // "-safe 0" lets the list name absolute paths, and the "?" lets footage without sound through.
    args.insert(args.end(), {"-f", "concat", "-safe", "0", "-i", list_file.string(), "-map", "0:v", "-map", "0:a?",
                             "-c", "copy"});
    auto skips = skip_arguments(start);
    args.insert(args.end(), skips.begin(), skips.end());
    args.insert(args.end(), {"-avoid_negative_ts", "make_zero", "-movflags", "+faststart"});
    for (std::size_t i = 0; i < track_names.size(); ++i) {
        // The number counts the output's sound streams, which "-map 0:a?" keeps in input order, so
        // names must come in that order too.
        args.push_back(fmt::format("-metadata:s:a:{}", i));
        args.push_back(fmt::format("handler_name={}", track_names[i]));
    }
    // The format is named outright because FFmpeg can't tell it from a name ending in ".part".
    args.insert(args.end(), {"-f", "mp4", part_path(write.output).string()});
    return args;
}

Result<WrittenClip> write_clip(const ClipWrite& write) {
    const std::string stem = fmt::format("clip-{}-{}", write.clock->wall_ms(), list_counter.fetch_add(1));
    const fs::path list_file = write.list_dir / (stem + ".txt");
    const fs::path start_list = write.list_dir / (stem + "-start.txt");
    auto written = copy_streams(write, list_file, start_list);
    std::error_code ignored;
    fs::remove(list_file, ignored);
    fs::remove(start_list, ignored);
    // Also frees the reserved name for a later clip. After a success there is no ".part" left, as
    // it became the output.
    if (!written) fs::remove(part_path(write.output), ignored);
    return written;
}

}  // namespace tickreel::clips
