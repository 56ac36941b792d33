// Which footage a clip takes: its window over the index, one run only, and the failures' sentences.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "buffer/run_order.h"
#include "buffer/upkeep.h"
#include "clips/clip_writer.h"
#include "platform/diskspace.h"
#include "state/app_state.h"
#include "state/folders/drive.h"
#include "support/test_support.h"

namespace tickreel::clips {
namespace {

namespace fs = std::filesystem;

// In milliseconds, like the other times here; the tests depend on offsets from it and not on the
// date.
constexpr std::int64_t T0 = 1'714'550'400'000;

// Two runs of 10 s segments: run "1" from T0 to T0+60 s, run "2" from T0+60 s to T0+120 s.
struct TwoRuns {
    testing::TempDir dir;
    buffer::BufferIndex index{.clock = SystemClock::instance()};
    TwoRuns() {
        index.dir = dir.path();
        for (int run = 1; run <= 2; ++run) {
            for (int n = 0; n < 6; ++n) {
                const std::string file = fmt::format("seg_{:06}.ts", n);
                fs::create_directories(dir / std::to_string(run));
                // The files have to exist, since a span is refused when one of its segments is
                // missing from disk.
                testing::write_text(dir / std::to_string(run) / file, "x");
                // Start times are in milliseconds but lengths in seconds. Segment 1 of run 2
                // starts at T0 + 60'000 + 10'000 and lasts 10.0.
                index.insert_ordered(
                    {std::to_string(run), file, T0 + (run - 1) * 60'000 + n * 10'000, 10.0, std::nullopt, 100});
            }
        }
    }
};

// Leaves `secs` unset; the clips of the last seconds below set it instead of `highlight`.
PendingClip highlight(std::int64_t start, std::int64_t end, std::int64_t focus) {
    return {.start_ms = start, .end_ms = end, .focus_ms = focus, .highlight = HighlightKind::drop};
}

TEST(ClipFootage, AHighlightKeepsTheRunOfItsMoment) {
    TwoRuns b;
    // The window from 50 s to 75 s crosses the border between the runs at 60 s. The focus at 65 s
    // lies in run 2, so the start moves up to 60 s and the 10 s from run 1 are given up. Segments
    // 60-70 and 70-80 remain.
    auto span = waiting_clip_span(b.index, highlight(T0 + 50'000, T0 + 75'000, T0 + 65'000));
    ASSERT_TRUE(span);
    ASSERT_EQ(span->segments.size(), 2u);
    EXPECT_EQ(span->segments[0].run, "2");
    EXPECT_EQ(span->from_ms, T0 + 60'000);
    EXPECT_EQ(span->to_ms, T0 + 75'000);
}

TEST(ClipFootage, LastSecondsEndWhereTheFootageEnds) {
    TwoRuns b;
    // Asks for 100 s to 130 s, but footage stops at 120 s. The 30 s are counted back from there,
    // so the start moves to 90 s and the clip keeps its full length.
    PendingClip last{.start_ms = T0 + 100'000, .end_ms = T0 + 130'000, .focus_ms = T0 + 130'000, .secs = 30};
    auto span = waiting_clip_span(b.index, last);
    ASSERT_TRUE(span);
    EXPECT_EQ(span->to_ms, T0 + 120'000);
    EXPECT_EQ(span->from_ms, T0 + 90'000);
}

TEST(ClipFootage, FailuresSayWhatWasMissing) {
    TwoRuns b;
    struct Case {
        PendingClip clip;
        std::string error;
    } cases[] = {
        {highlight(T0 - 50'000, T0 - 20'000, T0 - 30'000), "None of its footage was recorded"},
        {PendingClip{.start_ms = T0 - 60'000, .end_ms = T0 - 30'000, .secs = 30}, "Nothing has been recorded yet"},
    };
    // Both windows end before T0, yet the sentence differs with the kind of clip.
    for (const auto& c : cases) {
        auto span = waiting_clip_span(b.index, c.clip);
        ASSERT_FALSE(span) << c.error;
        EXPECT_EQ(span.error().message, c.error);
    }
    // The index still lists this segment, which covers 70-80 s. One missing file fails the whole
    // clip, even though segment 0 is still there.
    fs::remove(b.dir / "2" / "seg_000001.ts");
    auto gone = waiting_clip_span(b.index, highlight(T0 + 60'000, T0 + 80'000, T0 + 70'000));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, "Its footage was deleted");
}

// A buffer of 296 s recorded on a clock an hour ahead and 60 s recorded after the clock was set back, as
// the next start finds it.
struct SetBackClock {
    static constexpr std::int64_t kAhead = T0;
    // The first run ends at T0 + 296 s; an hour less puts the second run's start before the first
    // run's, although it was recorded later.
    static constexpr std::int64_t kBack = T0 + 296'000 - 3'600'000;
    testing::TempDir temp;
    fs::path dir = temp / "rec" / "buffer";
    // Stands at the end of the second run, 30 segments of 2 s after kBack.
    ManualClock clock{kBack + 60'000};
    // Reports fixed sizes, so the real disk's free space can't affect what upkeep deletes.
    platform::ScopedDiskSpaceSource drive{[](const fs::path&) {
        return std::optional<platform::DiskSpace>({1ull << 40, 2ull << 40});
    }};
    state::AppState app{temp.path(), state::Config{}, temp / "rec", temp / "clips"};
    std::string after;

    SetBackClock() {
        write_run(std::to_string(kAhead), kAhead, 148);
        // Has to come after the first run is written: the name is chosen from what is in the
        // folder, and must sort as newer despite its earlier time.
        after = buffer::next_run_name(dir, kBack);
        write_run(after, kBack, 30);
    }

    // `count` segments of 2 s from `start` on.
    void write_run(const std::string& run, std::int64_t start, int count) const {
        fs::create_directories(dir / run);
        std::string lines;
        for (int n = 0; n < count; ++n) {
            const buffer::Segment s{run, fmt::format("seg_{:06}.ts", n), start + n * 2'000, 2.0, std::nullopt, 100};
            testing::write_text(dir / run / s.file, "x");
            lines += buffer::segment_line(s);
        }
        // The list of segments that BufferIndex::open finds when the test opens the folder.
        testing::write_text(dir / run / "index.jsonl", lines);
    }
};

TEST(ClipFootage, AfterTheClockWasSetBackTheNextStartKeepsTheNewestFootageForTheLastSeconds) {
    SetBackClock b;
    state::Config settings;
    // 5 minutes are 300 s, and 296 + 60 = 356 s are on disk, so upkeep has to drop 56 s. Ordered
    // by clock time, the newest run would be the one to lose them.
    settings.buffer_minutes = 5;
    settings.smart_buffer = false;
    buffer::IndexCell cell{buffer::BufferIndex::open(b.dir, b.clock)};
    folders::DriveStatus drive;
    const std::int64_t now = b.clock.wall_ms();
    buffer::upkeep(b.app, cell, drive, settings, std::nullopt, now);
    cell.with([&](const buffer::BufferIndex& index) {
        EXPECT_EQ(index.total_secs(), 300.0);
        // The older run's times reach 59 minutes past `now`, so taking the largest end time would
        // give the wrong answer here.
        EXPECT_EQ(index.newest_end_ms(), now);
        const PendingClip last{.start_ms = now - 30'000, .end_ms = now, .focus_ms = now, .secs = 30};
        auto span = waiting_clip_span(index, last);
        ASSERT_TRUE(span) << span.error().message;
        EXPECT_EQ(span->from_ms, now - 30'000);
        EXPECT_EQ(span->to_ms, now);
        // 30 s in segments of 2 s make 15, the second half of the run's 30, so the first one is
        // number 15.
        ASSERT_EQ(span->segments.size(), 15u);
        EXPECT_EQ(span->segments.front().run, b.after);
        EXPECT_EQ(span->segments.front().file, "seg_000015.ts");
    });
}

}  // namespace
}  // namespace tickreel::clips
