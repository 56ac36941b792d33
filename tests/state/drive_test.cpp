/*
 * Checks how free space on the recording drive becomes a state of Ok, Low or Full, and what is
 * logged when that state changes. Measurements go into DriveStatus through record() and come out
 * through read(); the state depends on the earlier one as well as on the latest numbers. The
 * longer sequence uses a fake disk space source, other tests hand measurements to record()
 * directly, and the last one asks the real drive.
 */
#include <gtest/gtest.h>

#include "log_capture.h"
#include "state/app_state.h"
#include "state/folders/drive.h"
#include "support/test_support.h"

namespace tickreel {
namespace {

// Sizes are binary units, although the log texts call them GB and MB: 0.75 of this unit is logged
// as 768 MB.
constexpr std::uint64_t GiB = 1ull << 30;
using folders::DiskState;

// Five percent of 20 is 1, raised to 2; of 60 it is 3, used as it is; of 200 it is 10, lowered to
// 5. An unknown total takes the upper bound, while a total of 0 takes the lower one.
TEST(Drive, LowThresholdIsFivePercentBetweenTwoAndFiveGigabytes) {
    EXPECT_EQ(folders::low_threshold(20 * GiB), 2 * GiB);
    EXPECT_EQ(folders::low_threshold(60 * GiB), 3 * GiB);
    EXPECT_EQ(folders::low_threshold(200 * GiB), 5 * GiB);
    EXPECT_EQ(folders::low_threshold(std::nullopt), 5 * GiB);
    EXPECT_EQ(folders::low_threshold(0), 2 * GiB);
}

TEST(Drive, BeforeAnyMeasurementTheStatusIsOkWithItsThresholds) {
    folders::DriveStatus drive;
    auto s = drive.read();
    EXPECT_FALSE(s.free);
    EXPECT_FALSE(s.total);
    EXPECT_EQ(s.state, DiskState::Ok);
    EXPECT_EQ(s.low, 5 * GiB);
    EXPECT_EQ(s.floor, GiB);
    EXPECT_EQ(s.resume, 2 * GiB);
    EXPECT_EQ(s.trimmed, 0.0);
    EXPECT_FALSE(drive.full());
    EXPECT_EQ(folders::disk_state_text(DiskState::Low), "low");
}

// The drive fills and empties again; the free space comes from a fake source, as the buffer's
// upkeep would measure it.
struct Step {
    double free_gib;
    DiskState expected;
    // Seconds of footage given up for disk space in this step; most steps give up none.
    double disk_only_secs = 0;
};

// The total stays at 100 GiB, which puts the low threshold at 5 GiB throughout. With check off,
// the steps are only recorded, for a run whose log lines are compared instead.
void run_steps(folders::DriveStatus& drive, const std::filesystem::path& rec, const std::vector<Step>& steps,
               bool check) {
    std::uint64_t free = 0;
    platform::ScopedDiskSpaceSource fake([&](const std::filesystem::path&) {
        return platform::DiskSpace{free, 100 * GiB};
    });
    for (const auto& step : steps) {
        // Must be set before record(), because the fake source holds a reference to this variable
        // and free_space(rec) reads it while the arguments are built.
        free = static_cast<std::uint64_t>(step.free_gib * static_cast<double>(GiB));
        drive.record(rec, {folders::free_space(rec), 0, step.disk_only_secs});
        if (check) {
            EXPECT_EQ(drive.read().state, step.expected) << step.free_gib;
        }
    }
}

// Leaving a state takes more space than entering it, so small changes do not make it flip. Low
// begins under 5 GiB, and 5.5 is not enough to leave it but 6 is. Full is reached at 0.75, still
// holds at 1.5, and ends at 7, going straight to Ok.
TEST(Drive, StatusMovesOkLowFullOkAtTheThresholdsAndLogsEachMove) {
    testing::TempDir dir;
    const auto rec = dir / "rec";
    const std::vector<Step> steps{
        {10, DiskState::Ok},    {4, DiskState::Low, 30}, {5.5, DiskState::Low}, {0.75, DiskState::Full},
        {1.5, DiskState::Full}, {7, DiskState::Ok},      {4.5, DiskState::Low}, {6, DiskState::Ok},
    };
    {
        folders::DriveStatus drive;
        run_steps(drive, rec, steps, true);
    }
    // A fresh status repeats the steps from the start. Eight steps give six lines: five changes of
    // state and one for the trimmed footage, which comes before the change to Low. The steps at
    // 5.5 and 1.5 keep their state and log nothing.
    auto lines = testing::logged_lines([&] {
        folders::DriveStatus drive;
        run_steps(drive, rec, steps, false);
    });
    const std::string r = rec.string();
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "Trimmed 30 s of footage from the buffer to keep 5.0 GB free on the drive with " + r,
                  "Low on disk space: 4.0 GB free on the drive with " + r +
                      "; the buffer gives up footage to keep 5.0 GB free",
                  "Recording paused: only 768 MB free on the drive with " + r + " (it resumes once 2.0 GB is free)",
                  "Recording resumes: 7.0 GB free on the drive with " + r,
                  "Low on disk space: 4.5 GB free on the drive with " + r +
                      "; the buffer gives up footage to keep 5.0 GB free",
                  "Enough disk space again: 6.0 GB free on the drive with " + r,
              }));
}

