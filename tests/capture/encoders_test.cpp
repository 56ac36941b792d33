/*
 * Checks how a recording encoder is found: names are sorted into codecs, the vendor and FFmpeg's
 * listing give an ordered list of candidates, and test encodes decide where in that list to start.
 * Test results and the AV1 choice are kept outside the Selection and shared by the whole program,
 * so tests that depend on them must clear them first. Most selection tests run a fake FFmpeg that
 * is steered by environment variables, and one test encode needs a real FFmpeg with libx264.
 */
#include "capture/encoders.h"

#include <thread>

#include <gtest/gtest.h>

#include "capture/peers.h"
#include "platform/fake_gpus.h"
#include "support/test_log.h"
#include "support/test_support.h"

namespace tickreel::encoders {
namespace {

using Names = std::vector<std::string>;

// The underscore is part of the prefix: "av1_" is AV1, but a bare "av1" is not. A name that
// matches nothing, such as mpeg4, counts as H.264.
TEST(CodecFamily, FollowsTheEncoderName) {
    struct Case {
        const char* name;
        CodecFamily family;
    };
    for (auto c :
         {Case{"av1_", CodecFamily::Av1}, Case{"av1", CodecFamily::H264}, Case{"libsvtav1", CodecFamily::Av1},
          Case{"librav1e", CodecFamily::Av1}, Case{"hevc_x", CodecFamily::Hevc}, Case{"libx265", CodecFamily::Hevc},
          Case{"libx264", CodecFamily::H264}, Case{"mpeg4", CodecFamily::H264}}) {
        EXPECT_EQ(codec_family(c.name), c.family) << c.name;
    }
    EXPECT_TRUE(uses_fmp4("libsvtav1"));
    EXPECT_FALSE(uses_fmp4("h264_vaapi"));
}

// The numbers are the classes vendor_of returns. Whatever the vendor, libx264 comes last, as the
// software encoder to fall back on. An unknown vendor and no card at all share one order.
TEST(Candidates, PutTheVendorsOwnEncoderFirstThenTheGenericOne) {
    EXPECT_EQ(h264_candidates(0), (Names{"h264_nvenc", "h264_vaapi", "h264_qsv", "libx264"}));
    EXPECT_EQ(h264_candidates(1), (Names{"h264_vaapi", "h264_nvenc", "h264_qsv", "libx264"}));
    EXPECT_EQ(h264_candidates(2), (Names{"h264_qsv", "h264_vaapi", "h264_nvenc", "libx264"}));
    EXPECT_EQ(h264_candidates(3), (Names{"h264_nvenc", "h264_vaapi", "h264_qsv", "libx264"}));
    EXPECT_EQ(h264_candidates(kNoGpu), h264_candidates(3));
}

TEST(Candidates, AreKeptOnlyWhenListedAsAWholeWord) {
    // "h264_nvenc_x" contains the wanted name but is a different word, so it must not match.
    EXPECT_EQ(available_in({"h264_nvenc", "libx264"}, " V h264_nvenc_x\n V\tlibx264\t(codec)"), Names{"libx264"});
    // The no-break space and the em space separate words too, not just ASCII blanks.
    EXPECT_EQ(available_in({"h264_nvenc"}, "x\u00a0h264_nvenc\u2003y"), Names{"h264_nvenc"});
    EXPECT_TRUE(available_in({"h264_nvenc"}, "").empty());
    // A named encoder replaces the vendor's list, and if it isn't in the listing nothing is left.
    // With "auto" the vendor's order holds, not the listing's: h264_qsv stays first though libx264
    // is listed before it.
    EXPECT_EQ(candidates_for("libx264", 0, "libx264 h264_nvenc"), Names{"libx264"});
    EXPECT_TRUE(candidates_for("h264_nvenc", 0, "libx264").empty());
    EXPECT_EQ(candidates_for("auto", 2, "libx264 h264_qsv h264_nvenc"), (Names{"h264_qsv", "h264_nvenc", "libx264"}));
}

// When the listing has only software AV1 encoders, the list is empty. The order after the first
// entry differs from H.264: for vendor 2, nvenc comes before vaapi here.
TEST(Candidates, Av1IsTheVendorsOwnHardwareEncoderFirstAndNeverASoftwareOne) {
    const std::string all = "libsvtav1 libaom-av1 librav1e av1_qsv av1_vaapi av1_nvenc";
    struct Case {
        GpuVendor vendor;
        std::string listing;
        Names candidates;
    };
    for (const auto& c : {
             Case{0, all, {"av1_nvenc", "av1_vaapi", "av1_qsv"}},
             Case{1, all, {"av1_vaapi", "av1_nvenc", "av1_qsv"}},
             Case{2, all, {"av1_qsv", "av1_nvenc", "av1_vaapi"}},
             Case{3, all, {"av1_nvenc", "av1_vaapi", "av1_qsv"}},
             Case{kNoGpu, all, {"av1_nvenc", "av1_vaapi", "av1_qsv"}},
             Case{1, "libsvtav1 av1_qsv libx264", {"av1_qsv"}},
             Case{0, "libsvtav1 libaom-av1 librav1e libx264", {}},
         }) {
        EXPECT_EQ(av1_candidates(c.vendor, c.listing), c.candidates) << int(c.vendor) << " " << c.listing;
    }
    EXPECT_EQ(av1_encoder_names(), (Names{"av1_nvenc", "av1_vaapi", "av1_qsv"}));
}

TEST(EncoderArgs, EndWithAKeyFrameEverySecond) {
    EXPECT_EQ(encoder_args("libx264", 60),
              (Names{"-c:v", "libx264", "-preset", "veryfast", "-crf", "24", "-pix_fmt", "yuv420p", "-g", "60"}));
    // An encoder without settings of its own gets just its name and the key-frame interval.
    EXPECT_EQ(encoder_args("hevc_nvenc", 60), (Names{"-c:v", "hevc_nvenc", "-g", "60"}));
    // The interval is third from the end, so two more arguments follow it for this encoder.
    EXPECT_EQ(encoder_args("h264_amf", 30).at(encoder_args("h264_amf", 30).size() - 3), "30");  // header spacing
    EXPECT_EQ(hw_suffix("h264_vaapi"), ",format=nv12,hwupload");
    EXPECT_EQ(hw_suffix("h264_qsv"), ",format=nv12");
    EXPECT_EQ(hw_suffix("libx264"), "");
    EXPECT_TRUE(hw_device_args("libx264").empty());
    // An ASSERT, because the next line reads element 1 and must not run on a shorter list.
    ASSERT_EQ(hw_device_args("h264_vaapi").size(), 4u);
    EXPECT_TRUE(hw_device_args("h264_vaapi")[1].starts_with("vaapi=capture:/dev/dri/renderD"));
}

// Several context prefixes in a row are all removed, as are the trailing stops, blanks and
// carriage return, and empty lines yield no message. Brackets without the "@ address" part are
// ordinary text and stay.
TEST(FfmpegMessages, DropContextPrefixesAndFullStops) {
    EXPECT_EQ(ffmpeg_messages("  [h264_amf @ 0000020a] [x @ 1] The encoder failed.. \r\n\n Next line\n"),
              (Names{"The encoder failed", "Next line"}));
    EXPECT_EQ(ffmpeg_messages("[not a context] kept"), Names{"[not a context] kept"});
}

// The specific cause wins over the general lines FFmpeg prints after it. "Conversion failed!" is
// used when it is the only message, and the exit status when there is no message at all.
TEST(FailureMessage, PrefersTheTellingLine) {
    EXPECT_EQ(failure_message("[h264_nvenc @ 0x5] Cannot load libcuda.so.1\nError initializing output stream 0:0 -- "
                              "Error while opening encoder\nConversion failed!\n",
                              "exit code: 1"),
              "Cannot load libcuda.so.1");
    EXPECT_EQ(failure_message("Conversion failed!\n", "exit code: 1"), "Conversion failed!");
    EXPECT_EQ(failure_message(" \n", "exit code: 1"), "FFmpeg exited with exit code: 1");
    EXPECT_EQ(exit_status_text(1), "exit code: 1");
    // Large negative codes are shown as unsigned 32-bit hex: 4294967296 - 1073741819 = 3221225477,
    // which is 0xc0000005.
    EXPECT_EQ(exit_status_text(-1073741819), "exit code: 0xc0000005");
}

TEST(Av1Choice, ReadsTheTestResults) {
    clear_test_results();
    // Having no candidates counts as tested, since there is nothing left to find out. A candidate
    // without a stored result leaves the choice untested.
    EXPECT_EQ(av1_choice({}), (EncoderChoice{true, std::nullopt, "This FFmpeg has no AV1 encoder"}));
    EXPECT_FALSE(av1_choice({"av1_vaapi"}).tested);
    put_test_result("av1_vaapi", {false, 0, "broken"});
    EXPECT_EQ(av1_choice({"av1_vaapi"}), (EncoderChoice{true, std::nullopt, "av1_vaapi: broken"}));
    // A second result for the same encoder replaces the first, so the list still has one entry.
    put_test_result("av1_vaapi", {true, 12, {}});
    EXPECT_EQ(test_results().size(), 1u);
    EXPECT_EQ(av1_choice({"av1_vaapi"}), (EncoderChoice{true, "av1_vaapi", std::nullopt}));
}

// Gives each test empty results, no earlier choice and no graphics card, so the H.264 order is
// nvenc, vaapi, qsv, libx264. By default the fake FFmpeg succeeds with av1_vaapi and libx264 only.
// The listing also has libsvtav1, which must never become a candidate.
class EncoderSelection : public ::testing::Test {
protected:
    void SetUp() override {
        clear_test_results();
        reset_choice();
        sel.encoders_text = recorder_listing();
        options.vendor = kNoGpu;
    }
    static std::string recorder_listing() { return "libsvtav1 av1_vaapi libx264 h264_nvenc h264_qsv h264_vaapi"; }
    testing::ScopedEnv works_{"FAKE_FFMPEG_WORKS", "av1_vaapi libx264"};
    Selection sel;
    SelectOptions options;
};

TEST_F(EncoderSelection, StepsThroughTheHardwareEncodersToLibx264WithTheFakeFfmpeg) {
    const auto mark = testing::TestLog::instance().mark();
    select_encoders(sel, testing::fake_ffmpeg(), false, options);
    EXPECT_EQ(sel.candidates, (Names{"h264_nvenc", "h264_vaapi", "h264_qsv", "libx264"}));
    // Tests run in candidate order until one passes. Three fail, so libx264 at index 3 is chosen,
    // and the four results below include its pass.
    EXPECT_EQ(sel.encoder_index, 3u);
    auto results = test_results();
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].second.message, "Cannot load libcuda.so.1");
    EXPECT_EQ(results[1].second.message, "No VA display found for device /dev/dri/renderD128");
    EXPECT_EQ(results[2].second.message, "Error initializing an internal MFX session: unsupported (-3)");
    EXPECT_TRUE(results[3].second.passed);
    const auto log = testing::TestLog::instance().since(mark);
    EXPECT_NE(log.find("Test encode with h264_nvenc failed: Cannot load libcuda.so.1"), std::string::npos);
    EXPECT_NE(log.find("Test encode with libx264 worked ("), std::string::npos);
    EXPECT_EQ(log.find("No encoder passed"), std::string::npos);
}

