// The replay data job over footage FFmpeg made: a clip cut by stream copy placed on its real first picture,
// an export placed by arithmetic, and the refusals that leave no data files behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <span>

#include <fmt/format.h>

#include "buffer/buffer.h"
#include "capture/encoders.h"
#include "json/writer.h"
#include "replaydata/clip_data.h"
#include "replaydata/clip_job.h"
#include "replaydata/gzip.h"
#include "replaydata/writer_bench.h"
#include "support/media.h"
#include "support/test_log.h"
#include "support/test_support.h"

namespace tickreel::replaydata {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Names the folder of the recording run. The side file keeps it as text, so the comparisons are
// with a string and not a number.
constexpr const char* kRun = "1700000000000";

// The bench plus a shortcut to a clip's two data files. A test makes its own, so files and
// replaced parts don't carry over to the next.
struct Footage : test::WriterBench {
    ClipDataPaths paths(const ClipToWrite& clip) const { return clip_data_path(dir / "data", clip.clip); }
};

json side_of(const ClipDataPaths& paths) { return json::parse(testing::read_text(paths.side)); }

TEST(ClipReplayData, TimeZeroIsWhereTheFootageShowsTheClipsFirstPicture) {
    // Stream copy can begin only on a keyframe, and these come once a second, so a clip's first
    // picture needn't be at the offset asked for. The test reads the number shown in that picture,
    // looks up when the footage showed it, and compares this with the time the side file gives. It
    // does so for both segment formats.
    constexpr int kFps = 30;
    for (bool fmp4 : {false, true}) {
        test::WriterBench bench;
        // Footage as the recorder encodes it (2 s segments, a keyframe every second, a tone), each picture
        // showing its own number.
        testing::TestPicture picture = testing::numbered_picture(kFps);
        picture.encoder = encoders::encoder_args("libx264", kFps);
        const auto keys = encoders::keyframe_args();
        picture.encoder.insert(picture.encoder.end(), keys.begin(), keys.end());
        ASSERT_TRUE(testing::make_hls_run(bench.dir / "buffer", kRun, fmp4, 8, 1, "libx264", picture, 2));
        // The widest possible range takes in the whole run: 8 s of footage in 2 s segments, hence
        // the 4 below.
        const auto segments = buffer::BufferIndex::open(bench.dir / "buffer", SystemClock::instance())
                                  .segments_between(INT64_MIN, INT64_MAX);
        ASSERT_EQ(segments.size(), 4u);
        std::map<int, double> shown_ms;  // where the footage shows each picture, on its clock
        for (const auto& s : segments)
            for (const auto& p : testing::segment_pictures(s.path(), bench.dir.path()))
                shown_ms[p.number] = static_cast<double>(s.pdt) + p.secs * 1000;
        // The offsets lie between keyframes, the last just 0.03 s before one, where rounding to
        // the wrong keyframe would shift the result by a whole second.
        for (double offset : {0.5, 1.3, 1.97}) {
            // The clip is cut from the second segment on. A place counted from the start of the
            // run would be off by a segment's 2 s and fail.
            auto clip = bench.cut(std::span(segments).subspan(1), offset, 2.0);
            ASSERT_TRUE(clip) << offset;
            write_clip_replay_data(bench.parts, *clip);
            const auto paths = clip_data_path(bench.dir / "data", clip->clip);
            ASSERT_TRUE(fs::exists(paths.side)) << fmp4 << " " << offset;
            const auto side = side_of(paths);
            EXPECT_EQ(side["v"], 1);
            EXPECT_EQ(side["clip"], clip->clip.string());
            EXPECT_EQ(side["bytes"], fs::file_size(clip->clip));
            EXPECT_EQ(side["run"], kRun);
            const auto numbers = testing::picture_numbers(clip->clip);
            ASSERT_FALSE(numbers.empty());
            // `picture` is how far after the origin the first picture is shown, so their sum is
            // its time on the footage's clock. The tolerance is one picture, 1000 / 30 = 33.3 ms,
            // far below the second between keyframes.
            EXPECT_NEAR(side["origin"].get<double>() + side["picture"].get<double>(), shown_ms.at(numbers.front()),
                        1000.0 / kFps)
                << (fmp4 ? "fMP4" : "MPEG-TS") << ", asked to begin " << offset << " s into its first segment";
            const std::string gz = testing::read_text(paths.document);
            EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10));
        }
    }
}

