/*
 * Checks the FFmpeg setup state and the cell that holds it: how a percentage is worked out, how
 * each state turns into JSON, and how calls on the cell replace what it reports. A fresh cell
 * already reads as failed; progress, a set state or a settle then takes the place of the state
 * before. The path of the FFmpeg is kept beside that state, and a settle writes both.
 */
#include "state/ffmpeg_cell.h"

#include <gtest/gtest.h>

#include "json/writer.h"

namespace tickreel::state {
namespace {

TEST(SetupPercent, RoundsDownToOneDecimalAndNeverPassesAHundred) {
    struct Case {
        std::uint64_t done;
        std::optional<std::uint64_t> total;
        std::optional<double> percent;
    };
    // The percentage is cut to tenths, not rounded: 2 of 3 is 66.66..., which gives 66.6. More
    // bytes than the total are capped, so 1001 of 1000 gives 100. A total of zero is treated like
    // an unknown one and gives no percentage.
    const Case cases[] = {
        {999, 1000, 99.9}, {1000, 1000, 100.0}, {1001, 1000, 100.0},  {1, 3, 33.3},
        {2, 3, 66.6},      {0, 10, 0.0},        {5, 0, std::nullopt}, {5, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_of(c.done, c.total), c.percent) << c.done;
}

TEST(SetupState, JsonFormsLeaveOutAbsentKeys) {
    FfmpegSetupState known = FfmpegSetupState::started_download();
    known.bytes_done = 1048576;
    known.bytes_total = 83886080;
    known.percent = percent_of(known.bytes_done, known.bytes_total);
    FfmpegSetupState unknown = FfmpegSetupState::started_download();
    unknown.bytes_done = 7;
    // Keys come out in alphabetical order, and an empty optional drops its key instead of writing
    // null. In the known case 1048576 of 83886080 is one eightieth, 1.25 percent, cut to 1.2.
    const std::vector<std::pair<FfmpegSetupState, std::string>> cases = {
        {FfmpegSetupState::ready(), R"({"state":"ready"})"},
        {known, R"({"bytesDone":1048576,"bytesTotal":83886080,"percent":1.2,"state":"downloading","unpacking":false})"},
        {unknown, R"({"bytesDone":7,"state":"downloading","unpacking":false})"},
        {FfmpegSetupState::failed("FFmpeg wasn't found"), R"({"error":"FFmpeg wasn't found","state":"failed"})"},
    };
    for (const auto& [state, text] : cases) EXPECT_EQ(json::dump(state.to_value()), text);
}

TEST(SetupState, ProgressReplacesTheStateAndAHundredPercentShowsUnpacking) {
    FfmpegCell ffmpeg;
    EXPECT_EQ(ffmpeg.setup(), FfmpegSetupState::failed("FFmpeg wasn't found"));
    ffmpeg.set_progress(1, std::nullopt, false);
    EXPECT_EQ(json::dump(ffmpeg.setup().to_value()), R"({"bytesDone":1,"state":"downloading","unpacking":false})");
    ffmpeg.set_progress(1000, 1000, true);
    EXPECT_EQ(json::dump(ffmpeg.setup().to_value()),
              R"({"bytesDone":1000,"bytesTotal":1000,"percent":100.0,"state":"downloading","unpacking":true})");
    // The total of 0 is still stored as it was given; just the percentage is missing. Nothing of
    // the 1000 from the call before may remain.
    ffmpeg.set_progress(3, 0, false);
    EXPECT_EQ(ffmpeg.setup().bytes_total, 0u);
    EXPECT_EQ(ffmpeg.setup().percent, std::nullopt);
    ffmpeg.set_setup(FfmpegSetupState::ready());
    EXPECT_EQ(ffmpeg.setup(), FfmpegSetupState::ready());
}

TEST(SetupState, TheLoadSettlesReadyWithAnFfmpegAndFailedWithout) {
    FfmpegCell ffmpeg;
    ffmpeg.settle(std::filesystem::path("/usr/bin/ffmpeg"));
    EXPECT_EQ(ffmpeg.setup(), FfmpegSetupState::ready());
    EXPECT_EQ(ffmpeg.ffmpeg_path(), std::filesystem::path("/usr/bin/ffmpeg"));
    // Settling without an FFmpeg also has to clear the path left by the earlier settle, or a
    // failed state would still offer a binary.
    ffmpeg.settle(std::nullopt);
    EXPECT_EQ(ffmpeg.setup(), FfmpegSetupState::failed("FFmpeg wasn't found"));
    EXPECT_EQ(ffmpeg.ffmpeg_path(), std::nullopt);
}

TEST(SetupState, ForgettingAnFfmpegLeavesOneSetSinceAlone) {
    FfmpegCell ffmpeg;
    ffmpeg.set_ffmpeg_path(std::filesystem::path("/opt/new/ffmpeg"));
    // The caller names the path it found unusable, and the cell clears its own just when the two
    // match. A late report about the old binary therefore can't wipe out a newer one.
    ffmpeg.forget("/opt/old/ffmpeg");
    EXPECT_EQ(ffmpeg.ffmpeg_path(), std::filesystem::path("/opt/new/ffmpeg"));
    ffmpeg.forget("/opt/new/ffmpeg");
    EXPECT_EQ(ffmpeg.ffmpeg_path(), std::nullopt);
}

}  // namespace
}  // namespace tickreel::state
