// Tick finding over footage that FFmpeg makes at test time.
#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "counter_footage.h"
#include "support/test_log.h"
#include "support/test_support.h"
#include "ticks/edges.h"
#include "ticks/frame_pass.h"
#include "ticks/measure.h"

namespace tickreel::ticks {
namespace {

constexpr double kFrame = 1.0 / 30;
// The same number as `kFootageStartMs`, so the run's name agrees with the clock time of its first
// segment.
const std::string kRun = "1700000000000";

// Gives each test its own folder tree, cache state and stopped clock. `passes()` hands out a
// pointer to `clock_`, so the settings must not outlive the fixture. Tests that compare separate
// measurements make further `TickState` objects, because `ticks_` remembers what earlier `find`
// calls found.
class Footage : public ::testing::Test {
protected:
    // The folder has to exist before a test calls `tmp_is_empty`: `is_empty` throws for a missing
    // path.
    Footage() { std::filesystem::create_directories(tmp()); }
    std::filesystem::path tmp() const { return dir_.path() / "data" / "tmp"; }
    // FFmpeg's passes are timed on a clock that doesn't run: a loaded machine may take minutes over the footage.
    PassSettings passes(const std::string& ffmpeg = "ffmpeg") const { return {tmp(), ffmpeg, std::nullopt, &clock_}; }
    std::filesystem::path buffer() const { return dir_.path() / "buffer"; }
    Finder finder() { return {ticks_, passes(), buffer(), dir_.path() / "kept", nullptr}; }
    // A pass writes its list of segments here, so an empty folder shows that the list was removed
    // again.
    bool tmp_is_empty() const { return std::filesystem::is_empty(tmp()); }

    // The slot lasts for one call only, while `ticks_` carries over from one call to the next.
    FoundEdges find(const std::vector<TickSegment>& segments, double from, double to) {
        PermitSlot slot(ticks_);
        return find_tick_edges(finder(), segments, slot, from, to);
    }