// The AV1 candidates are put in front of the H.264 ones, so the first test already passes and
// index 0 is kept.
TEST_F(EncoderSelection, Av1WantedAndWorkingRecordsAv1) {
    select_encoders(sel, testing::fake_ffmpeg(), true, options);
    EXPECT_EQ(sel.candidates.front(), "av1_vaapi");
    EXPECT_EQ(sel.encoder_index, 0u);
    EXPECT_EQ(chosen_encoders(), (EncoderChoice{true, "av1_vaapi", std::nullopt}));
}

// When no candidate passes, recording starts with the first one and falls back through the rest as
// recordings fail, whether that first one is an AV1 or an H.264 encoder.
TEST_F(EncoderSelection, NothingPassingStartsAtTheFirstCandidate) {
    testing::ScopedEnv works("FAKE_FFMPEG_WORKS", "");
    struct Case {
        bool av1;
        Names candidates;
    };
    for (const auto& c : {Case{true, {"av1_vaapi", "h264_nvenc", "h264_vaapi", "h264_qsv", "libx264"}},
                          Case{false, {"h264_nvenc", "h264_vaapi", "h264_qsv", "libx264"}}}) {
        // A new mark for each case: the line must be logged by this selection, not left over from
        // the one before.
        const auto mark = testing::TestLog::instance().mark();
        select_encoders(sel, testing::fake_ffmpeg(), c.av1, options);
        EXPECT_EQ(sel.candidates, c.candidates) << c.av1;
        EXPECT_EQ(sel.encoder_index, 0u) << c.av1;
        EXPECT_NE(testing::TestLog::instance().since(mark).find(
                      "No encoder passed its test encode; trying them in recordings"),
                  std::string::npos);
    }
}

