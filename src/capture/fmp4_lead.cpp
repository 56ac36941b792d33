/*
 * Takes time out of the empty edits that open the video track and adds the same time to the decode
 * times in the first moof of each segment. move_picture_lead reads the init, shortens the edits in
 * its copy in memory, converts the amount to the track's own units and plans the patches for all
 * segments. Only when each segment has a plan does it write, segments first and the init last. The
 * changes overwrite fields at their old width, so no box size or offset has to be corrected.
 */
#include "capture/fmp4_lead.h"

#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "capture/fmp4.h"

namespace tickreel::fmp4 {

namespace {

namespace fs = std::filesystem;

// An edit whose media_time is -1 shows nothing for its duration.
constexpr std::int64_t kEmptyEdit = -1;

// Where the edit entries stand and how wide they are. edit_list_of has checked that all `count`
// entries lie within the elst, and take_from_empty_edits relies on that when it reads them.
struct EditList {
    bool version1 = false;
    std::uint64_t first_entry = 0;  // offset of entry 0 in the init
    std::uint32_t count = 0;
};

// Edit durations count in the movie's timescale and decode times in the media's, so both are
// needed; video_track_of lets neither be 0.
struct VideoTrack {
    std::uint32_t track_id = 0;
    std::uint32_t movie_timescale = 0;
    std::uint32_t media_timescale = 0;
    EditList edits;
};

std::string big_endian(std::uint64_t value, int width) {
    std::string out(width, '\0');
    for (int i = 0; i < width; ++i) out[i] = static_cast<char>((value >> (8 * (width - 1 - i))) & 0xFF);
    return out;
}

// Replaces `width` bytes by as many, so the offsets after them stay right.
void put(std::string& bytes, std::uint64_t offset, std::uint64_t value, int width) {
    bytes.replace(offset, width, big_endian(value, width));
}

std::optional<std::uint32_t> timescale_in(Bytes bytes, const BoxRef& header_box) {
    auto offset = versioned_offset(bytes, header_box, 12);
    if (!offset || header_box.body + *offset + 4 > header_box.end) return std::nullopt;
    return read_u32(bytes, header_box.body + *offset);
}

std::optional<EditList> edit_list_of(Bytes bytes, const BoxRef& trak) {
    auto children = list_children(bytes, trak);
    if (!children) return std::nullopt;
    const auto* edts = find_box(*children, "edts");
    if (!edts) return std::nullopt;
    auto edts_children = list_children(bytes, *edts);
    if (!edts_children) return std::nullopt;
    const auto* elst = find_box(*edts_children, "elst");
    // Eight bytes hold the version and flags and the entry count, which makes the unchecked reads
    // just below valid.
    if (!elst || elst->end - elst->body < 8) return std::nullopt;
    EditList edits{.version1 = bytes[elst->body] == 1, .first_entry = elst->body + 8};
    edits.count = *read_u32(bytes, elst->body + 4);
    // An entry is a duration, a media time and a 4-byte rate: 4 + 4 + 4 = 12 bytes, or 8 + 8 + 4 =
    // 20 in version 1.
    const std::uint64_t entry_size = edits.version1 ? 20 : 12;
    // The count comes from the file. A version 0 body of 32 bytes leaves 24 after the first 8, so
    // a count of 2 passes and 3 is refused.
    if (std::uint64_t(edits.count) * entry_size > elst->end - edits.first_entry) return std::nullopt;
    return edits;
}

std::optional<VideoTrack> video_track_of(Bytes init) {
    auto top = list_boxes(init, 0, init.size());
    if (!top) return std::nullopt;
    const auto* moov = find_box(*top, "moov");
    if (!moov) return std::nullopt;
    auto children = list_children(init, *moov);
    auto tracks = read_tracks(init);
    if (!children || !tracks) return std::nullopt;
    const auto* mvhd = find_box(*children, "mvhd");
    auto trak = find_video_trak(init, *children);
    if (!mvhd || !trak) return std::nullopt;
    VideoTrack video;
    auto movie_timescale = timescale_in(init, *mvhd);
    auto id = read_trak(init, trak->body, trak->end);
    auto edits = edit_list_of(init, *trak);
    if (!movie_timescale || !id || !edits) return std::nullopt;
    for (const auto& track : *tracks) {
        if (track.track_id == id->track_id) {
            video.media_timescale = track.timescale;
            break;
        }
    }
    video.track_id = id->track_id;
    video.movie_timescale = *movie_timescale;
    video.edits = *edits;
    // media_shift divides by the movie timescale, and a media timescale of 0 would turn any lead
    // into no shift.
    if (video.movie_timescale == 0 || video.media_timescale == 0) return std::nullopt;
    return video;
}

std::uint64_t lead_in_movie_units(double lead_secs, std::uint32_t movie_timescale) {
    const double units = std::round(lead_secs * movie_timescale);
    // The bound is 2^64; converting a double that large to a 64-bit integer is undefined, so it is
    // capped first. An ordinary lead of 0.25 s at 1000 units a second gives 250.
    if (units >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(units);
}

// Shortens the leading empty edits by up to `lead` in `init`; the amount taken.
std::uint64_t take_from_empty_edits(std::string& init, const EditList& edits, std::uint64_t lead) {
    const auto bytes = as_bytes(init);
    const int width = edits.version1 ? 8 : 4;
    const std::uint64_t entry_size = edits.version1 ? 20 : 12;
    std::uint64_t moved = 0;
    // With a lead of 250 and empty edits of 100 and 400, the first drops to 0, the second to 250,
    // and 250 is returned.
    for (std::uint32_t i = 0; i < edits.count && lead > 0; ++i) {
        const auto at = edits.first_entry + i * entry_size;
        const std::uint64_t duration = edits.version1 ? *read_u64(bytes, at) : *read_u32(bytes, at);
        const std::int64_t media_time = edits.version1 ? static_cast<std::int64_t>(*read_u64(bytes, at + 8))
                                                       : static_cast<std::int32_t>(*read_u32(bytes, at + 4));
        // The first edit that shows media ends the lead; an empty edit after it is a gap further
        // on and keeps its length.
        if (media_time != kEmptyEdit) break;
        const auto cut = std::min(lead, duration);
        put(init, at, duration - cut, width);
        moved += cut;
        lead -= cut;
    }
    return moved;
}

std::optional<std::uint64_t> media_shift(std::uint64_t moved, const VideoTrack& video) {
    using u128 = unsigned __int128;
    // Adding half the divisor rounds to the nearest unit: 1 unit of 1000 a second at 12800 a
    // second is 12.8, and (12800 + 500) / 1000 gives 13. The product of a 64-bit and a 32-bit
    // number needs more than 64 bits.
    const u128 shift = (u128(moved) * video.media_timescale + video.movie_timescale / 2) / video.movie_timescale;
    if (shift > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    return static_cast<std::uint64_t>(shift);
}

std::optional<BoxRef> first_moof(Bytes bytes) {
    // Stops at the moof without listing the rest, so what follows it isn't checked.
    for (std::uint64_t pos = 0; pos < bytes.size();) {
        auto box = read_box_header(bytes, pos);
        if (!box) return std::nullopt;
        if (box->kind == "moof") return box;
        pos = box->end;
    }
    return std::nullopt;
}

std::optional<Patch> shifted_decode_time(Bytes bytes, const BoxRef& tfdt, std::uint64_t shift) {
    if (tfdt.end - tfdt.body < 4) return std::nullopt;
    const bool version1 = bytes[tfdt.body] == 1;
    const std::uint64_t at = tfdt.body + 4;
    if (tfdt.end - at < (version1 ? 8u : 4u)) return std::nullopt;
    const std::uint64_t old = version1 ? *read_u64(bytes, at) : *read_u32(bytes, at);
    const std::uint64_t limit = version1 ? std::numeric_limits<std::uint64_t>::max() : 0xFFFF'FFFFu;
    // A version 0 field can't grow to 64 bits in place. With 4294967000 stored, there is room for
    // 295 more, so a shift of 22500 is refused instead of wrapping.
    if (shift > limit - old) return std::nullopt;
    return Patch{at, big_endian(old + shift, version1 ? 8 : 4)};
}

// The decode-time patches of one segment's video fragments; none when the segment can't take them.
std::optional<std::vector<Patch>> segment_patches(Bytes bytes, std::uint32_t video_id, std::uint64_t shift) {
    auto moof = first_moof(bytes);
    if (!moof) return std::nullopt;
    auto children = list_children(bytes, *moof);
    if (!children) return std::nullopt;
    std::vector<Patch> patches;
    for (const auto& traf : *children) {
        if (traf.kind != "traf") continue;
        auto traf_children = list_children(bytes, traf);
        if (!traf_children) return std::nullopt;
        const auto* tfhd = find_box(*traf_children, "tfhd");
        if (!tfhd || tfhd->end - tfhd->body < 8) return std::nullopt;
        // Fragments of other tracks, such as the sound, keep their times: it is the picture that
        // moves against them.
        if (*read_u32(bytes, tfhd->body + 4) != video_id) continue;
        const auto* tfdt = find_box(*traf_children, "tfdt");
        if (!tfdt) return std::nullopt;
        auto patch = shifted_decode_time(bytes, *tfdt, shift);
        if (!patch) return std::nullopt;
        patches.push_back(std::move(*patch));
    }
    // A segment without a video fragment counts as one that can't take the shift, and that calls
    // off the whole move.
    if (patches.empty()) return std::nullopt;
    return patches;
}

struct SegmentPatches {
    fs::path path;
    std::vector<Patch> patches;
};

// The init goes last, so its edit is shortened on disk only once the segments carry the shift. A
// failed patch ends the work before the init is touched.
Status apply(CutFiles& files, const std::vector<SegmentPatches>& segments, const fs::path& init_path,
             std::string_view init) {
    for (const auto& segment : segments) {
        if (auto written = files.patch(segment.path, segment.patches); !written) return written;
    }
    return files.write(init_path, init);
}

}  // namespace

std::optional<std::string> move_picture_lead(const fs::path& folder, std::string_view prefix,
                                             std::span<const std::string> segments, double lead_secs, CutFiles& files) {
    const auto init_path = folder / (std::string(prefix) + "_init.mp4");
    auto init = files.read(init_path);
    // A lead that is NaN, infinite, zero or negative must stop here, because lead_in_movie_units
    // converts it to an unsigned number.
    if (!init || !std::isfinite(lead_secs) || lead_secs <= 0) return std::nullopt;
    auto video = video_track_of(as_bytes(*init));
    if (!video) return std::nullopt;
    const auto lead = lead_in_movie_units(lead_secs, video->movie_timescale);
    const auto moved = take_from_empty_edits(*init, video->edits, lead);
    // Without an empty edit left to shorten there is nothing to shift, so an init whose empty
    // edits are already at 0 isn't moved again.
    if (moved == 0) return std::nullopt;
    auto shift = media_shift(moved, *video);
    if (!shift) return std::nullopt;

    // Nothing is written in this loop. One segment that fails must leave the others unchanged too,
    // or the picture would jump between shifted and unshifted segments.
    std::vector<SegmentPatches> planned;
    for (const auto& name : segments) {
        auto bytes = files.read(folder / name);
        auto patches = bytes ? segment_patches(as_bytes(*bytes), video->track_id, *shift) : std::nullopt;
        if (!patches) {
            files.log(
                fmt::format("Couldn't move the picture's lead into {}: left as it is (its picture plays early)", name));
            return std::nullopt;
        }
        planned.push_back({folder / name, std::move(*patches)});
    }
    if (auto written = apply(files, planned, init_path, *init); !written) {
        return fmt::format("Couldn't cut the video into segments: {}", error_text(written.error()));
    }
    files.log(fmt::format("Moved the picture's lead over its sound ({:.3f} s) into the share's segments", lead_secs));
    return std::nullopt;
}

}  // namespace tickreel::fmp4
