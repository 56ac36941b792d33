// Tick edges for a shared clip over real footage: a clip cut from footage with a drawn tick counter gets
// them once; footage without a counter is noted so no later share looks again.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>

#include "capture/peers.h"
#include "replaydata/clip_data.h"
#include "replaydata/counter_clip.h"
#include "replaydata/gzip.h"
#include "replaydata/share_tick_edges.h"
#include "kept/kept_library.h"
#include "state/folders/folders.h"
#include "support/test_support.h"
#include "ticks/counter_footage.h"

namespace tickreel::replaydata {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using test::CounterClip;

// Shares the same clip twice: the first call searches the footage and stores the edges, and the
// second finds them stored and succeeds with an empty result.
TEST(ShareTickEdges, AClipOfFootageWithACounterGetsItsTickEdgesOnce) {
    CounterClip c;
    ASSERT_TRUE(c.record({.seconds = 12}));
    ASSERT_TRUE(c.cut()) << testing::read_text(testing::process_log());
    // The result has two layers: an error when the search failed, and inside a success an optional
    // that is empty when there was nothing to add. Both are checked before the counts are read.
    auto added = build_share_tick_edges(c.parts, c.clip);
    ASSERT_TRUE(added) << added.error().message;
    ASSERT_TRUE(*added);
    // Twelve seconds hold about 20 ticks of 600 ms, so more than 5 edges leaves room for ticks the
    // search doesn't catch.
    EXPECT_GT((*added)->edges, 5u);
    EXPECT_GE((*added)->spans, 1u);
    EXPECT_EQ(c.side()["tickEdges"], true);
    const auto edges = c.document()["tickEdges"];
    ASSERT_EQ(edges["edges"].size(), (*added)->edges);
    // Neighbouring edges must be one game tick apart, 530 to 670 ms. The count checked above is
    // over 5, so the loop does compare pairs.
    for (std::size_t i = 1; i < edges["edges"].size(); ++i)
        EXPECT_NEAR(edges["edges"][i].get<double>() - edges["edges"][i - 1].get<double>(), 600, 70) << edges;
    // An edge outside the stored spans would claim a tick where no counter was read. Both ends of
    // a span count as inside.
    for (const auto& e : edges["edges"]) {
        const bool inside = std::any_of(edges["spans"].begin(), edges["spans"].end(), [&](const json& s) {
            return s[0].get<std::int64_t>() <= e.get<std::int64_t>() && e.get<std::int64_t>() <= s[1];
        });
        EXPECT_TRUE(inside) << e << edges["spans"];
    }
    auto again = build_share_tick_edges(c.parts, c.clip);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
}

// The clip's footage left only in a saved replay whose meta.json names "segments" twice: which list is meant
// can't be told, so neither is searched.
TEST(ShareTickEdges, ASavedReplayNamingItsSegmentsTwiceGivesNoFootage) {
    // The clip is cut while the footage is still in the buffer. The files are moved into the saved
    // replay's folder afterwards, so the search can find them only there.
    CounterClip c;
    ASSERT_TRUE(c.record({.seconds = 12}));
    ASSERT_TRUE(c.cut());
    kept::KeptLibrary library;
    library.folder = c.dir / "kept";
    kept::KeptSummary saved;
    saved.id = "40";
    // Halving the limits covers any clip time and still lets end minus start fit: (2^62 - 1) +
    // 2^62 is exactly INT64_MAX.
    saved.start_ms = INT64_MIN / 2;
    saved.end_ms = INT64_MAX / 2;
    library.own_entries.push_back(saved);
    const auto folder = library.folder / saved.id;
    fs::create_directories(folder);
    std::string list;
    for (const auto& s :
         c.parts.index->with([](buffer::BufferIndex& index) { return index.segments_between(INT64_MIN, INT64_MAX); })) {
        buffer::Segment copy = s;
        // Saved files carry their run in front of the name, so equal segment names from two runs
        // can't clash. Only the copy is renamed, since s.path() must still give the old place for
        // the move.
        copy.file = s.run + "_" + s.file;
        fs::rename(s.path(), folder / copy.file);
        list += (list.empty() ? "" : ",") + buffer::segment_json(copy);
    }
    // Both lists are the same and their files exist, so the repeated key alone makes the search
    // fail.
    testing::write_text(folder / "meta.json", R"({"segments": [)" + list + R"(], "segments": [)" + list + "]}");
    auto cell = std::make_shared<kept::LibraryCell>();
    cell->replace(library);
    c.parts.library = cell;
    auto found = build_share_tick_edges(c.parts, c.clip);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message, "its footage is gone");
}

