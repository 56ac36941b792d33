/*
 * Checks the set-up state that the app reports: how the percentage is worked out, which JSON keys
 * each state gives, and how set_progress and set_state replace what status returns.
 */
#include "capture/ffmpeg_setup.h"

#include <gtest/gtest.h>

#include "json/writer.h"
#include "state/app_state.h"
#include "support/test_support.h"

namespace tickreel::ffmpeg_setup {
namespace {

TEST(SetupPercent, RoundsDownToOneDecimalAndNeverPassesAHundred) {
    struct Case {
        std::uint64_t done;
        std::optional<std::uint64_t> total;
        std::optional<double> percent;
    };
    // Rounding down keeps 100.0 for a finished download: 999 of 1000 gives 99.9, and 2 of 3 gives
    // 66.6, not 66.7. More bytes than declared stay at 100.0, and a total of zero gives no
    // percentage instead of a division by zero.
    const Case cases[] = {
        {999, 1000, 99.9}, {1000, 1000, 100.0}, {1001, 1000, 100.0}, {1, 3, 33.3},
        {2, 3, 66.6},      {0, 10, 0.0},        {5, 0, std::nullopt}, {5, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_of(c.done, c.total), c.percent) << c.done;
}

TEST(SetupState, JsonFormsLeaveOutAbsentKeys) {
    FfmpegSetupState known = FfmpegSetupState::started_download();
    known.bytes_done = 1048576;
    known.bytes_total = 83886080;
    // 1048576 of 83886080 is exactly 1.25 percent, which is cut to 1.2.
    known.percent = percent_of(known.bytes_done, known.bytes_total);
    FfmpegSetupState unknown = FfmpegSetupState::started_download();
    unknown.bytes_done = 7;
    const std::vector<std::pair<FfmpegSetupState, std::string>> cases = {
        {FfmpegSetupState::ready(), R"({"state":"ready"})"},
        {known, R"({"bytesDone":1048576,"bytesTotal":83886080,"percent":1.2,"state":"downloading","unpacking":false})"},
        {unknown, R"({"bytesDone":7,"state":"downloading","unpacking":false})"},
        {FfmpegSetupState::failed("FFmpeg wasn't found"), R"({"error":"FFmpeg wasn't found","state":"failed"})"},
    };
    // The texts are compared whole, so the alphabetical order of the keys counts too.
    for (const auto& [state, text] : cases) EXPECT_EQ(json::dump(state.to_value()), text);
}

TEST(SetupState, ProgressReplacesTheStateAndAHundredPercentShowsUnpacking) {
    testing::TempDir dir;
    state::AppState app(dir / "data", state::Config{}, dir / "rec", dir / "clips");
    EXPECT_EQ(status(app), FfmpegSetupState::failed("FFmpeg wasn't found"));
    set_progress(app, 1, std::nullopt, false);
    EXPECT_EQ(json::dump(status(app).to_value()), R"({"bytesDone":1,"state":"downloading","unpacking":false})");
    set_progress(app, 1000, 1000, true);
    EXPECT_EQ(json::dump(status(app).to_value()),
              R"({"bytesDone":1000,"bytesTotal":1000,"percent":100.0,"state":"downloading","unpacking":true})");
    // A total of 0 is kept as a value, unlike an absent one, but the percentage is absent for
    // both. The 100.0 from the call before must not linger.
    set_progress(app, 3, 0, false);
    EXPECT_EQ(status(app).bytes_total, 0u);
    EXPECT_EQ(status(app).percent, std::nullopt);
    set_state(app, FfmpegSetupState::ready());
    EXPECT_EQ(status(app), FfmpegSetupState::ready());
}

}  // namespace
}  // namespace tickreel::ffmpeg_setup
