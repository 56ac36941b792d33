/*
 * Checks the reading of MP4 boxes on bytes put together by hand, without files or FFmpeg: which
 * headers are accepted, how children are held to their parent, and what is read from each trak.
 * The helpers build on one another, from big-endian numbers through boxes with version and flags
 * up to a trak with just the boxes that the track tests need.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capture/fmp4.h"

namespace tickreel::fmp4 {
namespace {

std::string u32(std::uint32_t v) {
    return {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}

std::string u64(std::uint64_t v) { return u32(std::uint32_t(v >> 32)) + u32(std::uint32_t(v)); }

// Writes the size it is given and doesn't work it out from the body, so that a case can claim a
// wrong one. The header takes 4 + 4 + 8 = 16 bytes.
std::string large_box(std::string_view kind, std::uint64_t size, std::string_view body) {
    return u32(1) + std::string(kind) + u64(size) + std::string(body);
}

std::string full_box(std::string_view kind, std::uint8_t version, std::string payload_after_flags) {
    return make_box(kind, std::string(1, char(version)) + std::string(3, '\0') + payload_after_flags);
}

std::string trak(std::uint32_t id, std::string_view handler, bool version1 = false, bool with_mdia = true) {
    // Version 1 has two 8-byte times where version 0 has two 4-byte ones, which moves the track id
    // from body offset 12 to 20.
    const std::string times(version1 ? 16 : 8, '\0');
    auto tkhd = full_box("tkhd", version1, times + u32(id) + std::string(60, '\0'));
    auto mdhd = full_box("mdhd", 0, std::string(8, '\0') + u32(90000) + std::string(8, '\0'));
    auto hdlr = full_box("hdlr", 0, u32(0) + std::string(handler) + std::string(13, '\0'));
    return make_box("trak", tkhd + (with_mdia ? make_box("mdia", mdhd + hdlr) : std::string()));
}

TEST(Fmp4Boxes, MakeBoxWritesAnEightByteHeader) {
    auto box = make_box("moov", std::string(100, 'x'));
    ASSERT_EQ(box.size(), 108u);
    // 108 is 0x6C. The explicit length keeps the literal from ending at its first NUL.
    EXPECT_EQ(box.substr(0, 8), std::string("\0\0\0\x6Cmoov", 8));
}

TEST(Fmp4Boxes, HeadersAreReadOnlyWhenTheyFit) {
    struct Case {
        const char* name;
        std::string bytes;
        bool listed;
        std::uint64_t first_end;
    };
    // In the first case 10 is the end of the "free" box, 8 + 2 bytes; the open-ended mdat follows
    // it. Three stray bytes behind a good box are enough to refuse the whole list.
    const std::vector<Case> cases = {
        {"a last box of size 0 runs to the end", make_box("free", "ab") + u32(0) + "mdat" + "xyz", true, 10},
        {"a 64-bit size of 16 is an empty box", large_box("mdat", 16, ""), true, 16},
        {"a 64-bit size of 15 is refused", large_box("mdat", 15, "") + "x", false, 0},
        {"a size below the header is refused", u32(7) + "free", false, 0},
        {"a box past the end is refused", u32(9) + "free", false, 0},
        {"a short header is refused", make_box("free", "") + "abc", false, 0},
        {"a huge 64-bit size is refused", large_box("mdat", ~std::uint64_t(0), ""), false, 0},
    };
    for (const auto& c : cases) {
        auto boxes = list_boxes(as_bytes(c.bytes), 0, c.bytes.size());
        EXPECT_EQ(boxes.has_value(), c.listed) << c.name;
        if (boxes && c.listed) EXPECT_EQ(boxes->front().end, c.first_end) << c.name;
    }
}

TEST(Fmp4Boxes, AChildRunningPastItsParentFailsTheListing) {
    auto parent = make_box("moov", make_box("trak", "abcd"));
    // The size drops from 20 to 18 while the child still ends at 20. The parent's own header stays
    // readable, so only the listing of its children can fail.
    parent[3] = char(parent[3] - 2);  // the parent now ends 2 bytes inside its child
    auto outer = as_bytes(parent);
    auto top = read_box_header(outer, 0);
    ASSERT_TRUE(top);
    EXPECT_FALSE(list_children(outer, *top));
}

TEST(Fmp4Boxes, TracksAreReadWithTheirHandlersAndTimescales) {
    auto init = make_box("ftyp", "isom") + make_box("moov", trak(1, "vide") + trak(7, "soun", true));
    auto tracks = read_tracks(as_bytes(init));
    ASSERT_TRUE(tracks);
    ASSERT_EQ(tracks->size(), 2u);
    EXPECT_EQ((*tracks)[0].track_id, 1u);
    EXPECT_EQ((*tracks)[0].handler, "vide");
    EXPECT_EQ((*tracks)[1].track_id, 7u);  // a version-1 tkhd's id at body offset 20
    EXPECT_EQ((*tracks)[1].handler, "soun");
    EXPECT_EQ((*tracks)[1].timescale, 90000u);
}

TEST(Fmp4Boxes, ATrakWithoutMdiaMakesTheTracksUnreadable) {
    // The good first trak doesn't help: one that can't be read spoils the whole result, as does
    // having no moov at all.
    auto init = make_box("moov", trak(1, "vide") + trak(2, "soun", false, false));
    EXPECT_FALSE(read_tracks(as_bytes(init)));
    EXPECT_FALSE(read_tracks(as_bytes(make_box("free", ""))));
}

}  // namespace
}  // namespace tickreel::fmp4