TEST(Drive, FreedBytesCountTowardsLeavingLowAndFullButNotTowardsBecomingLow) {
    testing::TempDir dir;
    folders::DriveStatus drive;
    const platform::DiskSpace space{static_cast<std::uint64_t>(4.5 * GiB), 100 * GiB};
    drive.record(dir / "rec", {space, 2 * GiB, 12});
    auto s = drive.read();
    EXPECT_EQ(s.state, DiskState::Low);  // measured 4.5 GiB is under the 5 GiB threshold
    // The reported free space includes the bytes just deleted: 4.5 measured plus 2 freed.
    EXPECT_EQ(s.free, static_cast<std::uint64_t>(6.5 * GiB));
    EXPECT_EQ(s.trimmed, 12.0);
    drive.record(dir / "rec", {space, 2 * GiB, 3});
    EXPECT_EQ(drive.read().trimmed, 15.0);
    // The measured 5 GiB is no longer under the threshold, and with 1 freed the sum reaches the 6
    // needed to leave Low. Returning to Ok also sets the trimmed total back to 0.
    drive.record(dir / "rec", {platform::DiskSpace{5 * GiB, 100 * GiB}, GiB, 0});
    EXPECT_EQ(drive.read().state, DiskState::Ok);
    EXPECT_EQ(drive.read().trimmed, 0.0);

    drive.record(dir / "rec", {platform::DiskSpace{GiB / 2, 100 * GiB}, GiB, 0});
    EXPECT_EQ(drive.read().state, DiskState::Low);  // 1.5 GiB after deleting: not full
    // A failed measurement clears the numbers and returns to Ok with the thresholds for an unknown
    // total, rather than keeping the old state.
    drive.record(dir / "rec", {std::nullopt, 0, 0});
    EXPECT_EQ(drive.read(),
              (folders::DiskStatus{std::nullopt, std::nullopt, 5 * GiB, GiB, 2 * GiB, 0.0, DiskState::Ok}));
}

// Recording folders may be chosen before they exist, so the lookup has to work for a path with
// several missing levels. Totals are compared because free space can change between the two calls.
// An empty path gives no result.
TEST(Drive, FreeSpaceOfAFolderNotMadeYetIsItsDrives) {
    testing::TempDir dir;
    auto here = folders::free_space(dir.path());
    auto later = folders::free_space(dir / "not/yet/made");
    ASSERT_TRUE(here && later);
    EXPECT_EQ(here->total, later->total);
    EXPECT_GT(here->total, 0u);
    EXPECT_FALSE(folders::free_space(""));
}

}  // namespace
}  // namespace tickreel
