/*
 * Takes a finished clip through placement, document building, packing and storing, in that order,
 * and logs the outcome. An exact range is placed by arithmetic alone; otherwise FFmpeg lists the
 * first segment's keyframes and the clip's first picture, and the picture's checksum finds the
 * keyframe the clip begins on. The placement feeds both the document request and the side file, so
 * the two agree on the origin. Failure at any step ends in remove_clip_data, so data stored
 * earlier under the same path doesn't stay beside a newer clip.
 */
#include "replaydata/clip_job.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/fsutil.h"
#include "base/rounding.h"
#include "base/sat.h"
#include "base/system_text.h"
#include "base/text.h"
#include "buffer/segment_inputs.h"
#include "kept/kept_names.h"
#include "json/writer.h"
#include "replaydata/clip_data.h"
#include "replaydata/document.h"
#include "replaydata/packing.h"
#include "state/folders/folders.h"
#include "state/core/log.h"

namespace tickreel::replaydata {

namespace fs = std::filesystem;

namespace {

// Applies to gaps and overlaps alike.
constexpr std::int64_t kLongestBreakMs = 1000;

// Seconds as whole ms, halves away from zero; not a number counts as 0.
std::int64_t whole_ms(double secs) {
    const double ms = secs * 1000;
    return std::isnan(ms) ? 0 : round_away(ms);
}

std::string clip_name(const fs::path& clip) { return text::lossy_utf8(clip.filename().string()); }

bool is_digits(std::string_view s, std::size_t most) {
    return !s.empty() && s.size() <= most &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<ShowinfoFrame> parsed_frames(std::string_view log) {
    std::vector<ShowinfoFrame> frames;
    TextLines lines(log);
    while (auto line = lines.next())
        if (auto frame = parse_showinfo_line(*line)) frames.push_back(std::move(*frame));
    return frames;
}

// Options before -i act on the input, so -t limits how much is read: an offset of 12.5 s gives
// "13.500", one second past the requested start. Only keyframes are decoded, and -copyts keeps the
// file's timestamps, which the placement arithmetic depends on. "-safe 0" lets the list name
// absolute paths.
std::vector<std::string> first_segment_probe(const ClipToWrite& clip, const fs::path& list) {
    std::vector<std::string> args{"-hide_banner",
                                  "-nostats",
                                  "-v",
                                  "info",
                                  "-copyts",
                                  "-skip_frame",
                                  "nokey",
                                  "-threads",
                                  "1",
                                  "-t",
                                  fmt::format("{:.3f}", clip.range.offset_secs + 1)};
    if (clip.segments.front().path.extension() == ".m4s")
        args.insert(args.end(), {"-protocol_whitelist", "file,concat"});
    args.insert(args.end(), {"-f", "concat", "-safe", "0", "-i", list.string()});
    auto probe = probe_arguments();
    args.insert(args.end(), probe.begin(), probe.end());
    return args;
}

// Lists the first segment's keyframes through a temporary concat list holding that one segment.
// The counter in the list's name keeps two lists made in the same millisecond apart.
Result<std::vector<ShowinfoFrame>> keyframes_of_first_segment(const WriterParts& parts, const fs::path& ffmpeg,
                                                              const ClipToWrite& clip) {
    const fs::path tmp = parts.state->tmp_dir;
    std::error_code ignored;
    fs::create_directories(tmp, ignored);
    const fs::path list = tmp / fmt::format("replay-{}-{}.txt", parts.clock->wall_ms(), next_list_number());
    const auto& first = clip.segments.front();
    if (auto written = fsutil::write_atomic(list, buffer::concat_list_entry(first.path, first.duration_secs, false));
        !written)
        return fail("can't write a file list: " + system_text(written.error()));
    auto log = run_ffmpeg_limited(ffmpeg, first_segment_probe(clip, list), parts.ffmpeg_limit);
    // Removed before the result is looked at, so a failed run leaves no list behind.
    fs::remove(list, ignored);
    if (!log) return fail(std::move(log.error()));
    std::vector<ShowinfoFrame> keyframes;
    for (auto& frame : parsed_frames(*log))
        if (frame.iskey) keyframes.push_back(std::move(frame));
    return keyframes;
}

// The clip's opening picture, with the clip's length when FFmpeg's log gives one.
struct FirstPicture {
    ShowinfoFrame frame;
    std::optional<double> length;
};

// Has FFmpeg decode a single picture of the clip and takes the one numbered 0; the same log
// supplies the length.
Result<FirstPicture> first_picture_of_clip(const WriterParts& parts, const fs::path& ffmpeg, const fs::path& clip) {
    std::vector<std::string> args{"-hide_banner", "-nostats",    "-v",        "info", "-copyts", "-threads", "1",
                                  "-i",           clip.string(), "-frames:v", "1"};
    auto probe = probe_arguments();
    args.insert(args.end(), probe.begin(), probe.end());
    auto log = run_ffmpeg_limited(ffmpeg, args, parts.ffmpeg_limit);
    if (!log) return fail(std::move(log.error()));
    for (auto& frame : parsed_frames(*log))
        if (frame.n == 0) return FirstPicture{std::move(frame), logged_duration(*log)};
    return fail("FFmpeg showed none of the clip's pictures");
}

// The last of `frames` at or before `limit`, else the first.
const ShowinfoFrame* start_lands_on(const std::vector<const ShowinfoFrame*>& frames, double limit) {
    // `frames` must not be empty, because front() is the fallback. Later entries overwrite earlier
    // ones, so "last" means last in list order.
    const ShowinfoFrame* chosen = nullptr;
    for (const auto* frame : frames)
        if (frame->pts_time <= limit) chosen = frame;
    return chosen ? chosen : frames.front();
}

// Finds the keyframe the clip begins on by comparing checksums. The result points into
// `keyframes`, which must outlive it.
Result<const ShowinfoFrame*> matching_keyframe(const std::vector<ShowinfoFrame>& keyframes, const ShowinfoFrame& first,
                                               double offset_secs) {
    // Two milliseconds of slack for rounded times: with an offset of 4.000 s, a keyframe shown at
    // 4.001 s still counts as at the start, where a strict limit would take the one before it.
    const double limit = offset_secs + 0.002;
    std::vector<const ShowinfoFrame*> same, all;
    for (const auto& key : keyframes) {
        all.push_back(&key);
        if (key.checksum == first.checksum) same.push_back(&key);
    }
    // Footage that doesn't change can give several keyframes one checksum, so the match nearest
    // before the limit is taken rather than the first.
    if (!same.empty()) return start_lands_on(same, limit);
    if (all.empty()) return fail("FFmpeg found no keyframe at the clip's start");
    state::write_log_line(
        "The clip's first picture isn't one of its footage's keyframes; taking the one its start "
        "lands on");
    return start_lands_on(all, limit);
}

// A folder name that looks like an id isn't enough: the id must be among the library's own entries
// and the segment's folder must be that entry's folder. Otherwise the clip is treated as cut from
// ordinary footage and there is no id.
std::optional<std::string> saved_replay_id(const WriterParts& parts, const fs::path& segment) {
    const fs::path folder = segment.parent_path();
    const std::string id = folder.filename().string();
    if (!parts.library || !kept::is_valid_id(id)) return std::nullopt;
    return parts.library->with([&](const kept::KeptLibrary& library) -> std::optional<std::string> {
        if (!kept::find_in_list(library.own_entries, id) || !folders::same_path(library.folder / id, folder))
            return std::nullopt;
        return id;
    });
}

// `drawings` is the count before packing, so the log can still say how many were left out.
struct Packed {
    PackedReplayData data;
    std::size_t drawings = 0;
    bool drawings_left_out = false;
};

// Tries to pack the whole document first, and only if that fails tries once more without its
// drawings. With no drawings to drop, the first error stands.
Result<Packed> pack(Value document) {
    const Value& list = member(document, "drawings");
    // Counted now because `list` refers into the document and is no longer valid once "drawings"
    // is erased.
    const std::size_t drawings = list.is_array() ? list.size() : 0;
    auto packed = thin_states(document);
    if (packed) return Packed{std::move(*packed), drawings, false};
    if (drawings == 0) return fail(std::move(packed.error()));
    document.erase("drawings");
    auto without = thin_states(document);
    if (!without) return fail(std::move(without.error()));
    return Packed{std::move(*without), drawings, true};
}

// Origin, picture and run are written together or not at all. Without a run,
// clip_data_lacks_tick_edges answers false for the clip.
std::string side_file_text(const ClipToWrite& clip, std::uint64_t bytes, const ClipPlacement& placement,
                           const std::optional<std::string>& run) {
    Value side = {{"v", 1}, {"clip", clip.clip.string()}, {"bytes", bytes}};
    if (run) {
        side["origin"] = placement.origin;
        side["picture"] = placement.picture;
        side["run"] = *run;
    }
    return json::dump(side);
}

// Writes the document before the side file, so a side file is never put in place for a document
// whose write failed. If the second write fails, the caller removes both.
Status store(const WriterParts& parts, const ClipToWrite& clip, const Packed& packed, const ClipPlacement& placement) {
    const auto paths = clip_data_path(parts.state->data_dir, clip.clip);
    std::error_code ec;
    fs::create_directories(paths.document.parent_path(), ec);
    if (ec) return fail(Error::from_errno(ec.value()));
    // The clip's size at this moment is what clip_data_lacks_tick_edges later compares with the
    // file to notice that the clip has changed.
    const auto bytes = fs::file_size(clip.clip, ec);
    if (ec) return fail(Error::from_errno(ec.value()));
    if (auto written = fsutil::write_atomic(paths.document, packed.data.gz_bytes); !written) return written;
    return fsutil::write_atomic(paths.side,
                                side_file_text(clip, bytes, placement, run_of_segment(clip.segments.front().path)));
}

// Rounds up, so 1 byte and 1024 bytes both show as 1 KB and 1025 bytes as 2 KB.
std::size_t kb_up(std::size_t bytes) { return (bytes + 1023) / 1024; }

std::string success_line(const std::string& name, const Packed& packed, std::uint64_t skipped, std::int64_t ms) {
    std::string skipped_text = skipped > 0 ? fmt::format("; {} entries the format can't hold left out", skipped) : "";
    std::string thinned_text;
    // The count shown is the total before thinning, removed rows plus those left.
    if (const auto& t = packed.data.thinning)
        thinned_text = fmt::format(
            "; over the caps with all {} changes of its inventory and gear, so only the last in each {} s is kept",
            t->rows_removed + t->rows_left, static_cast<double>(t->bucket_ms) / 1000);
    std::string drawings_text;
    if (packed.drawings_left_out)
        drawings_text = fmt::format("; over the caps with its {} drawings, so they're left out", packed.drawings);
    else if (packed.drawings > 0)
        drawings_text = fmt::format("; {} drawings", packed.drawings);
    return fmt::format("Wrote the replay data of {} ({} KB, {} KB unpacked{}{}{}) in {} ms", name,
                       kb_up(packed.data.gz_bytes.size()), kb_up(packed.data.json_len), skipped_text, thinned_text,
                       drawings_text, ms);
}

// Settles the refusals that need no FFmpeg first, and asks for FFmpeg's path only when the clip
// isn't exact.
Result<ClipPlacement> placement_of(const WriterParts& parts, const ClipToWrite& clip) {
    // The empty test guards front(), since footage_refusal, which reports missing footage, runs
    // only afterwards.
    const bool friends = !clip.segments.empty() && parts.library &&
                         kept::is_entry_folder(*parts.library, clip.segments.front().path);
    if (friends) return fail("it's a friend's replay");
    if (auto refusal = footage_refusal(clip.segments)) return fail(*refusal);
    const auto& first = clip.segments.front();
    // A segment starting at 1,000,000 ms and an offset of 12.5 s give an origin of 1,012,500, with
    // the first picture at 0.
    if (clip.range.exact)
        return ClipPlacement{sat_add(first.start_ms, whole_ms(clip.range.offset_secs)), 0, clip.range.length_secs};
    auto ffmpeg = parts.ffmpeg_path();
    if (!ffmpeg) return fail("FFmpeg isn't there");
    return find_clip_placement(parts, *ffmpeg, clip);
}

}  // namespace

std::optional<std::string> footage_refusal(const std::vector<ClipSegment>& segments) {
    if (segments.empty()) return "it has no footage";
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const auto& a = segments[i - 1];
        // Each segment's start is compared with the end of the one before. A segment at 10,000 ms
        // lasting 4 s ends at 14,000, so a next start of 15,000 passes and 15,001 is a break; a
        // negative gap is an overlap.
        const std::int64_t gap = sat_sub(segments[i].start_ms, sat_add(a.start_ms, whole_ms(a.duration_secs)));
        if (gap > kLongestBreakMs || gap < -kLongestBreakMs) return "its footage has a break in it";
    }
    return std::nullopt;
}

// The same picture has one time in the segment and another in the clip, and the difference is
// where the clip's time 0 lies in the segment. A keyframe at 10.000 s shown in the clip at 0.067 s
// puts time 0 at 9.933 s; with a segment start of 500,000 ms the origin is 509,933 and the picture
// 67.
Result<ClipPlacement> find_clip_placement(const WriterParts& parts, const fs::path& ffmpeg, const ClipToWrite& clip) {
    auto keyframes = keyframes_of_first_segment(parts, ffmpeg, clip);
    if (!keyframes) return fail(std::move(keyframes.error()));
    auto first = first_picture_of_clip(parts, ffmpeg, clip.clip);
    if (!first) return fail(std::move(first.error()));
    auto key = matching_keyframe(*keyframes, first->frame, clip.range.offset_secs);
    if (!key) return fail(std::move(key.error()));
    const double offset = clip.range.offset_secs;
    const double clip_zero = (*key)->pts_time - first->frame.pts_time;
    // Allows a start from 3 s before the requested offset to 1 s after it. Written as a negated
    // range so that a NaN is refused too.
    if (!(clip_zero >= offset - 3 && clip_zero <= offset + 1))
        return fail(fmt::format("FFmpeg puts its start {:.3f} s from where it was asked to begin", clip_zero - offset));
    ClipPlacement placement;
    placement.origin = sat_add(clip.segments.front().start_ms, whole_ms(clip_zero));
    placement.picture = whole_ms(std::max(first->frame.pts_time, 0.0));
    // When the log gives no length, the clip is taken to run from its real start to the requested
    // end: offset 12 s, length 30 s and a time 0 at 10.5 s give 31.5 s.
    placement.duration_secs = first->length.value_or(offset + clip.range.length_secs - clip_zero);
    return placement;
}

// The file name is tried first: "123_seg_4" gives "123". In "seg_4" the part before the underscore
// isn't digits, so the folder's name decides, and if that isn't all digits either there is no run.
// Twenty digits are enough for any unsigned 64-bit number.
std::optional<std::string> run_of_segment(const fs::path& segment) {
    const std::string name = segment.filename().string();
    if (auto underscore = name.find('_'); underscore != std::string::npos) {
        if (is_digits(std::string_view(name).substr(0, underscore), 20) &&
            std::string_view(name).substr(underscore + 1).starts_with("seg_"))
            return name.substr(0, underscore);
    }
    const std::string folder = segment.parent_path().filename().string();
    if (is_digits(folder, 20)) return folder;
    return std::nullopt;
}

// Reports only through the log, as nothing is returned to the caller. placement_of must come
// first: it refuses a clip without segments, and the later steps use segments.front() unchecked.
void write_clip_replay_data(const WriterParts& parts, const ClipToWrite& clip) {
    const auto& clock = *parts.clock;
    const auto began = clock.steady_ms();
    const std::string name = clip_name(clip.clip);
    auto no_data = [&](const std::string& reason) {
        state::write_log_line(
            fmt::format("No replay data for {} (a share link of it plays the video only): {}", name, reason));
        remove_clip_data(parts.state->data_dir, clip.clip);
    };
    auto placement = placement_of(parts, clip);
    if (!placement) return no_data(placement.error().message);
    ClipDataRequest request{clip.focus, std::string(text::trim(clip.title)),
                            saved_replay_id(parts, clip.segments.front().path), placement->origin,
                            placement->duration_secs};
    auto built = build_document(parts, request, clock.wall_ms());
    if (!built) return no_data(built.error().message);
    // Dropped before packing, so the packer and the log line see a document without drawings.
    if (clip.leave_out_drawings && built->document.is_object()) built->document.erase("drawings");
    auto packed = pack(std::move(built->document));
    if (!packed) return no_data(packed.error().message);
    // A failed store may have written one of the two files, so both are removed.
    if (auto stored = store(parts, clip, *packed, *placement); !stored) {
        state::write_log_line(
            fmt::format("Couldn't keep the replay data of {}: {}", name, system_text(stored.error())));
        remove_clip_data(parts.state->data_dir, clip.clip);
        return;
    }
    state::write_log_line(success_line(name, *packed, built->skipped, clock.since(began).count()));
}

// The range is marked as not exact, so these clips go through the FFmpeg probe. The focus is
// passed on only for a highlight; for other clips it stays empty and the header's record may
// supply one.
ClipToWrite clip_to_write(const clips::SavedClip& saved) {
    ClipToWrite clip;
    clip.clip = saved.path;
    for (const auto& s : saved.segments) clip.segments.push_back({s.path(), s.pdt, s.dur});
    clip.range = {false, saved.start_secs, saved.length_secs};
    clip.title = saved.title;
    if (saved.highlight) clip.focus = saved.focus_ms;
    return clip;
}

// The returned function owns its copy of `parts` and uses it again for each clip.
std::function<void(const clips::SavedClip&)> saved_clip_writer(WriterParts parts) {
    return [parts = std::move(parts)](const clips::SavedClip& saved) { write_clip_replay_data(parts, clip_to_write(saved)); };
}

}  // namespace tickreel::replaydata
