/*
 * Rebuilds an init or a segment in memory so that of several sound tracks only the first is left,
 * next to the tracks that aren't sound. The ids to keep come from the init, where the handler
 * types stand, so a segment needs the init beside it, which init_of finds by name. From the init
 * the other tracks' trak and trex boxes go; from a segment their traf boxes go, and the data
 * offsets of the rest are corrected for the smaller moof. When any step fails,
 * keep_first_sound_track hands back the bytes it was given.
 */
#include "capture/fmp4_sound.h"

#include <limits>
#include <set>

#include "base/fsutil.h"
#include "base/text.h"
#include "buffer/segment_names.h"

namespace tickreel::fmp4 {

namespace {

using KeepSet = std::set<std::uint32_t>;

// An init file is a few KiB; anything larger is not one the recorder or an import wrote.
constexpr std::size_t kMaxInitBytes = 16u << 20;
// Both masks apply to the lowest byte of the 24-bit flags, the fourth byte of the body; the first
// is for tfhd and the second for trun.
constexpr std::uint8_t kBaseDataOffsetPresent = 0x01;
constexpr std::uint8_t kDataOffsetPresent = 0x01;

// The whole box, header included, as a view into `bytes` that is valid only while that buffer
// lives.
std::string_view text_of(Bytes bytes, const BoxRef& box) {
    return {reinterpret_cast<const char*>(bytes.data() + box.start), box.end - box.start};
}

// Track ids stand at body offset 4 in trex, tfhd and sidx.
std::optional<std::uint32_t> id_at_4(Bytes bytes, const BoxRef& box) {
    if (box.end - box.body < 8) return std::nullopt;
    return read_u32(bytes, box.body + 4);
}

std::optional<std::string> made_box(std::string_view kind, std::string_view payload) {
    // make_box narrows the size to 32 bits, so a payload that leaves no room for the 8-byte header
    // is refused here.
    if (payload.size() > std::numeric_limits<std::uint32_t>::max() - 8) return std::nullopt;
    return make_box(kind, payload);
}

// Every track that isn't sound, and the first sound track; none unless there are two sound tracks or more.
std::optional<KeepSet> keep_set(Bytes init) {
    auto top = list_boxes(init, 0, init.size());
    if (!top) return std::nullopt;
    const auto* moov = find_box(*top, "moov");
    if (!moov) return std::nullopt;
    auto children = list_children(init, *moov);
    if (!children) return std::nullopt;
    auto traks = find_traks(init, *children);
    if (!traks) return std::nullopt;
    KeepSet keep;
    int sound = 0;
    for (const auto& trak : *traks) {
        const bool is_sound = trak.handler == "soun";
        // Tested before `sound` is raised, so the first sound track still sees 0. Tracks 1
        // (picture), 2 and 3 (both sound) give the set {1, 2}.
        if (!is_sound || sound == 0) keep.insert(trak.track_id);
        sound += is_sound;
    }
    // With fewer than two sound tracks there is nothing to drop; nullopt then means "leave the
    // file alone", the same as for an init that can't be read.
    if (sound < 2) return std::nullopt;
    return keep;
}

std::optional<std::string> rebuilt_mvex(Bytes bytes, const BoxRef& mvex, const KeepSet& keep) {
    auto children = list_children(bytes, mvex);
    if (!children) return std::nullopt;
    std::string payload;
    for (const auto& child : *children) {
        // A trex holds the fragment defaults of one track and has to go along with its trak; other
        // children are copied as they stand.
        if (child.kind == "trex") {
            auto id = id_at_4(bytes, child);
            if (!id) return std::nullopt;
            if (!keep.contains(*id)) continue;
        }
        payload.append(text_of(bytes, child));
    }
    return made_box("mvex", payload);
}

std::optional<std::string> rebuilt_moov(Bytes bytes, const BoxRef& moov, const KeepSet& keep) {
    auto children = list_children(bytes, moov);
    if (!children) return std::nullopt;
    std::string payload;
    for (const auto& child : *children) {
        if (child.kind == "trak") {
            auto trak = read_trak(bytes, child.body, child.end);
            if (!trak) return std::nullopt;
            if (keep.contains(trak->track_id)) payload.append(text_of(bytes, child));
        } else if (child.kind == "mvex") {
            auto mvex = rebuilt_mvex(bytes, child, keep);
            if (!mvex) return std::nullopt;
            payload.append(*mvex);
        } else {
            payload.append(text_of(bytes, child));
        }
    }
    // The header is written anew, since the size has to match the payload that is left.
    return made_box("moov", payload);
}

std::optional<std::string> rebuilt_init(Bytes bytes, const KeepSet& keep) {
    auto top = list_boxes(bytes, 0, bytes.size());
    if (!top) return std::nullopt;
    std::string out;
    for (const auto& box : *top) {
        if (box.kind != "moov") {
            out.append(text_of(bytes, box));
            continue;
        }
        auto moov = rebuilt_moov(bytes, box, keep);
        if (!moov) return std::nullopt;
        out.append(*moov);
    }
    return out;
}

// Three answers: kept, dropped, or nullopt when the track id can't be read. Callers must test the
// optional before its value, or an unreadable traf would pass for a dropped one.
std::optional<bool> traf_is_kept(Bytes bytes, const BoxRef& traf, const KeepSet& keep) {
    auto children = list_children(bytes, traf);
    if (!children) return std::nullopt;
    const auto* tfhd = find_box(*children, "tfhd");
    if (!tfhd) return std::nullopt;
    auto id = id_at_4(bytes, *tfhd);
    if (!id) return std::nullopt;
    return keep.contains(*id);
}

void put_u32(std::string& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
}

// The traf's bytes with each trun's data offset lowered by `shrink`, which is below 2^31.
std::optional<std::string> shifted_traf(Bytes bytes, const BoxRef& traf, std::int64_t shrink) {
    auto children = list_children(bytes, traf);
    if (!children) return std::nullopt;
    // Works on a copy of the whole traf; only four-byte offsets inside it change, so its size
    // field stays right.
    std::string out(text_of(bytes, traf));
    for (const auto& child : *children) {
        if (child.body + 4 > child.end) {
            // Without its flags a tfhd or trun can't be judged, so the rebuild fails; another box
            // this short holds nothing that needs correcting.
            if (child.kind == "tfhd" || child.kind == "trun") return std::nullopt;
            continue;
        }
        const std::uint8_t flags = bytes[child.body + 3];
        // With an explicit base, the run offsets count from a position in the file and not from
        // the moof, so lowering them by `shrink` would be wrong.
        if (child.kind == "tfhd" && (flags & kBaseDataOffsetPresent)) return std::nullopt;
        if (child.kind != "trun") continue;
        // A run without its own offset takes its place from the data before it, which may belong
        // to a dropped track. The 12 bytes are version and flags, sample count and data offset.
        if (!(flags & kDataOffsetPresent) || child.end - child.body < 12) return std::nullopt;
        const auto offset = static_cast<std::int32_t>(*read_u32(bytes, child.body + 8));
        // The field is signed. If the moof loses 284 bytes, an offset of 1000 becomes 716; as
        // `shrink` isn't negative, only the lower bound needs a test.
        const std::int64_t lowered = std::int64_t(offset) - shrink;
        if (lowered < std::numeric_limits<std::int32_t>::min()) return std::nullopt;
        // `child.body` counts from the start of the file and `out` from the start of the traf,
        // hence the subtraction.
        put_u32(out, child.body + 8 - traf.start, static_cast<std::uint32_t>(lowered));
    }
    return out;
}

std::optional<std::string> rebuilt_moof(Bytes bytes, const BoxRef& moof, const KeepSet& keep) {
    auto children = list_children(bytes, moof);
    if (!children) return std::nullopt;
    std::vector<const BoxRef*> kept;
    std::uint64_t kept_size = 0;
    // This first pass only chooses and measures: the offsets can't be corrected until the size of
    // the whole new moof is known.
    for (const auto& child : *children) {
        if (child.kind == "traf") {
            auto is_kept = traf_is_kept(bytes, child, keep);
            if (!is_kept) return std::nullopt;
            if (!*is_kept) continue;
        }
        kept.push_back(&child);
        kept_size += child.end - child.start;
    }
    // The data offsets count from the moof's first byte, so they drop by all the moof loses, header included.
    const std::uint64_t shrink = (moof.end - moof.start) - (kept_size + 8);
    if (shrink >= (std::uint64_t(1) << 31)) return std::nullopt;
    std::string payload;
    for (const auto* child : kept) {
        if (child->kind != "traf") {
            payload.append(text_of(bytes, *child));
            continue;
        }
        auto traf = shifted_traf(bytes, *child, static_cast<std::int64_t>(shrink));
        if (!traf) return std::nullopt;
        payload.append(*traf);
    }
    return made_box("moof", payload);
}

std::optional<std::string> rebuilt_segment(Bytes bytes, const KeepSet& keep) {
    auto top = list_boxes(bytes, 0, bytes.size());
    if (!top) return std::nullopt;
    std::string out;
    out.reserve(bytes.size());
    for (const auto& box : *top) {
        // A kept sidx would still give the old sizes; HLS doesn't need it.
        if (box.kind == "sidx") continue;
        if (box.kind != "moof") {
            // An mdat is copied whole, with the dropped tracks' samples still in it, so the kept
            // samples stay at the same distance from its start.
            out.append(text_of(bytes, box));
            continue;
        }
        auto moof = rebuilt_moof(bytes, box, keep);
        if (!moof) return std::nullopt;
        out.append(*moof);
    }
    return out;
}

}  // namespace

// nullopt covers both an init with nothing to drop and a file that couldn't be rebuilt; either way
// the caller keeps what it has.
std::optional<std::string> first_sound_track_only(Bytes init, Bytes file, bool file_is_init) {
    auto keep = keep_set(init);
    if (!keep) return std::nullopt;
    return file_is_init ? rebuilt_init(file, *keep) : rebuilt_segment(file, *keep);
}

namespace {

// The init file that says which tracks `path` has: itself, or the one beside a segment; none for a file
// that is never changed.
std::optional<std::filesystem::path> init_of(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (!text::valid_utf8(name)) return std::nullopt;
    if (name.ends_with("init.mp4")) return path;
    if (name.ends_with(".m4s")) return buffer::init_path_for_segment(path);
    return std::nullopt;
}

}  // namespace

// True means keep_first_sound_track would return this file's bytes unchanged. False means only
// that the init has sound tracks to drop: the rebuild may still fail and give back the stored
// bytes.
bool served_as_stored(const std::filesystem::path& path) {
    const auto init_path = init_of(path);
    if (!init_path) return true;
    const auto init = fsutil::read_file(*init_path, kMaxInitBytes);
    return !init || !keep_set(as_bytes(*init));
}

std::string keep_first_sound_track(const std::filesystem::path& path, std::string bytes) {
    const auto init_path = init_of(path);
    if (!init_path) return bytes;
    std::optional<std::string> rebuilt;
    if (*init_path == path) {
        // An init is its own source of track ids, so the bytes in hand are used for both and the
        // file isn't read again.
        rebuilt = first_sound_track_only(as_bytes(bytes), as_bytes(bytes), true);
    } else {
        auto init = fsutil::read_file(*init_path, kMaxInitBytes);
        if (!init) return bytes;
        rebuilt = first_sound_track_only(as_bytes(*init), as_bytes(bytes), false);
    }
    // A conditional expression isn't moved from by itself on return, so both sides say so to spare
    // a copy of the segment.
    return rebuilt ? std::move(*rebuilt) : std::move(bytes);
}

}  // namespace tickreel::fmp4
