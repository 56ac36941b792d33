// Playlists and segments made by a real FFmpeg at test time, in both containers the recorder uses.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "buffer/ingest.h"
#include "buffer/segment_names.h"
#include "buffer/sync_file.h"
#include "buffer_fixture.h"

// POSIX leaves the declaration of environ to the program, and the spawn below passes it on so that
// FFmpeg runs with the test's own environment.
extern char** environ;

namespace tickreel::buffer {
namespace {

using test::BufferFolder;

// Runs FFmpeg to the end, calling `on_poll` every 50 ms meanwhile; kills it after a minute,
// which a few seconds of lavfi source never need.
bool run_ffmpeg(
    std::vector<std::string> args, const std::function<void()>& on_poll = [] {}) {
    // Without -nostdin FFmpeg would read the test runner's terminal for key presses.
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"});
    // The pointers lead into the strings of `args`, so that vector must stay untouched until the
    // spawn. The closing null pointer is how the new process finds the end of its arguments.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // A result other than 0 means no child was started, so there is nothing to wait for.
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // With WNOHANG the call returns 0 at once while FFmpeg still runs, which leaves room for
    // polling. When FFmpeg has ended, the same call collects its status.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // A killed child stays behind as a zombie until it is waited for, so this second wait
            // blocks until it is gone.
            waitpid(pid, &status, 0);
            return false;
        }
        // The callback runs on the test's own thread, so it can change an index or a counter
        // without a lock. Only FFmpeg's writing to the folder goes on at the same time.
        on_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // An end by signal counts as a failure, as does an exit code other than 0.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One way to package segments: `name` becomes the end of the test's name, `ext` the ending of the
// segment files, and `args` the muxer options added to the shared ones.
struct Container {
    const char* name;
    const char* ext;
    std::vector<std::string> args;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Container.
void PrintTo(const Container& c, std::ostream* os) { *os << c.name; }

class FfmpegIngest : public ::testing::TestWithParam<Container> {
protected:
    BufferFolder f;
    // A run's name must be digits or ingest refuses it. The segments' times come from FFmpeg's
    // clock at test time, so they have no tie to this number.
    const std::string run = "1714550400000";

    // An index on the buffer folder that has not read it yet, as while the run is being recorded.
    BufferIndex live_index() const {
        BufferIndex index{.clock = SystemClock::instance()};
        index.dir = f.dir;
        // The index keeps a pointer to the fixture's clock, so it must not outlive the test.
        index.clock = &f.clock;
        return index;
    }

    // Six seconds of 2-second segments; in real time with `live` (as the recorder captures), while
    // `on_poll` runs alongside.
    void record(
        bool live = false, const std::function<void()>& on_poll = [] {}) {
        fs::path out = f.run_dir(run);
        fs::create_directories(out);
        std::vector<std::string> args;
        // An input option, so it has to stand before -i. It slows reading to the source's frame
        // rate: the six seconds take about six seconds to record and polling can see the playlist
        // grow.
        if (live) args.push_back("-re");
        // HLS cuts only at key frames. At 10 frames a second, -g 20 puts one every 2 s, which
        // matches -hls_time, so 60 frames give three segments of 2 s. A list size of 0 keeps the
        // early ones listed, and temp_file gives a segment its final name only once it is written.
        args.insert(args.end(), {"-f",
                                 "lavfi",
                                 "-i",
                                 "testsrc=size=160x120:rate=10",
                                 "-t",
                                 "6",
                                 "-c:v",
                                 "libx264",
                                 "-preset",
                                 "ultrafast",
                                 "-g",
                                 "20",
                                 "-pix_fmt",
                                 "yuv420p",
                                 "-f",
                                 "hls",
                                 "-hls_time",
                                 "2",
                                 "-hls_list_size",
                                 "0",
                                 "-hls_flags",
                                 "program_date_time+independent_segments+temp_file"});
        // Output options apply to the output named after them, so the container's own must come
        // before the playlist path.
        args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
        args.insert(args.end(), {"-hls_segment_filename", (out / (std::string("seg_%06d.") + GetParam().ext)).string(),
                                 (out / "live.m3u8").string()});
        // ASSERT_TRUE needs a function returning void. On failure it leaves `record`, while the
        // calling test carries on, already marked as failed.
        ASSERT_TRUE(run_ffmpeg(args, on_poll));
    }

    // The text after the playlist's first date-time tag.
    std::string first_date_time() const {
        std::string text = testing::read_text(f.run_dir(run) / "live.m3u8");
        const std::string tag = "#EXT-X-PROGRAM-DATE-TIME:";
        auto at = text.find(tag);
        EXPECT_NE(at, std::string::npos);
        // With the tag at 50, its 25 characters and a line feed at 103, this takes 28 characters
        // from 75, the length of a time with milliseconds and a four-digit offset.
        return text.substr(at + tag.size(), text.find('\n', at) - at - tag.size());
    }

