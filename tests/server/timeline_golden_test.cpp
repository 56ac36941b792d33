// The live timeline's bytes for a fixed buffer and a journal read back from a file full of awkward
// lines, compared with the answer as it was printed when each event was held as a value tree.
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "buffer/buffer.h"
#include "buffer/segment.h"
#include "json/writer.h"
#include "parts_builder.h"
#include "server/playlist.h"
#include "server/snapshot_registry.h"
#include "server/timeline.h"
#include "server_fixture.h"
#include "state/storage/event_journal.h"
#include "support/test_support.h"

namespace tickreel::server {
namespace {

namespace fs = std::filesystem;

// Serves both as the first segment's start in milliseconds and, written out as text, as the name
// of its run.
constexpr std::int64_t kFirstPdt = 1'700'000'000'000;

// Writes a run as the buffer keeps it: a folder named after its start, the segment files, and
// `index.jsonl` with one line for each segment.
void write_run(const fs::path& buffer, std::int64_t start, int count) {
    const std::string run = std::to_string(start);
    fs::create_directories(buffer / run);
    std::ofstream index(buffer / run / "index.jsonl", std::ios::binary);
    for (int i = 0; i < count; ++i) {
        // Starts are 2000 ms apart, but durations grow: 2.0, 2.1, 2.2 s. The fifth value stays
        // 2100 ms after the start, so for three segments it lies 100, 0 and -100 ms from their
        // ends. The clock offset learnt for the run depends on these numbers, so changing them
        // changes the expected times.
        buffer::Segment s{run,           fmt::format("seg_{:06}.ts", i), start + i * 2000,
                          2.0 + i * 0.1, start + i * 2000 + 2100,        static_cast<std::uint64_t>(1000 + i)};
        // One byte is enough: the file has to exist, but the sizes in the answer, 1000 and up,
        // come from the index line.
        std::ofstream(buffer / run / s.file).put('x');
        index << buffer::segment_line(s);
    }
}

std::string fixture(const std::string& name) {
    return testing::read_text(fs::path(TICKREEL_SOURCE_DIR) / "tests" / name);
}

TEST(TimelineBytes, AnswerIsByteForByteTheValueTreesAnswer) {
    testing::TempDir dir;
    const fs::path buffer_dir = dir / "recordings" / "buffer";
    write_run(buffer_dir, kFirstPdt, 3);
    write_run(buffer_dir, kFirstPdt + 60'000, 2);
    testing::write_text(dir / "events.jsonl", fixture("state/fixtures/events_mixed.jsonl"));
    auto parts = testing::make_parts(dir.path());
    // Opened after the runs were written, since the index is filled from what is on disk at that
    // moment.
    parts.buffer_index->with(
        [&](buffer::BufferIndex& index) { index = buffer::BufferIndex::open(buffer_dir, SystemClock::instance()); });
    parts.journal = std::make_shared<storage::EventJournal>(dir / "events.jsonl");
    // The first entry belongs to a run in the buffer, the second to a run with no segments there.
    parts.audio_streams->record(std::to_string(kFirstPdt), {"game", "mic"}, std::nullopt);
    parts.audio_streams->record("1", {"discord"}, std::nullopt);

    const std::string answer = live_timeline_text(std::string("0"), testing::live_timeline_parts(parts));

    EXPECT_EQ(answer, fixture("server/fixtures/timeline_answer.json"));
}

TEST(TimelineBytes, AHoleInARunShowsInTheAnswerAndItsPlaylistWithEachSegmentAtItsOwnAddresses) {
    testing::TempDir dir;
    const fs::path buffer_dir = dir / "recordings" / "buffer";
    write_run(buffer_dir, kFirstPdt, 3);
    // Removed after the index was written, so its line still names a segment whose file is gone.
    fs::remove(buffer_dir / std::to_string(kFirstPdt) / "seg_000001.ts");
    auto parts = testing::make_parts(dir.path());
    parts.buffer_index->with(
        [&](buffer::BufferIndex& index) { index = buffer::BufferIndex::open(buffer_dir, SystemClock::instance()); });

    const std::string text = live_timeline_text(std::string("0"), testing::live_timeline_parts(parts));

    // Both starts moved by the run's learnt clock offset: -100 ms less 50.
    const auto segments_at = text.find("\"segments\":") + 11;
    // The 11 skipped characters are the key with its quotes and colon. `snapshot` is the next key,
    // so the text before it is the whole list. The hole takes no replay time: the second segment
    // starts at `t` 2.0, although its clock time is 4000 ms later.
    EXPECT_EQ(text.substr(segments_at, text.find(",\"snapshot\":") - segments_at),
              "[{\"bytes\":1000,\"dur\":2.0,\"file\":\"seg_000000.ts\",\"pdt\":1699999999850,\"run\":\"1700000000000\","
              "\"t\":0.0,\"thumb\":\"/media/thumb/1700000000000/seg_000000.ts\","
              "\"url\":\"/media/seg/1700000000000/seg_000000.ts\"},"
              "{\"bytes\":1002,\"dur\":2.2,\"file\":\"seg_000002.ts\",\"pdt\":1700000003850,\"run\":\"1700000000000\","
              "\"t\":2.0,\"thumb\":\"/media/thumb/1700000000000/seg_000002.ts\","
              "\"url\":\"/media/seg/1700000000000/seg_000002.ts\"}]");
    const auto snapshot = parts.snapshots->find_snapshot(nlohmann::json::parse(text)["snapshot"].get<std::uint64_t>());
    ASSERT_TRUE(snapshot);
    // The entry outside the part asked for stays in the playlist, marked as a gap. The hole
    // becomes a discontinuity, and the target duration of 3 is 2.2 s rounded up.
    EXPECT_EQ(snapshot_playlist(*snapshot, Part{1, 1}),
              "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-TARGETDURATION:3\n#EXT-X-MEDIA-SEQUENCE:0\n"
              "#EXTINF:2.000,\n#EXT-X-GAP\n/media/seg/1700000000000/seg_000000.ts\n"
              "#EXT-X-DISCONTINUITY\n#EXTINF:2.200,\n/media/seg/1700000000000/seg_000002.ts\n#EXT-X-ENDLIST\n");
    // Position 1 now holds the third file, so a segment's position can't be used to work out its
    // file name.
    EXPECT_EQ(snapshot->segments[1].path(), buffer_dir / "1700000000000" / "seg_000002.ts");
}

}  // namespace
}  // namespace tickreel::server