    testing::TempDir dir_;
    ManualClock clock_;
    TickState ticks_{SystemClock::instance()};
    testing::TestLog& log_ = testing::TestLog::instance();
};

// Allows missing ticks but no extra ones. A gap of 1.2 s counts as two ticks and passes. A gap of
// 0.02 s rounds to zero ticks and would pass the first check, being within one picture of 0, so
// the second check is needed to catch an edge reported twice.
void expect_tick_spacing(const std::vector<double>& edges) {
    for (std::size_t i = 1; i < edges.size(); ++i) {
        const double gap = edges[i] - edges[i - 1];
        const double ticks = std::round(gap / 0.6);
        EXPECT_NEAR(gap, 0.6 * ticks, kFrame + 1e-6) << "between " << edges[i - 1] << " and " << edges[i];
        EXPECT_GE(ticks, 1.0);
    }
}

TEST_F(Footage, FindsTheCounterAndMeasuresItsEdgesInBothContainers) {
    for (bool fmp4 : {false, true}) {
        SCOPED_TRACE(fmp4 ? "fMP4" : "MPEG-TS");
        // A new state for each container, so that the second round can't use what the first one
        // cached.
        TickState fresh{SystemClock::instance()};
        const std::string run = fmp4 ? "1700000000001" : kRun;
        const auto segments = test::make_counter_footage(buffer() / run, run, {.fmp4 = fmp4});
        ASSERT_EQ(segments.size(), 10u);
        const auto mark = log_.mark();
        PermitSlot slot(fresh);
        const auto found = find_tick_edges({fresh, passes(), buffer(), {}, nullptr}, segments, slot, 2.0, 18.0);
        ASSERT_TRUE(found.edges.region) << log_.since(mark);
        const Region r = *found.edges.region;
        // The footage is yuv420p, with one colour sample for each 2×2 pixels, so a box with even
        // numbers falls on whole samples.
        EXPECT_TRUE(r.x % 2 == 0 && r.y % 2 == 0 && r.w % 2 == 0 && r.h % 2 == 0);
        // Inside the box of the counter drawn at (200, 40), around the digits that step.
        EXPECT_GE(r.x, 190u);
        EXPECT_LE(r.x + r.w, 250u);
        EXPECT_GE(r.y, 30u);
        EXPECT_LE(r.y + r.h, 66u);
        // The number runs from 100 to 133 in 20 s, so its first digit stays the same and the
        // region may leave it out. Columns 218 to 228, further right, must be covered.
        EXPECT_LE(r.x, 218u);
        EXPECT_GE(r.x + r.w, 228u);
        EXPECT_TRUE(found.searched);
        EXPECT_EQ(found.edges.spans, (std::vector<TickSpan>{{2.0, 18.0, true}}));
        // The ticks well inside the range run from 2.4 s to 17.4 s, which makes 26. The one at
        // 18.0 s lies on the range's end and isn't required.
        EXPECT_GE(found.edges.edges.size(), 26u);
        // The counter steps at pictures 18, 36 and so on, at whole multiples of 0.6 s from the
        // footage's start. Each edge may be off by one picture.
        for (double e : found.edges.edges) EXPECT_NEAR(e, 0.6 * std::round(e / 0.6), kFrame + 1e-6) << e;
        expect_tick_spacing(found.edges.edges);
        EXPECT_NE(log_.since(mark).find(fmt::format("Found the Report Button's tick counter in run {} ({}x{} at {},{})",
                                                    run, r.w, r.h, r.x, r.y)),
                  std::string::npos);
        // The region is also saved in the run's folder, where it can be read back without the
        // cache.
        EXPECT_EQ(read_tickbutton(buffer() / run / "tickbutton.json"), r);
        EXPECT_TRUE(tmp_is_empty());

        // Neither the temporary folder nor the FFmpeg named here exists, so the edges can only
        // come from what `fresh` kept from the first call.
        const auto again = find_tick_edges(
            {fresh, {"/nowhere", "/no/ffmpeg", std::nullopt, SystemClock::instance()}, buffer(), {}, nullptr}, segments,
            slot, 2.0, 18.0);
        EXPECT_EQ(again.edges.edges, found.edges.edges) << "the second call measures nothing";
        EXPECT_FALSE(again.searched);
    }
}

TEST_F(Footage, NoCounterLeavesATriedStretchAndAnUncalibratedSpan) {
    // The box changes every 0.5 s. No multiple of 0.5 s comes within 0.07 s of one or two ticks,
    // 0.6 or 1.2 s, so the blinking is a steady change that must not be taken for a counter.
    const auto segments = test::make_counter_footage(buffer() / kRun, kRun, {.counter = false, .blinker = true});
    ASSERT_FALSE(segments.empty());
    const auto mark = log_.mark();
    const auto found = find(segments, 2.0, 18.0);
    EXPECT_FALSE(found.edges.region);
    EXPECT_TRUE(found.edges.edges.empty());
    EXPECT_EQ(found.edges.spans, (std::vector<TickSpan>{{2.0, 18.0, false}}));
    EXPECT_NE(log_.since(mark).find("No tick counter in run " + kRun +
                                    " (the Report Button set to Game Ticks gives frame-exact tick steps)"),
              std::string::npos);
    // A search that ran to its end without a find is recorded, unlike one that failed.
    EXPECT_EQ(ticks_.cache.cached_run_cal(run_key(kRun))->tried.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(buffer() / kRun / "tickbutton.json"));
}

TEST_F(Footage, ACounterThatStopsChangingEndsTheSpanAndIsLookedForAgain) {
    // This run serves only to get a true region. The counter is drawn at the same place in both
    // runs, so the region fits the frozen one as well.
    const auto moving = test::make_counter_footage(buffer() / "1", "1", {});
    auto region = find(moving, 2.0, 18.0).edges.region;
    ASSERT_TRUE(region);
    // Picture 180 is at 6.0 s and is itself a step, to 110. After it the number stays the same up
    // to the end of the footage at 20 s.
    const auto frozen = test::make_counter_footage(buffer() / kRun, kRun, {.frozen_after_frame = 180});
    // With the region already in the run's folder, the finder measures there first and has to
    // notice by itself that the changes end.
    write_tickbutton(buffer() / kRun / "tickbutton.json", *region);
    const auto mark = log_.mark();
    const auto found = find(frozen, 0.0, 16.0);
    const std::string log = log_.since(mark);
    ASSERT_EQ(found.edges.spans.size(), 2u) << log;
    EXPECT_TRUE(found.edges.spans[0].calibrated);
    EXPECT_NEAR(found.edges.spans[0].to, 6.0, 2 * kFrame);
    // The second span starts exactly where the first one ends, so the range has neither a gap nor
    // an overlap.
    EXPECT_EQ(found.edges.spans[1], (TickSpan{found.edges.spans[0].to, 16.0, false}));
    EXPECT_NE(log.find("The tick counter stopped changing in run " + kRun + "; it's looked for again"),
              std::string::npos);
    // The new search covers footage in which nothing changes any more, so it ends without a
    // counter and the rest of the range stays uncalibrated.
    EXPECT_NE(log.find("No tick counter in run " + kRun), std::string::npos) << "the second attempt searched";
    ASSERT_FALSE(found.edges.edges.empty());
    EXPECT_LE(found.edges.edges.back(), 6.0 + kFrame);
}

// A minute of busy footage, as both read-ahead cases walk it: made once, and copied into this case's buffer.
std::vector<TickSegment> busy_minute(const std::filesystem::path& buffer) {
    // The last window ends at 60 s and asks for 0.2 s more, so 62 s leaves some footage beyond it.
    // The copy lets a test write into its run folder without changing the shared one.
    static const auto made = testing::made_once("ticks-busy-minute", [](const std::filesystem::path& dir) {
        return !test::make_counter_footage(dir / kRun, kRun, {.seconds = 62, .busy_picture = true}).empty();
    });
    // An empty result gives a snapshot without footage, and the callers' check for at least 61 s
    // then stops the test.
    if (made.empty()) return {};
    std::filesystem::create_directories(buffer);
    std::filesystem::copy(made / kRun, buffer / kRun, std::filesystem::copy_options::recursive);
    return test::counter_footage_segments(buffer / kRun, kRun);
}

// Seconds to read past a window's end: `walking` is for a window that goes on from footage already
// measured, `plain` for one that doesn't. Both are 0 by default, so each window is then measured
// by itself.
struct ReadAhead {
    double plain = 0;
    double walking = 0;
};

// The windows the route asks for one after the other, each with the segments it hands the finder.
std::vector<FoundEdges> walk(TickState& ticks, const buffer::Snapshot& snapshot, const PassSettings& settings,
                             ReadAhead ahead, std::initializer_list<double> starts) {
    std::vector<FoundEdges> out;
    for (double from : starts) {
        const double to = std::min(snapshot.length_secs(), from + 20.0);
        // The caller can't know which of the two read-aheads the finder will use, so it hands over
        // enough segments for the longer one. The 0.2 s on both sides gives the finder pictures
        // beyond the window's ends.
        const auto segments = segments_around(snapshot, from - 0.2, to + 0.2, std::max(ahead.plain, ahead.walking));
        PermitSlot slot(ticks);
        out.push_back(
            find_tick_edges({ticks, settings, {}, {}, nullptr, ahead.plain, ahead.walking}, segments, slot, from, to));
    }
    return out;
}

// The reference for the read-ahead tests: a state of its own and no read-ahead, so each window
// needs its own pass.
std::vector<FoundEdges> walk_by_window(const buffer::Snapshot& snapshot, const PassSettings& settings) {
    TickState by_window{SystemClock::instance()};
    return walk(by_window, snapshot, settings, {}, {0.0, 20.0, 40.0});
}

// The windows 0–20, 20–40 and 40–60 s found as when each is measured on its own.
void expect_edges_by_window(const std::vector<FoundEdges>& found, const std::vector<FoundEdges>& by_window) {
    ASSERT_EQ(found.size(), by_window.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(found[i].edges.spans, (std::vector<TickSpan>{{20.0 * i, 20.0 * (i + 1), true}}));
        // A window of 20 s holds at least 33 ticks, such as 0.6 to 19.8 s in the first, so one may
        // be missed.
        EXPECT_GE(found[i].edges.edges.size(), 32u);
        // Compared for exact equality: the times must not depend on which pass measured them or
        // where that pass began.
        EXPECT_EQ(found[i].edges.edges, by_window[i].edges.edges);
        EXPECT_EQ(found[i].edges.region, by_window[i].edges.region);
    }
}

TEST_F(Footage, ReadingAheadMeasuresTheNextWindowsInTheSamePassWithTheSameEdges) {
    const auto snapshot = test::snapshot_of(busy_minute(buffer()));
    ASSERT_GE(snapshot.length_secs(), 61.0);
    const auto expected = walk_by_window(snapshot, passes());
    TickState ahead{SystemClock::instance()};
    // The first window runs the only real pass. The next call names an FFmpeg that doesn't exist,
    // so windows 20–40 and 40–60 can be answered only from what this pass read ahead.
    auto found = walk(ahead, snapshot, passes(), {kReadAheadSecs}, {0.0});
    const auto later = walk(ahead, snapshot, passes("/no/ffmpeg"), {kReadAheadSecs}, {20.0, 40.0});
    found.insert(found.end(), later.begin(), later.end());
    expect_edges_by_window(found, expected);
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(Footage, AWindowGoingOnFromMeasuredFootageReadsFurtherAheadWithTheSameEdges) {
    const auto snapshot = test::snapshot_of(busy_minute(buffer()));
    ASSERT_GE(snapshot.length_secs(), 61.0);
    const auto expected = walk_by_window(snapshot, passes());
    TickState ticks{SystemClock::instance()};
    // The first window reads 10 s past its end, up to 30 s. The second goes on from there and
    // reads 30 s past 40 s, which takes in the rest of the footage.
    const ReadAhead ahead{10.0, 30.0};
    const auto first = walk(ticks, snapshot, passes(), ahead, {0.0});
    // Asked for before the second window, 40–60 s isn't measured yet and the pass for it can't
    // start, so no edges come back. This failed try uses the same state as the calls after it and
    // must not spoil their results.
    EXPECT_TRUE(walk(ticks, snapshot, passes("/no/ffmpeg"), ahead, {40.0})[0].edges.edges.empty())
        << "a window that starts the measuring reads only the plain read-ahead";
    const auto second = walk(ticks, snapshot, passes(), ahead, {20.0});
    // The same call that gave nothing before now succeeds without FFmpeg, because the second
    // window's longer read-ahead covered it.
    const auto third = walk(ticks, snapshot, passes("/no/ffmpeg"), ahead, {40.0});
    expect_edges_by_window({first[0], second[0], third[0]}, expected);
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(Footage, APassOverADeletedSegmentStartsNoFfmpegAndLeavesNoList) {
    auto segments = test::make_counter_footage(buffer() / kRun, kRun, {.seconds = 6});
    ASSERT_EQ(segments.size(), 3u);
    // The middle one of three is removed, so looking only at the first or the last file wouldn't
    // notice.
    std::filesystem::remove(segments[1].path);
    FramePass pass{.tmp_dir = tmp(),
                   .ffmpeg = "/no/such/ffmpeg",
                   .segments = segments,
                   .filter = "format=gray",
                   .clock = SystemClock::instance()};
    auto result = frame_pass(pass, [](auto, auto, auto) {});
    ASSERT_FALSE(result);
    // The FFmpeg named here doesn't exist either. Getting this message and not "Can't start
    // FFmpeg" shows that the files are checked before the program is started.
    EXPECT_EQ(result.error().message, "Part of the footage is gone");
    std::map<std::string, nlohmann::json> results;
    // Measuring passes on the same error, so its caller can tell lost footage from a failing
    // FFmpeg.
    auto measured = measure_tick_edges({tmp(), "/no/such/ffmpeg", std::nullopt, SystemClock::instance()}, ticks_.cache,
                                       nullptr, segments, {0, 0, 8, 8}, results);
    ASSERT_FALSE(measured);
    EXPECT_EQ(measured.error().message, "Part of the footage is gone");
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(Footage, APassFailsWithFfmpegsLastLineAndRemovesItsList) {
    const auto segments = test::make_counter_footage(buffer() / kRun, kRun, {.seconds = 2});
    // The footage is sound and only the filter's name is wrong, so FFmpeg does start and fails by
    // itself.
    FramePass pass{.tmp_dir = tmp(),
                   .ffmpeg = "ffmpeg",
                   .segments = segments,
                   .filter = "no_such_filter",
                   .clock = SystemClock::instance()};
    auto result = frame_pass(pass, [](auto, auto, auto) {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Conversion failed!") << "FFmpeg's last line";
    // Checked before the last case below, which puts a file of its own into this folder.
    EXPECT_TRUE(tmp_is_empty());
    FramePass missing = pass;
    missing.ffmpeg = "/no/such/ffmpeg";
    EXPECT_EQ(frame_pass(missing, [](auto, auto, auto) {}).error().message,
              "Can't start FFmpeg: No such file or directory (os error 2)");
    FramePass listless = pass;
    // A plain file stands where the folder should be, so the list can't be written and the pass
    // ends with the system's error.
    listless.tmp_dir = tmp() / "taken";
    testing::write_text(listless.tmp_dir, "not a folder");
    EXPECT_EQ(frame_pass(listless, [](auto, auto, auto) {}).error().message, "Not a directory (os error 20)");
}

TEST(FramePassArgs, FragmentsAskForTheConcatProtocol) {
    // An .m4s fragment doesn't carry its own decoder setup, which is in the init file. The concat
    // protocol can join the two, but FFmpeg opens it from a list only when the whitelist names it.
    std::vector<TickSegment> segments{{"1", "seg:1/seg_0.m4s", "/r/seg_0.m4s"}};
    FramePass pass{"/t", "ffmpeg", segments,     "crop=2:2:0:0,format=gray", true,
                   2,    2,        std::nullopt, SystemClock::instance()};
    // Set by hand so that the expected arguments are the same on any machine.
    pass.threads = 4;
    const auto args = frame_pass_args(pass, "/t/ticks-1.txt");
    // Several arguments depend on each other. `showinfo` reports each picture at log level info,
    // so a quieter level would lose those lines. `passthrough` neither repeats nor drops pictures,
    // which keeps the raw pictures on standard output in step with the reports. `-safe 0` lets the
    // list name absolute paths.
    const std::vector<std::string> expected{"-hide_banner",
                                            "-nostats",
                                            "-v",
                                            "info",
                                            "-threads",
                                            "4",
                                            "-protocol_whitelist",
                                            "file,concat",
                                            "-f",
                                            "concat",
                                            "-safe",
                                            "0",
                                            "-i",
                                            "/t/ticks-1.txt",
                                            "-an",
                                            "-sn",
                                            "-dn",
                                            "-vf",
                                            "crop=2:2:0:0,format=gray,showinfo=checksum=0",
                                            "-fps_mode",
                                            "passthrough",
                                            "-f",
                                            "rawvideo",
                                            "-"};
    EXPECT_EQ(args, expected);
}

TEST(FramePassLimit, SixtySecondsOrThreePerSecondOfFootage) {
    using std::chrono::milliseconds;
    // The limit is three times the footage's length, but at least 60 s and at most an hour. Ten
    // segments of 2 s reach exactly 60 s, and 31 of them give 62 × 3 = 186 s. A length that is
    // negative or not a number falls back to the minimum, so a bad playlist value can't produce a
    // useless limit.
    const std::vector<std::pair<std::vector<double>, milliseconds>> cases{
        {{}, milliseconds(60'000)},
        {{2.0, 2.0, 2.0}, milliseconds(60'000)},
        {std::vector<double>(10, 2.0), milliseconds(60'000)},
        {std::vector<double>(31, 2.0), milliseconds(186'000)},
        {{1e9}, milliseconds(3'600'000)},
        {{std::nan("")}, milliseconds(60'000)},
        {{-50.0}, milliseconds(60'000)},
    };
    for (const auto& [durations, limit] : cases) {
        std::vector<TickSegment> segments;
        for (double dur : durations) segments.push_back({.dur = dur});
        EXPECT_EQ(pass_limit(segments), limit) << durations.size() << " segments";
    }
}

TEST(FramePassArgs, DecodeThreadsFollowTheUsableCoresUpToFour) {
    // `std::thread::hardware_concurrency` may return 0 when the count is unknown. That has to
    // become 1, because `-threads 0` tells FFmpeg to choose the number by itself.
    const std::vector<std::pair<unsigned, unsigned>> cases{{0, 1}, {1, 1}, {2, 2}, {4, 4}, {8, 4}, {64, 4}};
    for (const auto& [cores, threads] : cases) EXPECT_EQ(decode_threads(cores), threads) << cores << " cores";
}

}  // namespace
}  // namespace tickreel::ticks