    // Lines keep their line feed, so they compare directly with what segment_line returns.
    std::vector<std::string> index_lines() const {
        std::vector<std::string> lines;
        std::string text = testing::read_text(f.run_dir(run) / "index.jsonl");
        std::size_t start = 0;
        for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
            lines.push_back(text.substr(start, nl - start + 1));
        }
        // Text after the last line feed would leave `start` short of the size, which shows a line
        // cut off halfway.
        EXPECT_EQ(start, text.size()) << "the file ends with a line feed";
        return lines;
    }
};

TEST_P(FfmpegIngest, EveryListedSegmentGetsOneLineInTheExactForm) {
    record();
    auto index = live_index();
    ASSERT_EQ(index.ingest_playlist(run, true), 3u);

    auto lines = index_lines();
    ASSERT_EQ(lines.size(), 3u);
    // The pattern demands a `seen` stamp, because the ingest is live, and a size that is not 0.
    const std::regex form(std::string(R"(\{"run":"1714550400000","file":"seg_00000[0-2]\.)") + GetParam().ext +
                          R"(","pdt":\d{13},"dur":2\.0,"seen":\d{13},"bytes":[1-9]\d*\}\n)");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], form)) << lines[i];
        // The line is built again from the segment in memory, so file and memory must agree to the
        // last character.
        EXPECT_EQ(lines[i], segment_line(index.segments[i]));
        EXPECT_EQ(index.segments[i].bytes, fs::file_size(segment_path(f.dir, index.segments[i])));
    }
    EXPECT_EQ(index.segments[1].pdt - index.segments[0].pdt, 2'000);
}

TEST_P(FfmpegIngest, ASecondIngestAddsNoneAndReopeningGivesTheSameSegments) {
    record();
    auto index = live_index();
    ASSERT_EQ(index.ingest_playlist(run, true), 3u);
    std::string before = testing::read_text(f.run_dir(run) / "index.jsonl");
    EXPECT_EQ(index.ingest_playlist(run, true), 0u);
    EXPECT_EQ(testing::read_text(f.run_dir(run) / "index.jsonl"), before);

    auto reopened = f.open();
    EXPECT_EQ(reopened.segments, index.segments);
    EXPECT_EQ(reopened.learnt_offsets, index.learnt_offsets);
    // Opening also takes in listed segments that have no line yet. An unchanged file shows that it
    // recognised these three.
    EXPECT_EQ(testing::read_text(f.run_dir(run) / "index.jsonl"), before);
}

TEST_P(FfmpegIngest, FirstPictureCorrectionIsStoredAndAppliedAfterReopening) {
    record();
    const std::int64_t pdt0 = *parse_program_date_time(first_date_time());
    auto live = live_index();
    live.set_current_run(run);
    live.note_first_picture(run, pdt0 + 700);  // the log reader is ahead of the first segment
    // A correction is the first picture's time less the first segment's, so it can't be worked out
    // before a segment is known.
    EXPECT_FALSE(live.corrections.contains(run));
    ASSERT_EQ(live.ingest_playlist(run, true), 3u);
    // The segment keeps FFmpeg's time. The 700 ms are stored beside it and added when times are
    // asked for.
    EXPECT_EQ(live.segments[0].pdt, pdt0);
    EXPECT_EQ(live.corrections.at(run), 700);
    EXPECT_EQ(read_sync_file(f.run_dir(run)), 700);

    auto reopened = f.open();
    EXPECT_EQ(reopened.corrections.at(run), 700);
    EXPECT_EQ(reopened.oldest_start_ms(), pdt0 + 700);
    // The widest possible range returns the whole buffer. These are copies with the correction
    // already in `pdt`, unlike the entries in `segments`.
    auto all =
        reopened.segments_between(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].pdt, reopened.segments[2].pdt + 700);
    EXPECT_EQ(all[2].url(), "/media/seg/" + run + "/seg_000002." + GetParam().ext);

    // A stored correction beyond the window is used clamped and kept as written.
    f.write(run, "sync.json", sync_json(5'000));
    auto clamped = f.open();
    // The 5,000 ms are cut to the window's limit of 2,000 ms.
    EXPECT_EQ(clamped.oldest_start_ms(), pdt0 + 2'000);
    EXPECT_EQ(read_sync_file(f.run_dir(run)), 5'000);
}

TEST_P(FfmpegIngest, IngestWhileFfmpegRecordsPicksUpEverySegmentOnce) {
    BufferIndex index{.clock = SystemClock::instance()};
    index.dir = f.dir;  // the system clock: seen times compare with FFmpeg's date-times
    index.set_current_run(run);
    std::size_t added = 0;
    // The first polls can come before FFmpeg has written a playlist, and then ingest adds 0.
    record(true, [&] { added += index.ingest_playlist(run, true); });
    // FFmpeg can list its last segment and exit after the final poll, so one more pass is needed
    // to reach three.
    added += index.ingest_playlist(run, true);
    index.set_current_run(std::nullopt);

    EXPECT_EQ(added, 3u);
    ASSERT_EQ(index.segments.size(), 3u);
    for (const Segment& s : index.segments) {
        ASSERT_TRUE(s.seen);
        EXPECT_TRUE(buffer::is_segment_name(s.file)) << s.file;  // never a temporary name
    }
    ASSERT_TRUE(index.learnt_offsets.contains(run));
    // Both clocks are real here, so the offset is only bounded, loosely enough for a slow machine.
    EXPECT_LT(std::abs(index.learnt_offsets.at(run)), 60'000);
    EXPECT_EQ(index_lines().size(), 3u);
    EXPECT_EQ(f.open().segments, index.segments);
}

// MPEG-TS is the HLS muxer's default and needs no more options, while fMP4 also needs a name for
// its init file. The names are used in test names, where GoogleTest takes only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Containers, FfmpegIngest,
    ::testing::Values(Container{"mpegts", "ts", {}},
                      Container{"fmp4", "m4s", {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tickreel::buffer
