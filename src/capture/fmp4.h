// The small reader and writer of fragmented-MP4 boxes that the sound-track filter and the lead move
// share. It works on a whole file held in memory; every read is checked against the buffer's length,
// since imported shares come from outside.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tickreel::fmp4 {

using Bytes = std::span<const std::uint8_t>;

struct BoxRef {
    std::uint64_t start = 0;  // the header's offset
    std::uint64_t body = 0;   // just after the header
    std::string kind;         // the four type bytes as they stand
    std::uint64_t end = 0;    // just past the box
};

struct TrackInfo {
    std::uint32_t track_id = 0;
    std::string handler;  // hdlr's handler_type, such as "vide" or "soun"
    std::uint32_t timescale = 0;
};

struct TrakId {
    std::uint32_t track_id = 0;
    std::string handler;
};

inline Bytes as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::optional<std::uint32_t> read_u32(Bytes bytes, std::uint64_t pos);
std::optional<std::uint64_t> read_u64(Bytes bytes, std::uint64_t pos);

// The box whose header starts at `pos`: a size of 1 takes a 64-bit size, 0 runs to the end of `bytes`.
std::optional<BoxRef> read_box_header(Bytes bytes, std::uint64_t pos);
// The boxes one after another from `from` below `to`, each within `to`; none when any doesn't fit.
std::optional<std::vector<BoxRef>> list_boxes(Bytes bytes, std::uint64_t from, std::uint64_t to);
// The children of `box`.
std::optional<std::vector<BoxRef>> list_children(Bytes bytes, const BoxRef& box);
// The first box of `kind` in the list.
const BoxRef* find_box(const std::vector<BoxRef>& boxes, std::string_view kind);

// A trak's first tkhd's track_ID and its first mdia's hdlr handler_type.
std::optional<TrakId> read_trak(Bytes bytes, std::uint64_t body, std::uint64_t end);
// Every trak of a box list in order; none when one can't be read.
std::optional<std::vector<TrakId>> find_traks(Bytes bytes, const std::vector<BoxRef>& boxes);
// Like `find_traks`, with each trak's mdhd timescale.
std::optional<std::vector<TrackInfo>> find_trak_media(Bytes bytes, const std::vector<BoxRef>& boxes);
// The tracks of an init file's first moov, in file order.
std::optional<std::vector<TrackInfo>> read_tracks(Bytes bytes);
// The first trak of the list whose handler is "vide".
std::optional<BoxRef> find_video_trak(Bytes bytes, const std::vector<BoxRef>& boxes);
// A new box with an 8-byte header.
std::string make_box(std::string_view kind, std::string_view payload);

// The offset of a version-dependent field of tkhd, mdhd or mvhd: version 1 adds 8.
std::optional<std::uint64_t> versioned_offset(Bytes bytes, const BoxRef& box, std::uint64_t offset_v0);

}  // namespace tickreel::fmp4