TEST_F(EncoderSelection, Av1WantedAndFailingSaysWhy) {
    testing::ScopedEnv works("FAKE_FFMPEG_WORKS", "libx264");
    const auto mark = testing::TestLog::instance().mark();
    select_encoders(sel, testing::fake_ffmpeg(), true, options);
    // The list has av1_vaapi at 0 and the four H.264 candidates after it, so index 4 is libx264.
    // The reason AV1 failed is kept in the choice.
    EXPECT_EQ(sel.encoder_index, 4u);
    EXPECT_EQ(chosen_encoders(),
              (EncoderChoice{true, std::nullopt, "av1_vaapi: No VA display found for device /dev/dri/renderD128"}));
    EXPECT_NE(testing::TestLog::instance().since(mark).find("No AV1 encoder works here; recording H.264 instead"),
              std::string::npos);
}

TEST_F(EncoderSelection, ANamedEncoderIsUsedWithoutATest) {
    testing::TempDir dir;
    // The fake FFmpeg records its calls in this file, so a file that doesn't exist shows it was
    // never started. The named H.264 encoder also overrides the wish for AV1.
    testing::ScopedEnv calls("FAKE_FFMPEG_CALLS", (dir / "calls").string());
    options.encoder_setting = "h264_qsv";
    select_encoders(sel, testing::fake_ffmpeg(), true, options);
    EXPECT_EQ(sel.candidates, Names{"h264_qsv"});
    EXPECT_FALSE(std::filesystem::exists(dir / "calls"));
    EXPECT_FALSE(chosen_encoders().tested);
}