TEST(ClipReplayData, AnExportIsPlacedByArithmeticWithoutFFmpeg) {
    Footage f;
    // With no FFmpeg at hand, a side file can come about only by arithmetic on the segment's time
    // and the range.
    f.parts.ffmpeg = nullptr;
    // The content needn't be video, as nothing decodes it; its 5 bytes turn up as `bytes`.
    testing::write_text(f.dir / "export.mp4", "12345");
    ClipToWrite clip;
    clip.clip = f.dir / "export.mp4";
    clip.segments = {{f.dir / "buffer" / kRun / "seg_1.ts", 1'000'000, 4.0}};
    // The leading true marks the offset as exact. 1,000,000 ms plus 12.3456 s is 1,012,345.6,
    // which rounds to 1,012,346; cutting off the fraction would give 1,012,345.
    clip.range = {true, 12.3456, 2.0};
    write_clip_replay_data(f.parts, clip);
    const auto side = side_of(f.paths(clip));
    EXPECT_EQ(side["origin"], 1'012'346);
    EXPECT_EQ(side["picture"], 0);
    // Compares the whole text, so the order of the members, the numbers written without decimals
    // and the run in quotes are fixed too.
    EXPECT_EQ(tickreel::json::dump(side), fmt::format(R"({{"bytes":5,"clip":"{}","origin":1012346,"picture":0,)"
                                                      R"("run":"{}","v":1}})",
                                                      clip.clip.string(), kRun));
}

// Text that gzip can't shrink much, so a document's packed size follows its length.
std::string random_text(std::mt19937& random, std::size_t length) {
    // With 64 letters a character carries 6 bits, so 100 of them can't pack below about 75 bytes.
    // None of them needs escaping in JSON, which would change the length.
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text(length, ' ');
    for (auto& c : text) c = kAlphabet[random() % kAlphabet.size()];
    return text;
}

TEST(ClipReplayData, ADocumentThatFitsOnlyWithoutItsDrawingsIsStoredWithoutThem) {
    testing::process_log();
    constexpr std::int64_t kStart = 1'700'000'000'000;
    // As many as the reader accepts, so it is the packed size that pushes the drawings out and not
    // their number.
    constexpr std::size_t kDrawings = 300;
    Footage f;
    // The fixed seed gives the same titles on each run, which keeps the packed size steady; the
    // test depends on landing under the cap without drawings and over it with them.
    std::mt19937 random(71);
    // Events that pack to about 400 KB of the 448 KiB the packed document may take.
    for (int i = 0; i < 4800; ++i)
        f.journal->append_event({{"type", "highlight"}, {"ts", kStart + 10 * i}, {"title", random_text(random, 100)}},
                                state::now_ms());
    // Drawings that pack to over 100 KB more, each with as many points as a drawing holds.
    json list = json::array();
    // Four random digits carry about 13 bits. 300 drawings of 128 points have 76,800 coordinates,
    // so they come to well over 100 KB however they are packed. Divided by 1e4, the values stay
    // between 0 and 1.
    std::uniform_int_distribution<int> coordinate(1, 9999);
    for (std::size_t i = 0; i < kDrawings; ++i) {
        json points = json::array();
        for (int p = 0; p < 128; ++p) points.push_back({coordinate(random) / 1e4, coordinate(random) / 1e4});
        // The last drawing starts 29.9 s in and the last event is at 47.99 s, so everything lies
        // within the 60 s clip and nothing is dropped for its time.
        list.push_back({{"id", fmt::format("d{}", i)},
                            {"ts", kStart + 100 * static_cast<std::int64_t>(i)},
                            {"dur", 1000},
                            {"tool", "pen"},
                            {"color", "red"},
                            {"width", 2},
                            {"points", std::move(points)}});
    }
    testing::write_file(f.dir / "data" / "drawings.json", json{{"v", 1}, {"drawings", list}}.dump());
    f.parts.drawings = std::make_shared<drawings::Drawings>(f.dir / "data");
    testing::write_text(f.dir / "export.mp4", "12345");
    ClipToWrite clip;
    clip.clip = f.dir / "export.mp4";
    clip.segments = {{f.dir / "buffer" / kRun / "seg_1.ts", kStart, 60.0}};
    clip.range = {true, 0, 60.0};
    write_clip_replay_data(f.parts, clip);

    const auto paths = f.paths(clip);
    ASSERT_TRUE(fs::exists(paths.side)) << testing::TestLog::instance().text();
    const std::string gz = testing::read_text(paths.document);
    EXPECT_LE(gz.size(), 448u * 1024);
    // gunzip cuts at its limit instead of failing, so the limit of 64 MiB has to be well above the
    // document's size or the JSON would end halfway.
    const auto text = gunzip(gz, 64u << 20);
    ASSERT_TRUE(text);
    const auto document = json::parse(*text);
    EXPECT_EQ(document["events"].size(), 4800u);
    // The key itself must be gone; an empty list would say that the clip has no drawings.
    EXPECT_FALSE(document.contains("drawings"));
    EXPECT_EQ(testing::log_lines_containing(fmt::format(
                                                "KB unpacked; over the caps with its {} drawings, so they're left out)",
                                                kDrawings))
                  .size(),
              1u);
}

