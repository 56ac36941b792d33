// The live timeline's bytes for a fixed buffer and a journal read back from a file full of awkward
// lines, compared with the answer as it was printed when each event was held as a value tree.
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "buffer/buffer.h"
#include "buffer/segment.h"
#include "json/writer.h"
#include "server/timeline.h"
#include "server_fixture.h"
#include "state/event_journal.h"
#include "support/test_support.h"

namespace tickreel::server {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kFirstPdt = 1'700'000'000'000;

void write_run(const fs::path& buffer, std::int64_t start, int count) {
    const std::string run = std::to_string(start);
    fs::create_directories(buffer / run);
    std::ofstream index(buffer / run / "index.jsonl", std::ios::binary);
    for (int i = 0; i < count; ++i) {
        buffer::Segment s{run,           fmt::format("seg_{:06}.ts", i), start + i * 2000,
                          2.0 + i * 0.1, start + i * 2000 + 2100,        static_cast<std::uint64_t>(1000 + i)};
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
    parts.buffer_index->with([&](buffer::BufferIndex& index) { index = buffer::BufferIndex::open(buffer_dir); });
    parts.journal = std::make_shared<state::EventJournal>(dir / "events.jsonl");
    parts.audio_streams->record(std::to_string(kFirstPdt), {"game", "mic"}, std::nullopt);
    parts.audio_streams->record("1", {"discord"}, std::nullopt);

    const std::string answer = live_timeline_text(std::string("0"), parts);

    EXPECT_EQ(answer, fixture("server/fixtures/timeline_answer.json"));
}

}  // namespace
}  // namespace tickreel::server
