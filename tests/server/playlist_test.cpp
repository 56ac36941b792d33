/*
 * Checks three things in turn: the HLS playlist text written for a snapshot of recorded segments,
 * the registry that holds snapshots by number, and the route that serves one as a playlist.
 * Snapshots are built by hand with `seg` and `Snapshot::build`, turned into text by
 * `snapshot_playlist`, and compared in full or by one telling line. The route tests register such
 * a snapshot under number 5 before their requests and compare the reply with what
 * `snapshot_playlist` gives directly, so the exact wording is pinned by the text tests alone.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "buffer/snapshots.h"
#include "kept/kept_folders.h"
#include "server/playlist.h"
#include "server/snapshot_registry.h"
#include "server_fixture.h"

namespace tickreel::server {
namespace {

buffer::SnapshotSegment seg(std::string run, std::string file, std::int64_t pdt, double dur) {
    buffer::SnapshotSegment s;
    s.run = run;
    s.file = file;
    s.pdt = pdt;
    s.dur = dur;
    s.place = buffer::buffer_place("/b");
    return s;
}

// Two fragmented-MP4 segments of run 100, then two MPEG-TS segments of run 200, each pair back to back.
buffer::Snapshot worked_example(std::uint64_t id = 1) {
    // Between the runs lies a wide gap: run 100 ends at 1'004'000 and run 200 starts at 2'000'000.
    // The id doesn't show in the playlist text, so a snapshot numbered 5 can be compared with this
    // one numbered 1.
    return buffer::Snapshot::build(id, {
                                           seg("100", "seg_000010.m4s", 1'000'000, 2.0),
                                           seg("100", "seg_000011.m4s", 1'002'000, 2.0),
                                           seg("200", "seg_000000.ts", 2'000'000, 1.5),
                                           seg("200", "seg_000001.ts", 2'001'500, 2.2),
                                       });
}

TEST(Playlist, WorkedExampleComesOutByteForByte) {
    EXPECT_EQ(snapshot_playlist(worked_example(), std::nullopt),
              "#EXTM3U\n"
              "#EXT-X-VERSION:7\n"
              "#EXT-X-PLAYLIST-TYPE:VOD\n"
              "#EXT-X-TARGETDURATION:3\n"
              "#EXT-X-MEDIA-SEQUENCE:0\n"
              "#EXT-X-MAP:URI=\"/media/seg/100/init.mp4\"\n"
              "#EXTINF:2.000,\n"
              "/media/seg/100/seg_000010.m4s\n"
              "#EXTINF:2.000,\n"
              "/media/seg/100/seg_000011.m4s\n"
              "#EXT-X-DISCONTINUITY\n"
              "#EXTINF:1.500,\n"
              "/media/seg/200/seg_000000.ts\n"
              "#EXTINF:2.200,\n"
              "/media/seg/200/seg_000001.ts\n"
              "#EXT-X-ENDLIST\n");
}

// Parts count segments from 0 and include both ends, so 2-3 is run 200. The segments outside it
// keep their lines and durations, which leaves the part at its place on the whole replay's time
// line. With both .m4s segments turned to gaps, no init file is named.
TEST(Playlist, PartMarksTheOtherSegmentsAsGapsWithoutMap) {
    EXPECT_EQ(snapshot_playlist(worked_example(), Part{2, 3}),
              "#EXTM3U\n"
              "#EXT-X-VERSION:7\n"
              "#EXT-X-PLAYLIST-TYPE:VOD\n"
              "#EXT-X-TARGETDURATION:3\n"
              "#EXT-X-MEDIA-SEQUENCE:0\n"
              "#EXTINF:2.000,\n"
              "#EXT-X-GAP\n"
              "/media/seg/100/seg_000010.m4s\n"
              "#EXTINF:2.000,\n"
              "#EXT-X-GAP\n"
              "/media/seg/100/seg_000011.m4s\n"
              "#EXT-X-DISCONTINUITY\n"
              "#EXTINF:1.500,\n"
              "/media/seg/200/seg_000000.ts\n"
              "#EXTINF:2.200,\n"
              "/media/seg/200/seg_000001.ts\n"
              "#EXT-X-ENDLIST\n");
}

TEST(Playlist, EmptySnapshotHasVersion3AndTarget2) {
    EXPECT_EQ(snapshot_playlist(buffer::Snapshot::build(1, {}), std::nullopt),
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-TARGETDURATION:2\n"
              "#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-ENDLIST\n");
}

TEST(Playlist, TargetDurationAndVersion) {
    // Lays the durations out back to back in run 1 and cuts the number out of the target line; 15
    // is the length of "TARGETDURATION:".
    auto target = [](std::vector<double> durs) {
        std::vector<buffer::SnapshotSegment> list;
        std::int64_t pdt = 0;
        for (double d : durs) {
            list.push_back(seg("1", fmt::format("seg_{:06}.ts", list.size()), pdt, d));
            pdt += static_cast<std::int64_t>(d * 1000);
        }
        auto text = snapshot_playlist(buffer::Snapshot::build(1, std::move(list)), std::nullopt);
        auto at = text.find("TARGETDURATION:") + 15;
        return text.substr(at, text.find('\n', at) - at);
    };
    // The longest duration is rounded up to whole seconds, with 2 as the least: 2.2 gives 3, 2.0
    // stays 2, and 0.5 is raised to 2.
    EXPECT_EQ(target({2.0, 2.2, 1.9}), "3");
    EXPECT_EQ(target({2.0}), "2");
    EXPECT_EQ(target({0.5}), "2");

    // The same .ts segments are version 3 when listed whole and version 7 when a part turns the
    // second one into a gap.
    auto ts_only =
        buffer::Snapshot::build(1, {seg("1", "seg_000000.ts", 0, 2.0), seg("2", "seg_000000.ts", 9000, 2.0)});
    EXPECT_NE(snapshot_playlist(ts_only, std::nullopt).find("#EXT-X-VERSION:3\n"), std::string::npos);
    EXPECT_NE(snapshot_playlist(ts_only, Part{0, 0}).find("#EXT-X-VERSION:7\n"), std::string::npos);
}

TEST(Playlist, ContinuityWithin500MsAndMapAgainAfterDiscontinuity) {
    // Lateness is counted from the end of the segment before: the first ends at 2'000 and the
    // second starts at 2'400, then the second ends at 4'400 and the third starts at 5'000.
    auto snap = buffer::Snapshot::build(
        1, {
               seg("1", "seg_000000.m4s", 0, 2.0), seg("1", "seg_000001.m4s", 2'400, 2.0),  // 400 ms late: follows
               seg("1", "seg_000002.m4s", 5'000, 2.0),                                      // 600 ms late: breaks
           });
    // The map line comes again after the break although the run and its init file are the same.
    auto text = snapshot_playlist(snap, std::nullopt);
    EXPECT_EQ(
        text,
        "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
        "#EXT-X-MAP:URI=\"/media/seg/1/init.mp4\"\n#EXTINF:2.000,\n/media/seg/1/seg_000000.m4s\n"
        "#EXTINF:2.000,\n/media/seg/1/seg_000001.m4s\n"
        "#EXT-X-DISCONTINUITY\n#EXT-X-MAP:URI=\"/media/seg/1/init.mp4\"\n#EXTINF:2.000,\n/media/seg/1/seg_000002.m4s\n"
        "#EXT-X-ENDLIST\n");
}

TEST(Playlist, SavedReplaySegmentsMapTheirRunsInitFile) {
    // In a saved replay the run's number is the prefix of the init file's name, and the address
    // goes by the entry, here 5, instead of by the run.
    auto saved = kept::entry_segments("5", "/k/5", {{.run = "17", .file = "17_seg_000012.m4s", .dur = 2.0}});
    auto text = snapshot_playlist(buffer::Snapshot::build(1, std::move(saved)), std::nullopt);
    EXPECT_NE(text.find("#EXT-X-MAP:URI=\"/media/kept/5/17_init.mp4\"\n"), std::string::npos) << text;
}

TEST(Playlist, PartParsing) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Read against four segments, so 3 is the last number allowed. A leading plus sign passes but
    // a space doesn't. 18446744073709551616 is 2^64: wrapped round to 0 it would pass as 0-1, so
    // it has to be refused as an overflow.
    const Case cases[] = {{"3-3", true},   {"0-3", true},
                          {"+1-2", true},  {"3-4", false},
                          {"4-3", false},  {"-3", false},
                          {"3-", false},   {"3", false},
                          {"a-b", false},  {"1-2-3", false},
                          {" 1-2", false}, {"1 -2", false},
                          {"", false},     {"18446744073709551616-1", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(parse_part(c.text, 4).has_value(), c.valid) << c.text;
    }
    // An empty replay has no segment 0, so even the smallest part is refused.
    EXPECT_FALSE(parse_part("0-0", 0));
}

TEST(Registry, NumbersSnapshotsFromOne) {
    SnapshotRegistry registry;
    EXPECT_EQ(registry.next_id(), 1u);
    EXPECT_EQ(registry.next_id(), 2u);
}

// The ninth snapshot pushes out the first, as nothing was looked up in between and 1 is still the
// oldest.
TEST(Registry, KeepsTheEightMostRecentlyUsed) {
    SnapshotRegistry registry;
    for (std::uint64_t id = 1; id <= 9; ++id) {
        registry.register_snapshot(buffer::Snapshot::build(id, {}));
    }
    EXPECT_FALSE(registry.find_snapshot(1));
    for (std::uint64_t id = 2; id <= 9; ++id) {
        EXPECT_TRUE(registry.find_snapshot(id)) << id;
    }
}

// Looking up 1 moves it behind 8 and leaves 2 as the oldest. The miss on 42 must neither take a
// place nor push one out, so registering 9 drops just 2.
TEST(Registry, LookupMakesASnapshotNewestAndAMissLeavesTheOrder) {
    SnapshotRegistry registry;
    for (std::uint64_t id = 1; id <= 8; ++id) {
        registry.register_snapshot(buffer::Snapshot::build(id, {}));
    }
    EXPECT_TRUE(registry.find_snapshot(1));
    EXPECT_FALSE(registry.find_snapshot(42));
    registry.register_snapshot(buffer::Snapshot::build(9, {}));
    EXPECT_TRUE(registry.find_snapshot(1));
    EXPECT_FALSE(registry.find_snapshot(2));  // the oldest after 1 was used again
    EXPECT_TRUE(registry.find_snapshot(3));
}

class PlaylistRouteTest : public ::testing::Test {
protected:
    testing::ServerFixture fx;
    void SetUp() override { fx.parts().snapshots->register_snapshot(worked_example(5)); }
};

TEST_F(PlaylistRouteTest, ServesTheRegisteredSnapshot) {
    auto reply = fx.get("/media/snap/5/playlist.m3u8");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "application/vnd.apple.mpegurl");
    EXPECT_EQ(reply.header("cache-control"), "no-store");
    EXPECT_EQ(reply.body, snapshot_playlist(worked_example(), std::nullopt));

    // "%2B" decodes to a plus sign, which is accepted in the path's snapshot number as well as in
    // the part.
    auto part = fx.get("/media/snap/%2B5/playlist.m3u8?part=2-3");
    EXPECT_EQ(part.status, 200);
    EXPECT_EQ(part.body, snapshot_playlist(worked_example(), Part{2, 3}));
    EXPECT_EQ(fx.get("/media/snap/5/playlist.m3u8?part=%2B2-3").status, 200);
}

TEST_F(PlaylistRouteTest, RefusesBadPartWithItsSentence) {
    // These are judged after decoding: "1%202" becomes "1 2", and the bare plus of "+1-2" becomes
    // a space, so it is refused here though `parse_part` takes a real plus sign.
    for (const char* bad : {"3-4", "4-3", "-3", "3-", "3", "a-b", "1-2-3", "1%202", "+1-2"}) {
        auto reply = fx.get(fmt::format("/media/snap/5/playlist.m3u8?part={}", bad));
        EXPECT_EQ(reply.status, 400) << bad;
        EXPECT_EQ(reply.body, "Expected part=<first>-<last>, segment numbers of this replay") << bad;
        EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
    }
    // A repeated `part` is refused even when both values are equal and valid.
    EXPECT_EQ(fx.get("/media/snap/5/playlist.m3u8?part=1-2&part=1-2").status, 400);
    EXPECT_EQ(fx.get("/media/snap/x5/playlist.m3u8").status, 400);
}

// The snapshot is looked up before the part is judged: 9-1 would give 400 on a known snapshot, but
// here the 404 wins and carries no sentence.
TEST_F(PlaylistRouteTest, UnknownSnapshotIsBare404EvenWithBadPart) {
    auto reply = fx.get("/media/snap/6/playlist.m3u8?part=9-1");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "");
}

}  // namespace
}  // namespace tickreel::server
