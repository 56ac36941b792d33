// The clip-data files: their names, the currentness test, and the gzip form the document is stored in.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "replaydata/clip_data.h"
#include "replaydata/gzip.h"
#include "support/test_support.h"

namespace tickreel::replaydata {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(ClipDataPath, NamesBothFilesByAHashOfTheCanonicalPathWithItsCaseKept) {
    TempDir dir;
    fs::create_directories(dir / "clips");
    // The link gives the same clip a second path. Both must lead to one hash, or data saved
    // through one path would not be found through the other.
    fs::create_directory_symlink(dir / "clips", dir / "linked");
    const auto paths = clip_data_path(dir / "data", dir / "clips" / "A.mp4");
    // stem() takes off the last extension, so "<hash>.json" leaves the bare hash, from which both
    // names are rebuilt below.
    const std::string h = paths.side.stem().string();
    EXPECT_TRUE(std::regex_match(h, std::regex("[0-9a-f]{32}"))) << h;
    EXPECT_EQ(paths.side, dir / "data" / "clip-data" / (h + ".json"));
    EXPECT_EQ(paths.document, dir / "data" / "clip-data" / (h + ".json.gz"));
    EXPECT_EQ(clip_data_path(dir / "data", dir / "linked" / "A.mp4").side, paths.side);
    EXPECT_EQ(clip_data_path(dir / "data", dir / "clips" / "." / "A.mp4").side, paths.side);
    EXPECT_NE(clip_data_path(dir / "data", dir / "clips" / "a.mp4").side, paths.side);
    // The folder "gone" doesn't exist, so this path can't be fully resolved on disk. It must still
    // give a name, and the same one each time.
    const fs::path unreachable = dir / "gone" / "A.mp4";
    EXPECT_NE(clip_data_path(dir / "data", unreachable).side, paths.side);
    EXPECT_EQ(clip_data_path(dir / "data", unreachable).side, clip_data_path(dir / "data", unreachable).side);
}

TEST(ClipDataPath, RemovingDeletesBothFilesAndMindsNothingMissing) {
    TempDir dir;
    const auto paths = clip_data_path(dir / "data", dir / "c.mp4");
    write_file(paths.side, "{}");
    write_file(paths.document, "x");
    remove_clip_data(dir / "data", dir / "c.mp4");
    EXPECT_FALSE(fs::exists(paths.side));
    EXPECT_FALSE(fs::exists(paths.document));
    // The second call finds neither file and must return without throwing.
    remove_clip_data(dir / "data", dir / "c.mp4");
}

TEST(ClipDataLacksTickEdges, HoldsForCurrentDataWithoutTheMark) {
    // The sound members shared by the cases; `bytes` stays apart because it is compared with the
    // clip's size on disk.
    const std::string base = R"("clip":"c.mp4","origin":-12,"run":"17","v":1)";
    struct Case {
        std::string side;
        int clip_bytes;  // -1: no clip file
        // True needs a readable side file with v as the integer 1, run as text, a whole origin, a
        // size that agrees and no tickEdges key. A null or false tickEdges already counts as the
        // mark. Without `bytes` the size agrees only when there is no clip file either.
        bool lacks;
    } cases[] = {
        {"{\"bytes\":5," + base + "}", 5, true},
        {"{\"bytes\":5," + base + ",\"tickEdges\":null}", 5, false},
        {"{\"bytes\":5," + base + ",\"tickEdges\":false}", 5, false},
        {R"({"bytes":5,"clip":"c.mp4","origin":-12,"run":"17","v":1.0})", 5, false},
        {R"({"bytes":5,"clip":"c.mp4","origin":-12,"run":17,"v":1})", 5, false},
        {R"({"bytes":5,"clip":"c.mp4","origin":1.5,"run":"17","v":1})", 5, false},
        {"{\"bytes\":5," + base + "}", 6, false},
        {"{" + base + "}", 5, false},
        {"{" + base + "}", -1, true},
        {"not json", 5, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path clip = dir / "c.mp4";
        // The -1 case must skip this, since cast to size_t it would ask for a string of enormous
        // length.
        if (c.clip_bytes >= 0) write_file(clip, std::string(static_cast<std::size_t>(c.clip_bytes), 'x'));
        write_file(clip_data_path(dir / "data", clip).side, c.side);
        EXPECT_EQ(clip_data_lacks_tick_edges(dir / "data", clip), c.lacks) << c.side << " " << c.clip_bytes;
    }
    TempDir dir;
    EXPECT_FALSE(clip_data_lacks_tick_edges(dir / "data", dir / "c.mp4")) << "no side file";
}

TEST(Gzip, PacksWithTheFixedHeaderAndReadsBackWithinItsLimit) {
    const std::string text(100'000, 'a');
    auto gz = gzip_pack(text);
    ASSERT_TRUE(gz);
    // The length 10 is needed because the header holds zero bytes, at which a plain literal would
    // end. The four bytes after the flags are gzip's time field; kept at zero, they don't make the
    // output depend on when it was packed.
    EXPECT_EQ(gz->substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10));
    EXPECT_EQ(gunzip(*gz, 1'000'000).value(), text);
    // A limit below the text's length cuts the text and still succeeds, so a caller can't tell
    // from success alone that it has everything.
    EXPECT_EQ(gunzip(*gz, 10).value(), text.substr(0, 10));
    std::string broken = *gz;
    // Gzip ends with a 4-byte CRC-32 and a 4-byte length, so the byte at size - 6 is the third of
    // the checksum.
    broken[broken.size() - 6] ^= 0x55;  // the CRC-32
    EXPECT_FALSE(gunzip(broken, 1'000'000));
    EXPECT_FALSE(gunzip(gz->substr(0, gz->size() / 2), 1'000'000));
    EXPECT_FALSE(gunzip("not gzip", 100));
}

}  // namespace
}  // namespace tickreel::replaydata