TEST(ClipReplayData, FootageWithABreakLeavesNoDataEvenFromAnEarlierSave) {
    testing::process_log();
    Footage f;
    testing::write_text(f.dir / "clip.mp4", "x");
    ClipToWrite clip;
    clip.clip = f.dir / "clip.mp4";
    clip.range = {true, 0, 2};
    const auto paths = f.paths(clip);
    // Files of an earlier save under the same clip path. If they outlived the refusal, they would
    // describe footage the clip no longer has.
    testing::write_file(paths.side, "{}");
    testing::write_file(paths.document, "old");
    // The first segment ends at 1000 ms and the next begins at 2001, a gap of 1001 ms and so just
    // over the one second allowed.
    clip.segments = {{"a/1_seg_1.ts", 0, 1.0}, {"a/1_seg_2.ts", 2001, 1.0}};
    write_clip_replay_data(f.parts, clip);
    EXPECT_FALSE(fs::exists(paths.side));
    EXPECT_FALSE(fs::exists(paths.document));
    EXPECT_EQ(
        testing::log_lines_containing(
            "No replay data for clip.mp4 (a share link of it plays the video only): its footage has a break in it")
            .size(),
        1u);
}

TEST(ClipReplayData, AFileThatCantBeWrittenIsToldInTheSystemsWordsAndLeavesNoData) {
    testing::process_log();
    // Both obstacles below are set up in both cases, and `exact` decides which is met. A clip that
    // isn't exact needs the probe and fails at its file list; an exact one skips the probe and
    // fails at the document. The numbers are Linux's ENOTDIR and EISDIR.
    struct Case {
        bool exact;
        std::string line;
    } cases[] = {
        {false,
         "No replay data for clip.mp4 (a share link of it plays the video only): can't write a file list: "
         "Not a directory (os error 20)"},
        {true, "Couldn't keep the replay data of clip.mp4: Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        Footage f;
        testing::write_text(f.dir / "clip.mp4", "x");
        ClipToWrite clip;
        clip.clip = f.dir / "clip.mp4";
        clip.segments = {{f.dir / "buffer" / kRun / "seg_1.ts", 1'000'000, 4.0}};
        clip.range = {c.exact, 1.0, 2.0};
        const auto paths = f.paths(clip);
        // The probe's list has no folder to go in; the document's name is taken by a folder.
        testing::write_file(f.app->tmp_dir, "not a folder");
        // The inner folder keeps the document's name occupied: a standard remove call would delete
        // an empty folder, but not one with something in it.
        fs::create_directories(paths.document / "taken");
        write_clip_replay_data(f.parts, clip);
        // No side file may stay behind when the document can't be stored, since the two belong
        // together.
        EXPECT_FALSE(fs::exists(paths.side)) << c.line;
        EXPECT_EQ(testing::log_lines_containing(c.line).size(), 1u) << c.line;
    }
}

TEST(ClipReplayData, AFriendsReplayIsRefusedAsSuchBeforeItsFootageIsLookedAt) {
    testing::process_log();
    Footage f;
    testing::write_text(f.dir / "clip.mp4", "x");
    kept::KeptLibrary library;
    library.folder = f.dir / "kept";
    kept::KeptSummary friendly;
    friendly.id = "30";
    friendly.imported = true;
    library.friend_entries.push_back(friendly);
    // The folder is named after the friend entry's id, and the clip's segments below lie in it,
    // which ties the clip to that entry.
    fs::create_directories(library.folder / "30");
    auto cell = std::make_shared<kept::LibraryCell>();
    cell->replace(library);
    f.parts.library = cell;
    ClipToWrite clip;
    clip.clip = f.dir / "clip.mp4";
    clip.range = {true, 0, 2};
    // These segments also have a gap of 4 s, from 1000 to 5000 ms, which is a reason to refuse by
    // itself. Expecting the friend's message proves which check comes first.
    clip.segments = {{f.dir / "kept" / "30" / "1_seg_1.ts", 0, 1.0}, {f.dir / "kept" / "30" / "1_seg_2.ts", 5000, 1.0}};
    write_clip_replay_data(f.parts, clip);
    EXPECT_EQ(testing::log_lines_containing(
                  "No replay data for clip.mp4 (a share link of it plays the video only): it's a friend's replay")
                  .size(),
              1u);
}

// A stand-in FFmpeg: the keyframe pass (the one that skips all but keyframes) shows `keys` as keyframes with
// their checksums; the clip's own pass shows its first picture at 0 s with checksum C1 and a 2 s length.
std::filesystem::path showinfo_ffmpeg(const testing::TempDir& dir,
                                      const std::vector<std::pair<double, std::string>>& keys) {
    std::string key_lines;
    int n = 0;
    // The lines copy the form of FFmpeg's showinfo filter and go to stderr, where FFmpeg logs. A
    // keyframe at 10 s gets pts 900000, in units of 1/90000 s.
    for (const auto& [at, sum] : keys)
        key_lines += fmt::format(
            "echo '[Parsed_showinfo_0 @ 0x1] n:{:4} pts:{} pts_time:{} duration:1 i:P iskey:1 "
            "type:I checksum:{} plane_checksum:[{}]' >&2\n",
            n++, at * 90000, at, sum, sum);
    const auto path = dir / "ffmpeg";
    // The script tells the passes apart by looking for skip_frame in its arguments. The exit in
    // that branch matters: without it the clip's own lines would follow and read as one more
    // keyframe at 0 s.
    testing::write_file(path,
                        "#!/bin/sh\n"
                        "case \"$*\" in *skip_frame*)\n" +
                            key_lines +
                            "exit 0;;\nesac\n"
                            "echo '  Duration: 00:00:02.00, start: 0.000000, bitrate: 1 kb/s' >&2\n"
                            "echo '[Parsed_showinfo_0 @ 0x1] n:   0 pts:0 pts_time:0 duration:1 i:P iskey:1 "
                            "type:I checksum:C1 plane_checksum:[C1]' >&2\n");
    // A freshly written file isn't executable, and the job has to run this one.
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

TEST(ClipReplayData, TheClipStartsOnTheLastMatchingKeyframeItsStartReachesWithinItsLimits) {
    testing::process_log();
    // The clip's first picture has checksum C1, so a keyframe with C2 can't be its start even at
    // the very offset asked for. Of those that match, the last one at or before the offset is
    // taken, with a little slack: 19.999 reaches 20. If none is early enough, a later one is
    // tried. The distance is then checked: 3 s before and 1 s after pass, while 3.5 s before and 5
    // s after are refused.
    const struct {
        std::vector<std::pair<double, std::string>> keys;
        double offset;
        std::optional<std::int64_t> origin;  // none: no data, for the reason below
        std::string refused;
    } cases[] = {
        {{{10.0, "C1"}, {20.0, "C1"}}, 19.999, 1'020'000, ""},
        {{{10.0, "C1"}, {20.0, "C1"}}, 10.5, 1'010'000, ""},
        {{{10.0, "C1"}, {11.0, "C2"}}, 11.0, 1'010'000, ""},
        {{{10.0, "C1"}, {20.0, "C1"}},
         5,
         std::nullopt,
         "FFmpeg puts its start 5.000 s from where it was asked to begin"},
        {{{6.5, "C1"}}, 10, std::nullopt, "FFmpeg puts its start -3.500 s from where it was asked to begin"},
        {{{7.0, "C1"}}, 10, 1'007'000, ""},
        {{{11.0, "C1"}}, 10, 1'011'000, ""},
        {{}, 10, std::nullopt, "FFmpeg found no keyframe at the clip's start"},
    };
    for (const auto& c : cases) {
        Footage f;
        const auto ffmpeg = showinfo_ffmpeg(f.dir, c.keys);
        auto cell = std::make_shared<state::FfmpegCell>();
        cell->use(ffmpeg);
        f.parts.ffmpeg = cell;
        // The probe writes its file list here, so the folder must exist before the job runs.
        fs::create_directories(f.app->tmp_dir);
        testing::write_text(f.dir / "clip.mp4", "x");
        testing::write_text(f.dir / "buffer" / kRun / "seg_1.ts", "x");
        ClipToWrite clip;
        clip.clip = f.dir / "clip.mp4";
        clip.segments = {{f.dir / "buffer" / kRun / "seg_1.ts", 1'000'000, 30.0}};
        // false marks the start as inexact, which sends the job through the keyframe probe instead
        // of plain arithmetic.
        clip.range = {false, c.offset, 2.0};
        // The log is shared by the cases, so reading from this mark keeps a refusal logged by an
        // earlier case from satisfying the check below.
        const auto mark = testing::TestLog::instance().mark();
        write_clip_replay_data(f.parts, clip);
        const auto what = fmt::format("asked to begin at {} s", c.offset);
        if (c.origin) {
            ASSERT_TRUE(fs::exists(f.paths(clip).side)) << what << "\n" << testing::TestLog::instance().since(mark);
            // The segment starts at 1,000,000 ms and the clip's first picture is at 0 s, so a
            // match at 20 s gives 1,020,000.
            EXPECT_EQ(side_of(f.paths(clip))["origin"], *c.origin) << what;
        } else {
            EXPECT_FALSE(fs::exists(f.paths(clip).side)) << what;
            EXPECT_NE(testing::TestLog::instance().since(mark).find(c.refused), std::string::npos)
                << what << "\n"
                << testing::TestLog::instance().since(mark);
        }
    }
}

TEST(FootageRefusal, BreaksOfMoreThanASecondAreRefused) {
    // The first segment ends at 1000 ms. A next start of 2000 is exactly one second late and
    // passes, while 2001 is refused. Overlap has the same limit: a start of 0 goes back one second
    // and passes, while -1 goes back 1001 ms and is refused.
    struct Case {
        std::vector<ClipSegment> segments;
        std::optional<std::string> refusal;
    } cases[] = {
        {{}, "it has no footage"},
        {{{"a", 0, 1.0}}, std::nullopt},
        {{{"a", 0, 1.0}, {"b", 2000, 1.0}}, std::nullopt},
        {{{"a", 0, 1.0}, {"b", 2001, 1.0}}, "its footage has a break in it"},
        {{{"a", 0, 1.0}, {"b", 0, 1.0}}, std::nullopt},
        {{{"a", 0, 1.0}, {"b", -1, 1.0}}, "its footage has a break in it"},
    };
    for (const auto& c : cases) EXPECT_EQ(footage_refusal(c.segments), c.refusal) << c.segments.size();
}

TEST(RunOfSegment, ComesFromASavedSegmentsNameOrARunFolder) {
    // The folder 17 is a number too, so the digits before _seg_ in the file's name must win over
    // the folder.
    EXPECT_EQ(run_of_segment("/k/17/1700000000000_seg_000012.ts"), "1700000000000");
    EXPECT_EQ(run_of_segment("/b/1700000000000/seg_000012.ts"), "1700000000000");
    // These 21 digits don't fit in a signed 64-bit integer, which ends at 19, so they name no run.
    EXPECT_EQ(run_of_segment("/b/123456789012345678901/seg_000012.ts"), std::nullopt);
    // _segx lacks the second underscore, so the 12 isn't taken as a run, and the folder x is no
    // number to fall back on.
    EXPECT_EQ(run_of_segment("/b/x/12_segx.ts"), std::nullopt);
}

}  // namespace
}  // namespace tickreel::replaydata