// A machine so busy that the search's budget is gone at its first look at the time.
class RacingClock final : public Clock {
public:
    std::int64_t wall_ms() const override { return steady_ms(); }
    // Each look moves the time on by 31 s, so two looks in a row are already further apart than
    // the 30 s budget. The counter is mutable because the method is const, and atomic so that
    // several threads may read the clock.
    std::int64_t steady_ms() const override { return steady_ += 31'000; }
    bool sleep_for(std::chrono::milliseconds, std::stop_token) const override { return true; }

private:
    mutable std::atomic<std::int64_t> steady_{0};
};

TEST(ShareTickEdges, ASearchOutOfTimeSaysSoAndTheNextShareLooksAgain) {
    CounterClip c;
    ASSERT_TRUE(c.record({.seconds = 12}));
    ASSERT_TRUE(c.cut());
    const RacingClock racing;
    // Only the tick state gets the racing clock. The clip was recorded and cut before, at normal
    // speed.
    c.parts.ticks = std::make_shared<ticks::TickState>(racing);
    auto found = build_share_tick_edges(c.parts, c.clip);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message, "looking for the tick counter in its footage took longer than 30 s");
    // Running out of time says nothing about the footage, so the side file must stay unmarked.
    // With a mark, the second call below would return empty instead of searching.
    EXPECT_TRUE(clip_data_lacks_tick_edges(c.app->data_dir, c.clip)) << c.side();
    c.parts.ticks = std::make_shared<ticks::TickState>(c.clock);
    auto again = build_share_tick_edges(c.parts, c.clip);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_TRUE(*again);
}

TEST(ShareTickEdges, FootageWithoutACounterIsNotLookedAtAgain) {
    CounterClip c;
    ASSERT_TRUE(c.record({.seconds = 12, .counter = false}));
    ASSERT_TRUE(c.cut());
    auto found = build_share_tick_edges(c.parts, c.clip);
    // The first search reports the missing counter as an error. The false it leaves in the side
    // file then makes the second call an empty success, with no search.
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message,
              "no tick counter in its footage (RuneLite's Report Button set to Game Ticks); not looked for again");
    EXPECT_EQ(c.side()["tickEdges"], false);
    auto again = build_share_tick_edges(c.parts, c.clip);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
}

TEST(ShareTickEdges, ACancelledSearchKillsItsFfmpegAndWritesNothing) {
    CounterClip c;
    ASSERT_TRUE(c.record({.seconds = 12}));
    ASSERT_TRUE(c.cut());
    testing::TempDir tools;
    const auto pid_file = tools / "ffmpeg.pid";
    const auto ffmpeg = tools / "ffmpeg";
    // The script writes its process id to a temporary name and renames it, so the test never reads
    // a half-written file. exec keeps that id for the sleep, which stands in for a pass that would
    // run 10 minutes.
    testing::write_text(ffmpeg, "#!/bin/sh\necho $$ > \"" + pid_file.string() + ".tmp\" && mv \"" +
                                    pid_file.string() + ".tmp\" \"" + pid_file.string() + "\"\nexec sleep 600\n");
    fs::permissions(ffmpeg, fs::perms::owner_all);
    // The false FFmpeg is put in after the cut, because recording and cutting need the real one.
    auto cell = std::make_shared<state::FfmpegCell>();
    cell->set_ffmpeg_path(ffmpeg);
    c.parts.ffmpeg = cell;

    std::stop_source cancel;
    auto search = std::async(std::launch::async, [&] { return build_share_tick_edges(c.parts, c.clip, cancel.get_token()); });
    // Stopping before the process runs would prove nothing about killing it, so the test waits for
    // the id file first.
    ASSERT_TRUE(testing::wait_until([&] { return fs::exists(pid_file); }, std::chrono::seconds(60)));
    const pid_t pid = std::stoi(testing::read_text(pid_file));
    cancel.request_stop();
    ASSERT_EQ(search.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the pass ran on";
    const auto found = search.get();
    EXPECT_FALSE(found);
    // Signal 0 sends nothing and only asks whether the process exists. A killed child that nobody
    // has waited for still exists, so ESRCH shows it was reaped too.
    EXPECT_TRUE(testing::wait_until([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, std::chrono::seconds(30)));
    EXPECT_TRUE(clip_data_lacks_tick_edges(c.app->data_dir, c.clip)) << c.side();
}

}  // namespace
}  // namespace tickreel::replaydata
