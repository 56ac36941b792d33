// The export thread's parts over real files: what FFmpeg shows of the footage and the size it comes out
// at, the runner with stand-in FFmpegs, the software-encoder switch with the fake FFmpeg, and moving the
// file into place without replacing one.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "capture/encoders.h"
#include "export/body.h"
#include "export/runner.h"
#include "export/worker.h"
#include "platform/diskspace.h"
#include "platform/spawn.h"
#include "state/core/log.h"
#include "support/media.h"
#include "support/test_log.h"
#include "support/test_support.h"

namespace tickreel::export_ {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The stream is a temporary, so the script is written and closed before it is made executable. An
// open file couldn't be run on Linux.
fs::path script(const testing::TempDir& dir, const std::string& name, const std::string& body) {
    const fs::path path = dir / name;
    std::ofstream(path) << "#!/bin/bash\n" << body;
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// Reading through the buffer iterator keeps white space as it is. A file that can't be opened
// reads as an empty string.
std::string read(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct RunnerBench {
    testing::TempDir dir;
    Exports exports{SystemClock::instance()};
    // The plan's folder is built from dir, so dir has to be declared before it. Ten seconds is the
    // length that the scripts' reported times are measured against.
    ExportPlan plan = [&] {
        ExportPlan s;
        s.id = 1;
        s.duration = 10;
        s.working_folder = dir / "clips" / "tickreel-exporting";
        return s;
    }();
    std::atomic<bool> cancel{false};

    RunnerBench() {
        // The scripts run in this folder, which is why a bare "touch started" leaves its file in
        // tmp. A job is started as well, with a callback that does no work, so the runner has one
        // to report its percentage to.
        fs::create_directories(dir / "tmp");
        (void)exports.start({"", 0, ExportFormat::mp4, "Exporting"}, {},
                            [](std::uint64_t, const CancelFlag&) { return Status{}; });
    }
    // Each call writes the script afresh under the same name, so one bench can run several bodies
    // in turn. The argument list is empty because the scripts take no notice of it.
    FfmpegOutcome run(const std::string& body, bool check = true) {
        const RunnerParts parts{script(dir, "ffmpeg", body), dir / "tmp", &exports, nullptr, exports.clock()};
        return run_ffmpeg(parts, plan, {}, 0, 1, cancel, check, plan.duration);
    }
};

TEST(ExportSound, AStreamsLabelComesFromItsOwnNameWhereverTheTitlesPutTheMix) {
    using Titles = std::optional<std::vector<std::string>>;
    // Stream 0 is the mix and the others follow the titles with "mix" left out, so stream 1 is
    // "Game" although "mix" sits at index 1. When the titles don't account for every stream, as
    // with one title for three, the label falls back to the general wording. No sound, or a single
    // stream without titles, gets none.
    const struct {
        std::size_t streams;
        Titles titles;
        TrackChoice choice;
        std::optional<std::string> label;
    } cases[] = {
        {3, Titles({"game", "mix", "discord"}), TrackChoice::one(1), "Game"},
        {3, Titles({"game", "mix", "discord"}), TrackChoice::all(), "Game + Discord"},
        {3, Titles({"game"}), TrackChoice::one(1), "Sound (may include voices)"},
        {1, std::nullopt, TrackChoice::one(0), std::nullopt},
        {3, Titles({"game", "discord"}), TrackChoice::none(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sound_handler_name(c.choice, c.streams, c.titles), c.label) << c.streams << " " << c.label.value_or("none");
}

// What FFmpeg shows of real footage: the size, the frame rate and every sound stream, as fMP4 and MPEG-TS.
TEST(ExportProbe, ReadsTheSizeRateAndSoundStreamsOfRealFootage) {
    for (const bool fmp4 : {false, true}) {
        testing::TempDir dir;
        testing::TestPicture picture;
        picture.size = "322x182";
        picture.rate = 25;
        ASSERT_TRUE(testing::make_hls_run(dir / "buffer", "1700000000000", fmp4, 2, 3, "libx264", picture));
        const auto segment = dir / "buffer" / "1700000000000" / (fmp4 ? "seg_000000.m4s" : "seg_000000.ts");
        const auto probe = probe_streams("ffmpeg", segment);
        ASSERT_TRUE(probe) << segment;
        EXPECT_EQ(probe->width, 322u);
        EXPECT_EQ(probe->height, 182u);
        EXPECT_DOUBLE_EQ(probe->frame_rate, 25.0);
        EXPECT_EQ(probe->sound_streams, 3u);
    }
    // A file that isn't there gives an empty result, the same answer as output without a usable
    // picture.
    EXPECT_FALSE(probe_streams("ffmpeg", "/nonexistent/seg_000000.ts"));
}

// FFmpeg's words read as they come: the first size word in the picture's description (a "+" allowed), the
// first rate that reads, and no probe without a picture or with an empty one.
TEST(ExportProbe, ReadsFfmpegsStreamLines) {
    // In the second row "abc" is passed over and 29.97 is taken. In the third no rate reads, and
    // the probe still counts, with a rate of 0.
    const struct {
        const char* output;
        std::optional<StreamProbe> probe;
    } cases[] = {
        {"  Stream #0:0: Video: h264 (High), yuv420p(progressive), 1280x720 [SAR 1:1 DAR 16:9], 30 fps, 30 tbr\n"
         "  Stream #0:1: Audio: aac (LC), 48000 Hz, stereo, fltp\n",
         StreamProbe{30.0, 1, 1280, 720}},
        {"Stream #0:0: Video: h264, yuv420p, +640x+360, abc fps, 29.97 fps\n", StreamProbe{29.97, 0, 640, 360}},
        {"Stream #0:0: Video: h264, yuv420p, 640x360, abc fps\n", StreamProbe{0.0, 0, 640, 360}},
        {"Stream #0:1: Audio: aac, 48000 Hz\n", std::nullopt},
        {"Stream #0:0: Video: h264, yuv420p, 0x360, 30 fps\n", std::nullopt},
        {"Stream #0:0: Video: h264, yuv420p, 30 fps\n", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto probe = read_stream_probe(c.output);
        ASSERT_EQ(probe.has_value(), c.probe.has_value()) << c.output;
        // When both sides are empty the case is settled, and going on would dereference an empty
        // optional.
        if (!probe) continue;
        // The fields are compared as tuples in the order the rows above fill them: rate, sound
        // streams, width, height.
        EXPECT_EQ(std::tuple(probe->frame_rate, probe->sound_streams, probe->width, probe->height),
                  std::tuple(c.probe->frame_rate, c.probe->sound_streams, c.probe->width, c.probe->height))
            << c.output;
    }
}

// WebM is at most 1920 wide and a GIF 640, the height following rounded to the nearest and then to an even
// number; MP4 keeps the footage's size, made even.
TEST(ExportSize, WideFootageIsScaledToTheFormatsWidthAndEveryPictureIsEven) {
    // For a GIF from 1280x723 the height is 723 * 640 / 1280 = 361.5, which rounds to 362. From
    // 4000x3 it is 0.48, which would round to nothing, so the least height is 2. Odd sizes go
    // down, 1441 to 1440. yuv420p halves its colour planes both ways, which is why both sides must
    // be even.
    const struct {
        ExportFormat format;
        std::uint32_t width, height, out_width, out_height;
    } cases[] = {
        {ExportFormat::mp4, 2561, 1441, 2560, 1440}, {ExportFormat::webm, 2561, 1441, 1920, 1080},
        {ExportFormat::webm, 1281, 721, 1280, 720},  {ExportFormat::gif, 1280, 720, 640, 360},
        {ExportFormat::gif, 1283, 721, 640, 360},    {ExportFormat::gif, 1280, 723, 640, 362},
        {ExportFormat::gif, 4000, 3, 640, 2},
    };
    for (const auto& c : cases) {
        const auto size = output_size(c.format, c.width, c.height);
        EXPECT_EQ(std::pair(size.width, size.height), std::pair(c.out_width, c.out_height))
            << c.width << "x" << c.height << " as format " << static_cast<int>(c.format);
    }
}

TEST(ExportRunner, HowAPassEnds) {
    // An exit code of 0 isn't enough. The pass must also report nearly all of its 10 s, 9.6 being
    // accepted and 9.4 not, and FFmpeg must not have said that it couldn't open a segment.
    struct Case {
        std::string body;
        // A failure counts as before progress until a time above zero has been read, so "N/A" and
        // -5 don't change it, while 2 s does. The text is FFmpeg's own error cut to 300
        // characters, or the exit code when it printed none.
        FfmpegOutcome::Kind kind;
        std::string text;
    } cases[] = {
        {"echo out_time_us=10000000\nexit 0\n", FfmpegOutcome::Kind::done, ""},
        {"echo out_time_ms=9600000\nexit 0\n", FfmpegOutcome::Kind::done, ""},
        {"echo out_time_us=9400000\nexit 0\n", FfmpegOutcome::Kind::failed,
         "Part of the footage was deleted while it was being exported"},
        {"echo out_time_us=10000000\necho 'seg.ts: Impossible to open' >&2\nexit 0\n", FfmpegOutcome::Kind::failed,
         "Part of the footage was deleted while it was being exported"},
        {"echo 'Unknown encoder' >&2\nexit 1\n", FfmpegOutcome::Kind::failed_before_progress, "Unknown encoder"},
        {"echo out_time_us=N/A\necho out_time_us=-5\nexit 3\n", FfmpegOutcome::Kind::failed_before_progress,
         "FFmpeg stopped (exit code: 3)"},
        {"echo out_time_us=2000000\necho 'Conversion failed!' >&2\nexit 1\n", FfmpegOutcome::Kind::failed,
         "Conversion failed!"},
        {"echo \"$(printf 'x%.0s' {1..400})\" >&2\nexit 1\n", FfmpegOutcome::Kind::failed_before_progress,
         std::string(300, 'x')},
    };
    for (const auto& c : cases) {
        // A new bench for each case keeps the progress of one script from counting for the next.
        RunnerBench bench;
        const auto outcome = bench.run(c.body);
        EXPECT_EQ(outcome.kind, c.kind) << c.body;
        EXPECT_EQ(outcome.text, c.text) << c.body;
    }
}

TEST(ExportRunner, ProgressRisesPastALineThatIsNotUtf8) {
    RunnerBench bench;
    // 2 MiB of output after a bad line: a reader that stopped there would leave FFmpeg blocked.
    const auto outcome = bench.run(
        "printf 'out_time_us=2000000\\n\\xff\\xfe\\nout_time_us=5000000\\n'\n"
        "head -c 2097152 /dev/zero | tr '\\0' 'a'\necho\necho out_time_us=10000000\nexit 0\n");
    EXPECT_EQ(outcome.kind, FfmpegOutcome::Kind::done) << outcome.text;
    // The pass reported all 10 s, yet the percentage is held at 99.9, because the job itself
    // hasn't been marked as finished.
    EXPECT_EQ(bench.exports.status_value()["percent"], 99.9);
}

TEST(ExportRunner, AnAlmostFullDriveStopsThePass) {
    RunnerBench bench;
    // While this object lives, every folder appears to be on a drive with 200 MiB free.
    const platform::ScopedDiskSpaceSource full([](const fs::path&) {
        return platform::DiskSpace{200ull << 20, 1ull << 40};
    });
    // The script would sleep for 30 s, so the runner has to watch the drive while the pass is
    // silent and end the process itself.
    const auto outcome = bench.run("sleep 30\n");
    EXPECT_EQ(outcome.kind, FfmpegOutcome::Kind::failed);
    // The message names the clips folder, the parent of the plan's working folder.
    EXPECT_EQ(outcome.text,
              "The drive with " + (bench.dir / "clips").string() + " is almost full, so the export was stopped");
    // The stopped FFmpeg must also leave the list of registered children.
    EXPECT_EQ(platform::registered_children(), 0u);
}

// With SIGCHLD ignored the kernel reaps the child itself, so the runner's wait can't say how FFmpeg ended.
TEST(ExportRunner, APassWhoseEndTheSystemCantTellFailsWithItsError) {
    RunnerBench bench;
    // Signal handling belongs to the whole process, so the destructor puts the earlier setting
    // back even if the test ends early. Left ignored, it would spoil the waits of later tests.
    struct IgnoredChildSignal {
        struct sigaction before {};
        IgnoredChildSignal() {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigaction(SIGCHLD, &ignore, &before);
        }
        ~IgnoredChildSignal() { sigaction(SIGCHLD, &before, nullptr); }
    } ignored;
    // The script reports its full length and exits with 0, but the wait finds no child to ask. An
    // end that can't be known is treated as a failure, with the system's own error as its text.
    const auto outcome = bench.run("echo out_time_us=10000000\nexit 0\n");
    EXPECT_EQ(outcome.kind, FfmpegOutcome::Kind::failed);
    EXPECT_EQ(outcome.text, "No child processes (os error 10)");
    EXPECT_EQ(platform::registered_children(), 0u);
}

TEST(ExportRunner, ACancelledPassEndsFFmpeg) {
    RunnerBench bench;
    // The flag is set before the run, so the script must not start at all. The second half relies
    // on that too, since a "started" file left over from here would make the canceller act too
    // early.
    bench.cancel = true;
    EXPECT_EQ(bench.run("touch started\nexit 0\n").kind, FfmpegOutcome::Kind::cancelled);
    EXPECT_FALSE(fs::exists(bench.dir / "tmp" / "started")) << "no FFmpeg starts once cancelled";
    bench.cancel = false;
    // The canceller waits for the script's file, so the flag is raised only while the process is
    // truly running. The jthread is joined before the bench it uses goes away.
    std::jthread canceller([&] {
        while (!fs::exists(bench.dir / "tmp" / "started")) std::this_thread::sleep_for(10ms);
        bench.cancel = true;
    });
    EXPECT_EQ(bench.run("touch started\nsleep 30\n").kind, FfmpegOutcome::Kind::cancelled);
    EXPECT_EQ(platform::registered_children(), 0u);
}

TEST(ExportWorker, TheFileNeverReplacesAnother) {
    testing::TempDir dir;
    fs::create_directories(dir / "clips");
    for (int n = 0; n < 3; ++n) {
        // Each round writes its own number into its file and asks for the same name, so the
        // contents show which export ended up where. The first gets the plain name and the next
        // ones "(2)" and "(3)".
        const fs::path out = dir / ("export-" + std::to_string(n) + ".mp4");
        std::ofstream(out) << n;
        auto moved = move_into_clips(out, dir / "clips", "Tickreel 2026-01-02 03-04-05 Vorkath", "mp4");
        ASSERT_TRUE(moved) << error_text(moved.error());
        // The returned path is the one finally used, with any number added.
        EXPECT_EQ(read(*moved), std::to_string(n));
    }
    EXPECT_TRUE(fs::exists(dir / "clips" / "Tickreel 2026-01-02 03-04-05 Vorkath.mp4"));
    EXPECT_TRUE(fs::exists(dir / "clips" / "Tickreel 2026-01-02 03-04-05 Vorkath (2).mp4"));
    EXPECT_EQ(read(dir / "clips" / "Tickreel 2026-01-02 03-04-05 Vorkath (3).mp4"), "2");
}

TEST(ExportWorker, ACopyOntoItsOwnSourceFails) {
    testing::TempDir dir;
    const fs::path staging = dir / "clips" / "tickreel-exporting";
    fs::create_directories(staging);
    const fs::path out = staging / "export-1.mp4";
    std::ofstream(out) << "video";
    // A name the file system refuses sends the file to the copy, which would land on itself.
    const std::string name(300, 'n');
    auto moved = move_into_clips(out, dir / "clips", name, "mp4");
    ASSERT_FALSE(moved);
    EXPECT_TRUE(moved.error().message.starts_with("Can't save " + (dir / "clips" / (name + ".mp4")).string() +
                                                  ": File name too long"))
        << moved.error().message;
    // The failed move must leave the export whole. A copy that opened its own source for writing
    // would have emptied it.
    EXPECT_EQ(read(out), "video");
}

TEST(ExportWorker, FileNames) {
    // The name comes without an extension, which move_into_clips takes separately. An empty time
    // or label drops out together with its space, and only the smaller copy adds a word of its
    // own.
    EXPECT_EQ(export_file_name("2026-01-02 03-04-05", "Vorkath", ExportFormat::mp4),
              "Tickreel 2026-01-02 03-04-05 Vorkath");
    EXPECT_EQ(export_file_name("2026-01-02 03-04-05", "", ExportFormat::mp4), "Tickreel 2026-01-02 03-04-05");
    EXPECT_EQ(export_file_name("", "", ExportFormat::gif), "Tickreel");
    EXPECT_EQ(export_file_name("", "", ExportFormat::small), "Tickreel (small)");
}

// The fake FFmpeg lists h264_nvenc and fails it the way a machine without the driver does.
struct NvencBench {
    // The folder is declared first because the state below takes its paths from it, and so it is
    // also removed last.
    testing::TempDir dir;
    std::shared_ptr<state::AppState> app =
        std::make_shared<state::AppState>(dir / "data", state::Config::defaults(), dir / "rec", dir / "clips");
    // One Exports serves all the exports of a bench, which lets the count of NVENC failures carry
    // over from one to the next.
    std::shared_ptr<Exports> exports = std::make_shared<Exports>(SystemClock::instance());
    const fs::path ffmpeg = fs::path(TICKREEL_SOURCE_DIR) / "tools" / "fake-ffmpeg" / "ffmpeg";
    // The test log is shared by the whole process. The mark is set once the footage has been made,
    // so log() returns only what came after it.
    std::size_t log_mark = 0;
    std::string log() const { return testing::TestLog::instance().since(log_mark); }

    NvencBench() {
        EXPECT_TRUE(testing::make_hls_run(dir / "rec" / "buffer", "1700000000000", false, 3));
        log_mark = testing::TestLog::instance().mark();
    }
    JobEnd export_once() {
        ExportParts parts;
        parts.state = app;
        parts.exports = exports;
        ExportPlan plan;
        // The three segments match those made in the constructor, each 1 s long. Their wall-clock
        // times rise by 1000 ms from the number that names the run.
        for (int i = 0; i < 3; ++i) {
            const fs::path seg = dir / "rec" / "buffer" / "1700000000000" / fmt::format("seg_{:06}.ts", i);
            plan.segments.push_back({seg, static_cast<double>(i), 1'700'000'000'000 + i * 1000, 1.0});
        }
        plan.working_folder = dir / "clips" / "tickreel-exporting";
        plan.duration = 2;
        plan.format = ExportFormat::mp4;
        CancelFlag cancel;
        // The callback only keeps the job's number and its cancel flag. The plan needs that number
        // before the worker runs, so the start has to come first.
        auto id = exports->start({}, {}, [&](std::uint64_t id, const CancelFlag& flag) {
            plan.id = id;
            cancel = flag;
            return Status{};
        });
        EXPECT_TRUE(id);
        // The worker is called directly on the test's thread, so the job's status can be read as
        // soon as it returns.
        run_export_worker(parts, ffmpeg, plan, *cancel);
        JobEnd end;
        const auto job = exports->status_value();
        // Any state other than "done" is reported as failed, which is enough for tests that expect
        // success. The path and the error are copied only if the job has them.
        end.state = job["state"] == "done" ? JobState::done : JobState::failed;
        if (job.contains("path")) end.path = job["path"].get<std::string>();
        if (job.contains("error")) end.error = job["error"].get<std::string>();
        return end;
    }
    int nvenc_lines() {
        const std::string text = log();
        int n = 0;
        // The search goes on one character past each hit, so every logged line is counted once.
        for (auto at = text.find("NVENC can't export here"); at != std::string::npos;
             at = text.find("NVENC can't export here", at + 1))
            ++n;
        return n;
    }
};

TEST(ExportWorker, TwoNvencFailuresSendExportsStraightToLibx264) {
    NvencBench bench;
    // In the first two rounds NVENC fails and libx264 finishes the export, adding one line each
    // time. The third round adds none, so the count stays at min(3, 2) = 2, and every round still
    // ends with a file.
    for (int round = 1; round <= 3; ++round) {
        const auto end = bench.export_once();
        ASSERT_EQ(end.state, JobState::done) << end.error.value_or("");
        EXPECT_TRUE(fs::exists(*end.path));
        EXPECT_EQ(bench.nvenc_lines(), std::min(round, 2));
    }
    // The line quotes FFmpeg's own words, so the log tells why the encoder was given up.
    EXPECT_NE(bench.log().find(
                  "NVENC can't export here ([h264_nvenc @ 0x557956d19a40] Cannot load libcuda.so.1); using libx264"),
              std::string::npos);
    EXPECT_EQ(bench.exports->nvenc_failures.load(), 2u);
}

TEST(ExportWorker, AfterTheRecordersTestFoundNvencFailingExportsStartWithLibx264) {
    NvencBench bench;
    // The failed test result alone must be enough to pass NVENC over, before any export has tried
    // it.
    encoders::put_test_result("h264_nvenc", {.passed = false, .message = "Cannot load libcuda.so.1"});
    const auto end = bench.export_once();
    // The results are held outside the bench, so they are cleared before the first ASSERT. A
    // failing ASSERT returns at once and would leave them in place for other tests.
    encoders::clear_test_results();
    ASSERT_EQ(end.state, JobState::done) << end.error.value_or("");
    EXPECT_TRUE(fs::exists(*end.path));
    // No line and a count of 0 show that NVENC wasn't tried at all, rather than tried and
    // replaced.
    EXPECT_EQ(bench.nvenc_lines(), 0);
    EXPECT_EQ(bench.exports->nvenc_failures.load(), 0u);
}

}  // namespace
}  // namespace tickreel::export_