// H.264 recording need not wait for the AV1 test, which runs on the caller's thread object. Its
// result is kept, so a second selection starts no thread and runs no AV1 encode.
TEST_F(EncoderSelection, H264WantedTestsAv1InTheBackgroundOnce) {
    NamedThread av1_test;
    options.av1_test = &av1_test;
    select_encoders(sel, testing::fake_ffmpeg(), false, options);
    ASSERT_TRUE(av1_test.joinable());
    EXPECT_EQ(av1_test.name(), "av1-test");
    // The thread stores the result, so the choice can't be relied on before the join. Joining also
    // leaves the object unjoinable, which lets the later check show that no new thread was
    // started.
    av1_test.join();
    EXPECT_EQ(chosen_encoders(), (EncoderChoice{true, "av1_vaapi", std::nullopt}));

    testing::TempDir dir;
    testing::ScopedEnv calls("FAKE_FFMPEG_CALLS", (dir / "calls").string());
    select_encoders(sel, testing::fake_ffmpeg(), false, options);
    EXPECT_FALSE(av1_test.joinable());
    EXPECT_EQ(testing::read_text(dir / "calls").find("av1_vaapi"), std::string::npos);
}

// A program that can't be started gives a failed outcome with a message, like any other failed
// encode, so callers have one way to handle both.
TEST(TestEncode, ReportsAProgramThatDoesNotStart) {
    auto outcome = test_encode("/nonexistent/ffmpeg", "libx264", 30);
    EXPECT_FALSE(outcome.passed);
    EXPECT_TRUE(outcome.message.starts_with("FFmpeg didn't start: ")) << outcome.message;
}

TEST(TestEncode, PassesWithTheRealFfmpegAndLibx264) {
    // Run at low priority on a busy machine, ten pictures can take longer than the program's own limit.
    auto outcome = test_encode_within("ffmpeg", "libx264", 30, std::chrono::seconds(120));
    EXPECT_TRUE(outcome.passed) << outcome.message;
}

TEST(GpuVendor, ComesFromTheFirstListedAdapter) {
    testing::TempDir sys;
    testing::FakeGpus gpus(sys.path());
    EXPECT_EQ(first_gpu_vendor(gpus.roots()), kNoGpu);
    gpus.add({.card = 0, .vendor = "0x8086", .device = "0x46a6"});
    EXPECT_EQ(first_gpu_vendor(gpus.roots()), 2);
    // The card that drives the boot display is listed first, although its number is higher, so the
    // answer changes from 2 to 0.
    gpus.add({.card = 1, .vendor = "0x10de", .device = "0x2484", .boot_vga = true});
    EXPECT_EQ(first_gpu_vendor(gpus.roots()), 0);
}

TEST(GpuVendor, ClassesPciVendorIds) {
    EXPECT_EQ(vendor_of(0x10de), 0);
    EXPECT_EQ(vendor_of(0x1002), 1);
    EXPECT_EQ(vendor_of(0x1022), 1);
    EXPECT_EQ(vendor_of(0x8086), 2);
    // An id that isn't known gets class 3, which has the same candidate order as class 0.
    EXPECT_EQ(vendor_of(0x1234), 3);
}

}  // namespace
}  // namespace tickreel::encoders
