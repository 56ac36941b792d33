/*
 * Turns a downloaded import.mp4 into fragmented MP4 segments with their start times, giving up
 * with a text for the caller when a required step fails. FFmpeg does the reading, the measuring
 * and the cutting in separate runs, and its error output is what gets parsed. The steps hand their
 * results on as files in the working folder, so their order matters: the cut writes the playlist,
 * init file and segments, the lead is then applied to them, and only then are the boxes read for
 * times. Two results may be missing without stopping the work: an unmeasurable lead counts as 0,
 * and unreadable box times leave the playlist's.
 */
#include "import/prepare.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "base/named_thread.h"
#include "base/system_text.h"
#include "base/text.h"
#include "buffer/segment_names.h"
#include "capture/cut_files.h"
#include "capture/fmp4.h"
#include "import/ffmpeg_output.h"
#include "import/job.h"
#include "import/read.h"
#include "platform/spawn.h"
#include "replaydata/clean_copy.h"
#include "state/core/log.h"

namespace tickreel::import {

namespace {

namespace fs = std::filesystem;

// One text covers three refusals in prepare_video: the wrong first bytes, the wrong streams and
// replay data that fails its check. The last two put their particulars in the log, not in the
// returned text.
constexpr std::string_view not_matching = "The video doesn't go with its replay data";
constexpr std::size_t output_cap = 1'048'576;
// Bounds what is read of each segment. Only the first moof is wanted, and it comes ahead of the
// media bytes in a fragment, so the whole segment needn't be loaded.
constexpr std::size_t box_read_cap = 1'048'576;
// A larger gap, in either direction, is taken as a failed measurement and not as a real lead.
constexpr double largest_measured_lead_secs = 10;
// How far a segment's picture may lie from the sum of the playlist lengths before it. One segment
// beyond it makes segment_start_times drop the box times of all of them.
constexpr double box_tolerance_secs = 5;
constexpr auto poll_every = std::chrono::milliseconds(20);

using Outcome = std::expected<PreparedVideo, std::string>;

std::string probe_text(const Probe& p) {
    return fmt::format("video [{}], audio [{}], other {}, secs {}", fmt::join(p.video, ", "), fmt::join(p.audio, ", "),
                       p.other, p.secs ? fmt::format("{}", *p.secs) : "none");
}

// Exactly one picture stream, no sound or one sound stream, listed codecs only, and a known
// length. prepare_video relies on the last: it dereferences secs after this check without testing
// it again.
bool fits_a_share(const Probe& p) {
    static constexpr std::string_view pictures[] = {"h264", "hevc", "av1"};
    static constexpr std::string_view sounds[] = {"aac", "opus"};
    auto one_of = [](const std::string& codec, std::span<const std::string_view> list) {
        return std::find(list.begin(), list.end(), codec) != list.end();
    };
    return p.video.size() == 1 && one_of(p.video[0], pictures) && p.audio.size() <= 1 &&
           (p.audio.empty() || one_of(p.audio[0], sounds)) && p.secs;
}

// Bytes 0 to 3 of an MP4 box hold its size and bytes 4 to 7 its kind, so the kind is compared from
// offset 4. A missing file or one under 8 bytes fails on gcount. This runs before FFmpeg is
// started on the file.
bool starts_as_mp4(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char head[8] = {};
    in.read(head, sizeof head);
    return in.gcount() == 8 && std::string_view(head + 4, 4) == "ftyp";
}

// Every run reads the download as MP4 and files only: FFmpeg would otherwise follow a playlist or another
// format's references that a hostile share dressed up as import.mp4.
std::vector<std::string> reading_import(std::initializer_list<std::string> before_input) {
    // FFmpeg applies options to the next file named, so these must stand before -i. Whatever a
    // caller appends afterwards belongs to the outputs.
    std::vector<std::string> args(before_input);
    for (const char* a : {"-f", "mp4", "-protocol_whitelist", "file", "-i", "import.mp4"}) args.emplace_back(a);
    return args;
}

std::expected<Probe, std::string> probe(const PrepareInputs& in) {
    auto ran = run_ffmpeg(in.ffmpeg, in.folder, reading_import({"-hide_banner", "-nostdin"}), *in.cancel);
    if (!ran) return std::unexpected(std::move(ran.error()));
    // The exit status is left out on purpose: with no output file named, FFmpeg describes the
    // input on its error output and then exits with a failure.
    return read_probe(ran->second);
}

// Returns picture start minus sound start in seconds, so it is positive when the picture begins
// later: 0.08 and 0.02 give 0.06. A run that couldn't start or was cancelled fills failure, which
// the caller must test, because the 0 returned with it looks like a measured one. Times that can't
// be read or are too far apart also give 0, but leave failure empty and only add a log line.
double picture_lead(const PrepareInputs& in, std::string& failure) {
    // The info level is needed because showinfo and ashowinfo print their lines at that level.
    // With -copyts the input's own timestamps are kept, so the offset between the streams survives
    // to be read.
    auto args = reading_import({"-hide_banner", "-nostdin", "-v", "info", "-copyts"});
    for (const char* a : {"-map", "0:v:0", "-frames:v", "1", "-vf", "showinfo", "-f", "null", "-", "-map", "0:a:0",
                          "-frames:a", "1", "-af", "ashowinfo", "-f", "null", "-"})
        args.emplace_back(a);
    auto ran = run_ffmpeg(in.ffmpeg, in.folder, std::move(args), *in.cancel);
    if (!ran) {
        failure = std::move(ran.error());
        return 0;
    }
    const auto picture = parse_pts_times(ran->second, "Parsed_showinfo");
    const auto sound = parse_pts_times(ran->second, "Parsed_ashowinfo");
    if (ran->first && picture && sound && std::fabs(*picture - *sound) <= largest_measured_lead_secs)
        return *picture - *sound;
    state::write_log_line("Couldn't tell when the share's picture starts against its sound");
    return 0;
}

// Returns nothing on success and the refusal text otherwise. Streams are copied, so cuts can only
// fall on the picture's key frames and a segment may run longer than the 2 seconds asked for. A
// list size of 0 keeps every segment in the playlist, which prepare_video reads back to learn the
// files and lengths.
std::optional<std::string> remux(const PrepareInputs& in, bool has_sound) {
    auto args = reading_import({"-hide_banner", "-v", "error", "-nostdin", "-y"});
    for (const char* a : {"-map", "0:v:0"}) args.emplace_back(a);
    if (has_sound) args.insert(args.end(), {"-map", "0:a:0?"});
    args.insert(args.end(), {"-c", "copy", "-f", "hls", "-hls_time", "2", "-hls_list_size", "0", "-hls_playlist_type",
                             "vod", "-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", in.run + "_init.mp4",
                             "-hls_segment_filename", in.run + "_seg_%06d.m4s", "import.m3u8"});
    auto ran = run_ffmpeg(in.ffmpeg, in.folder, std::move(args), *in.cancel);
    if (!ran) return std::move(ran.error());
    if (!ran->first) {
        state::write_log_line(fmt::format("FFmpeg couldn't cut the share's video: {}", text::trim(ran->second)));
        return std::string(cut_failed);
    }
    return std::nullopt;
}

// The first moof's start over all tracks and its picture track's start, in seconds.
std::optional<std::pair<double, double>> box_times(const fs::path& file, const std::vector<fmp4::TrackInfo>& tracks) {
    auto bytes = fsutil::read_file(file, box_read_cap);
    if (!bytes) return std::nullopt;
    const auto data = fmp4::as_bytes(*bytes);
    // The segment may be cut at the read cap: walk the top-level headers up to the first moof.
    std::optional<fmp4::BoxRef> moof;
    for (std::uint64_t pos = 0; auto box = fmp4::read_box_header(data, pos);) {
        if (box->kind == "moof") {
            moof = box;
            break;
        }
        // A box that doesn't end beyond its own start would keep the walk at the same place for
        // ever.
        if (box->end <= pos) break;
        pos = box->end;
    }
    if (!moof) return std::nullopt;
    auto trafs = fmp4::list_children(data, *moof);
    if (!trafs) return std::nullopt;
    std::optional<double> start, picture;
    // Only a track's first usable traf counts, since a later one for the same track would give a
    // time further into the fragment.
    std::vector<std::uint32_t> seen;
    for (const auto& traf : *trafs) {
        if (traf.kind != "traf") continue;
        auto children = fmp4::list_children(data, traf);
        const auto* tfhd = children ? fmp4::find_box(*children, "tfhd") : nullptr;
        const auto* tfdt = children ? fmp4::find_box(*children, "tfdt") : nullptr;
        if (!tfhd || !tfdt) continue;
        // Both boxes open with a word of version and flags. In tfhd the track number follows it,
        // hence the 4.
        auto id = fmp4::read_u32(data, tfhd->body + 4);
        auto version = fmp4::read_u32(data, tfdt->body);
        if (!id || !version || std::find(seen.begin(), seen.end(), *id) != seen.end()) continue;
        seen.push_back(*id);
        // The version is the top byte of that word: 0x01000000 >> 24 is 1, meaning a 64-bit decode
        // time, and otherwise 32 bits are read.
        std::optional<std::uint64_t> decode = (*version >> 24) == 1
                                                  ? fmp4::read_u64(data, tfdt->body + 4)
                                                  : std::optional<std::uint64_t>(fmp4::read_u32(data, tfdt->body + 4));
        auto track = std::find_if(tracks.begin(), tracks.end(), [&](const auto& t) { return t.track_id == *id; });
        if (!decode || track == tracks.end() || track->timescale == 0) continue;
        // Decode times count in the track's own timescale: 90000 at 30000 per second is 3 seconds.
        // Dividing makes tracks with different timescales comparable for the minimum below.
        const double secs = static_cast<double>(*decode) / track->timescale;
        start = start ? std::min(*start, secs) : secs;
        if (track->handler == "vide") picture = secs;
    }
    // A fragment without a timed picture track gives nothing, which makes segment_start_times
    // return all segments unchanged.
    if (!start || !picture) return std::nullopt;
    return std::pair{*start, *picture};
}

}  // namespace

// All or nothing: every segment's boxes are read and checked before the first one is changed, so
// box times and playlist times are never mixed in one list. The caller gets the segments back
// either way and isn't told which times they carry.
std::vector<buffer::Segment> segment_start_times(const fs::path& folder, std::string_view run,
                                                 std::vector<buffer::Segment> segments) {
    auto init = fsutil::read_file(folder / fmt::format("{}_init.mp4", run));
    if (!init) return segments;
    auto tracks = fmp4::read_tracks(fmp4::as_bytes(*init));
    if (!tracks) return segments;
    std::vector<std::pair<double, double>> times;
    for (const auto& segment : segments) {
        auto t = box_times(folder / segment.file, *tracks);
        if (!t) return segments;
        times.push_back(*t);
    }
    double before = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto [start, picture] = times[i];
        // Starts must strictly rise, or a length worked out below would be zero or negative. The
        // picture is held against the playlist sum so far: after two segments of 2 seconds, before
        // is 4, so a picture at 8.5 passes and one at 9.5 fails.
        const bool ok = std::isfinite(start) && (i == 0 || start > times[i - 1].first) && start <= picture &&
                        std::fabs(picture - before) <= box_tolerance_secs;
        if (!ok) {
            state::write_log_line(
                fmt::format("Kept FFmpeg's times for the share's segments: segment {} starts at {:.3f} s, its picture "
                            "at {:.3f} s",
                            i, start, picture));
            return segments;
        }
        before += segments[i].dur;
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto [start, picture] = times[i];
        // A segment lasts until the next one starts, leaving no gaps. The last has no successor,
        // so its playlist length is counted from its picture. With starts 0 and 2.0, and a last
        // picture at 2.1 lasting 1.5, the lengths are 2.0 and 3.6 - 2.0 = 1.6.
        const double next = i + 1 < segments.size() ? times[i + 1].first : picture + segments[i].dur;
        segments[i].pdt = ms_of(start);
        segments[i].dur = next - start;
    }
    return segments;
}

