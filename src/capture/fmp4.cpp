/*
 * Walks the boxes in a buffer by their size fields and picks track ids, handler types and
 * timescales out of them. read_box_header turns one header into a BoxRef, list_boxes chains these
 * into a list, and the track readers go down a level by listing a box's children and looking up a
 * kind in that list. A BoxRef holds offsets from the start of the buffer, so it must be used with
 * the buffer it was read from. Input that doesn't parse gives nullopt.
 */
#include "capture/fmp4.h"

#include <limits>

namespace tickreel::fmp4 {

namespace {

constexpr std::uint64_t kHeader = 8;
constexpr std::uint64_t kLongHeader = 16;

// Compares by subtraction because `pos + width` could wrap round when a 64-bit size comes from the
// file; the first test keeps the subtraction from going below zero.
bool fits(Bytes bytes, std::uint64_t pos, std::uint64_t width) {
    return pos <= bytes.size() && width <= bytes.size() - pos;
}

// Does no check of its own: the caller must have made sure that four bytes stand at `pos`.
std::string four_bytes(Bytes bytes, std::uint64_t pos) {
    return std::string(reinterpret_cast<const char*>(bytes.data() + pos), 4);
}

// The box's declared size and header length; a size of 0 runs to `limit`.
std::optional<std::pair<std::uint64_t, std::uint64_t>> box_size(Bytes bytes, std::uint64_t pos) {
    auto size = read_u32(bytes, pos);
    if (!size) return std::nullopt;
    if (*size == 1) {
        // The 64-bit size stands after the type bytes, so this header is 16 bytes long and the
        // body starts at pos + 16.
        auto large = read_u64(bytes, pos + kHeader);
        if (!large) return std::nullopt;
        return std::pair{*large, kLongHeader};
    }
    if (*size == 0) return std::pair{std::uint64_t(bytes.size()) - pos, kHeader};
    return std::pair{std::uint64_t(*size), kHeader};
}

std::optional<std::uint32_t> field_u32(Bytes bytes, const BoxRef& box, std::uint64_t offset) {
    // The box's end is tested as well as the buffer's: in a box that is too short, the bytes at
    // `offset` would belong to whatever follows it.
    if (!fits(bytes, box.body, offset + 4) || box.body + offset + 4 > box.end) return std::nullopt;
    return read_u32(bytes, box.body + offset);
}

std::optional<std::uint32_t> timescale_of(Bytes bytes, const BoxRef& trak) {
    auto children = list_children(bytes, trak);
    if (!children) return std::nullopt;
    const auto* mdia = find_box(*children, "mdia");
    if (!mdia) return std::nullopt;
    auto mdia_children = list_children(bytes, *mdia);
    if (!mdia_children) return std::nullopt;
    const auto* mdhd = find_box(*mdia_children, "mdhd");
    if (!mdhd) return std::nullopt;
    auto offset = versioned_offset(bytes, *mdhd, 12);
    if (!offset) return std::nullopt;
    return field_u32(bytes, *mdhd, *offset);
}

std::optional<std::vector<BoxRef>> moov_children(Bytes bytes) {
    // The list is made before the search, so a broken top-level box anywhere in the buffer fails
    // the call even when the moov itself is sound.
    auto top = list_boxes(bytes, 0, bytes.size());
    if (!top) return std::nullopt;
    const auto* moov = find_box(*top, "moov");
    if (!moov) return std::nullopt;
    return list_children(bytes, *moov);
}

}  // namespace

std::optional<std::uint32_t> read_u32(Bytes bytes, std::uint64_t pos) {
    if (!fits(bytes, pos, 4)) return std::nullopt;
    const auto* p = bytes.data() + pos;
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::optional<std::uint64_t> read_u64(Bytes bytes, std::uint64_t pos) {
    auto high = read_u32(bytes, pos);
    auto low = read_u32(bytes, pos + 4);
    if (!high || !low || pos > std::numeric_limits<std::uint64_t>::max() - 4) return std::nullopt;
    return (std::uint64_t(*high) << 32) | *low;
}

std::optional<BoxRef> read_box_header(Bytes bytes, std::uint64_t pos) {
    if (!fits(bytes, pos, kHeader)) return std::nullopt;
    auto sized = box_size(bytes, pos);
    if (!sized) return std::nullopt;
    auto [size, header] = *sized;
    // Refusing a size below the header's own length means a box found here is at least 8 bytes
    // long, so the loop in list_boxes moves forward on each pass. With 100 bytes left, a size of
    // 101 is refused as well.
    if (size < header || size > bytes.size() - pos) return std::nullopt;
    return BoxRef{.start = pos, .body = pos + header, .kind = four_bytes(bytes, pos + 4), .end = pos + size};
}

std::optional<std::vector<BoxRef>> list_boxes(Bytes bytes, std::uint64_t from, std::uint64_t to) {
    if (to > bytes.size() || from > to) return std::nullopt;
    // Listing within `to` keeps a child from running past its parent, and a size of 0 from running past it.
    Bytes range = bytes.first(to);
    std::vector<BoxRef> boxes;
    // An empty range gives an empty list, not nullopt. One to seven stray bytes after the last box
    // fail the whole list, as no header fits in them.
    for (auto pos = from; pos < to;) {
        auto box = read_box_header(range, pos);
        if (!box) return std::nullopt;
        pos = box->end;
        boxes.push_back(std::move(*box));
    }
    return boxes;
}

std::optional<std::vector<BoxRef>> list_children(Bytes bytes, const BoxRef& box) {
    return list_boxes(bytes, box.body, box.end);
}

// The pointer leads into `boxes`, so that list must stay alive and unchanged while it is used;
// nullptr means there is no such box.
const BoxRef* find_box(const std::vector<BoxRef>& boxes, std::string_view kind) {
    for (const auto& box : boxes) {
        if (box.kind == kind) return &box;
    }
    return nullptr;
}

std::optional<std::uint64_t> versioned_offset(Bytes bytes, const BoxRef& box, std::uint64_t offset_v0) {
    if (box.body >= box.end || !fits(bytes, box.body, 1)) return std::nullopt;
    // The version is the body's first byte. Version 1 widens the two times before the field from 4
    // to 8 bytes each: 4 + 4 + 4 = 12 becomes 4 + 8 + 8 = 20.
    return bytes[box.body] == 1 ? offset_v0 + 8 : offset_v0;
}

std::optional<TrakId> read_trak(Bytes bytes, std::uint64_t body, std::uint64_t end) {
    auto children = list_boxes(bytes, body, end);
    if (!children) return std::nullopt;
    const auto* tkhd = find_box(*children, "tkhd");
    const auto* mdia = find_box(*children, "mdia");
    if (!tkhd || !mdia) return std::nullopt;
    auto id_offset = versioned_offset(bytes, *tkhd, 12);
    if (!id_offset) return std::nullopt;
    auto track_id = field_u32(bytes, *tkhd, *id_offset);
    auto mdia_children = list_children(bytes, *mdia);
    if (!track_id || !mdia_children) return std::nullopt;
    const auto* hdlr = find_box(*mdia_children, "hdlr");
    // The value is dropped here: the call proves that four bytes exist at body offset 8, which
    // four_bytes then reads unchecked.
    if (!hdlr || !field_u32(bytes, *hdlr, 8)) return std::nullopt;
    return TrakId{*track_id, four_bytes(bytes, hdlr->body + 8)};
}

std::optional<std::vector<TrakId>> find_traks(Bytes bytes, const std::vector<BoxRef>& boxes) {
    std::vector<TrakId> traks;
    for (const auto& box : boxes) {
        if (box.kind != "trak") continue;
        auto trak = read_trak(bytes, box.body, box.end);
        if (!trak) return std::nullopt;
        traks.push_back(std::move(*trak));
    }
    return traks;
}

std::optional<std::vector<TrackInfo>> find_trak_media(Bytes bytes, const std::vector<BoxRef>& boxes) {
    std::vector<TrackInfo> tracks;
    for (const auto& box : boxes) {
        if (box.kind != "trak") continue;
        auto trak = read_trak(bytes, box.body, box.end);
        if (!trak) return std::nullopt;
        auto timescale = timescale_of(bytes, box);
        if (!timescale) return std::nullopt;
        tracks.push_back({trak->track_id, std::move(trak->handler), *timescale});
    }
    return tracks;
}

std::optional<std::vector<TrackInfo>> read_tracks(Bytes bytes) {
    auto children = moov_children(bytes);
    if (!children) return std::nullopt;
    return find_trak_media(bytes, *children);
}

std::optional<BoxRef> find_video_trak(Bytes bytes, const std::vector<BoxRef>& boxes) {
    for (const auto& box : boxes) {
        if (box.kind != "trak") continue;
        // An unreadable trak is passed over, whereas find_traks and find_trak_media give up on the
        // whole list.
        auto trak = read_trak(bytes, box.body, box.end);
        if (trak && trak->handler == "vide") return box;
    }
    return std::nullopt;
}

std::string make_box(std::string_view kind, std::string_view payload) {
    // The size counts its own header and is narrowed to 32 bits, so the payload may hold at most
    // 2^32 - 9 bytes. A 4-byte payload gives 12, written as 00 00 00 0C.
    const auto size = static_cast<std::uint32_t>(payload.size() + kHeader);
    std::string box;
    box.reserve(payload.size() + kHeader);
    for (int shift = 24; shift >= 0; shift -= 8) box.push_back(static_cast<char>((size >> shift) & 0xFF));
    // `kind` needs four characters; with fewer, payload bytes would slide into the type field.
    box.append(kind.substr(0, 4));
    box.append(payload);
    return box;
}

}  // namespace tickreel::fmp4