// An error here means FFmpeg didn't start or the job was cancelled. An FFmpeg that ran and failed
// still comes back as a value, with false in first, so callers have two things to test.
std::expected<std::pair<bool, std::string>, std::string> run_ffmpeg(const fs::path& ffmpeg, const fs::path& folder,
                                                                    std::vector<std::string> args,
                                                                    const CancelSignal& cancel) {
    platform::SpawnOptions options;
    options.argv = {ffmpeg.string()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.cwd = folder;
    options.below_normal_priority = true;
    options.err = platform::Stdio::pipe();
    auto child = platform::spawn(options);
    if (!child) return std::unexpected(fmt::format("Couldn't start FFmpeg: {}", system_text(child.error())));
    std::string output;
    const auto err = std::move(child->err);
    // The pipe is drained on its own thread while this one polls; a full pipe would otherwise
    // block FFmpeg and it would never exit. The thread writes to output and uses err's descriptor,
    // so both must outlive it, and each return below joins it first.
    auto reader = NamedThread::start("import-ffmpeg", [&output, fd = err.get()] {
        output = text::lossy_utf8(platform::read_all_capped(fd, output_cap));
    });
    for (;;) {
        if (cancel.cancelled()) {
            // Killing comes before joining: the reader may be waiting on the pipe for as long as
            // FFmpeg holds the other end open.
            child->kill_and_wait();
            if (reader) reader->join();
            return std::unexpected(std::string(cancelled_text));
        }
        if (auto status = child->wait_for(poll_every)) {
            if (reader) reader->join();
            return std::pair{status->success(), std::move(output)};
        }
    }
}

// Expects in.cancel to be set, since it is dereferenced without a test, and import.mp4 to be in
// the folder already.
std::expected<PreparedVideo, std::string> prepare_video(const PrepareInputs& in) {
    if (!starts_as_mp4(in.folder / "import.mp4")) return std::unexpected(std::string(not_matching));
    auto probed = probe(in);
    if (!probed) return std::unexpected(std::move(probed.error()));
    if (!fits_a_share(*probed)) {
        state::write_log_line(
            fmt::format("The share's video isn't one picture and at most one sound: {}", probe_text(*probed)));
        return std::unexpected(std::string(not_matching));
    }
    // Needs the probe's length, so it can't come before the probe, and it comes ahead of the
    // costlier cut.
    auto checked = read_replay_data(in.clean_copy, probed->secs);
    if (!checked) {
        state::write_log_line(
            fmt::format("The share's replay data doesn't go with its video: {}", checked.error().message));
        return std::unexpected(std::string(not_matching));
    }
    const bool has_sound = probed->audio.size() == 1;
    std::string failure;
    const double lead = has_sound ? picture_lead(in, failure) : 0;
    if (!failure.empty()) return std::unexpected(std::move(failure));
    if (in.cancel->cancelled()) return std::unexpected(std::string(cancelled_text));
    // Called once at most, and only when all checks have passed, so a refused share never reports
    // that cutting began.
    if (in.cutting) in.cutting();
    if (auto refused = remux(in, has_sound)) return std::unexpected(std::move(*refused));
    auto playlist = fsutil::read_file(in.folder / "import.m3u8");
    if (!playlist) return std::unexpected(cut_failure(error_text(playlist.error())));
    auto segments = read_hls_durations(*playlist, in.folder, in.run);
    if (!segments) return std::unexpected(std::move(segments.error()));
    if (!fs::exists(in.folder / (in.run + "_init.mp4"))) return std::unexpected(std::string(cut_failed));
    // The names are copied out now because the segments themselves are moved away further down.
    std::vector<std::string> files;
    for (const auto& s : *segments) files.push_back(s.file);
    // Must come before the box times are read, so that those times describe the files as this step
    // leaves them.
    if (auto moved = fmp4::move_picture_lead(in.folder, in.run, files, lead)) return std::unexpected(std::move(*moved));
    auto timed = segment_start_times(in.folder, in.run, std::move(*segments));
    if (in.cancel->cancelled()) return std::unexpected(std::string(cancelled_text));
    return PreparedVideo{checked->clip, std::move(timed), replaydata::replaycheck::write_clean_copy(*checked),
                         *probed->secs, has_sound};
}

}  // namespace tickreel::import
