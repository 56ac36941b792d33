// Fitting footage to the share limits: 1080p60 kept whole for a minute, scaled and halved for ten, refused
// for twenty; a 1440p recording scaled at its own rate; and the edges (no length, a negative cap, odd sizes).
#include <gtest/gtest.h>

#include "export/fit.h"

namespace tickreel::export_ {
namespace {

// The cap is in bytes and the longest length in seconds.
const ShareLimits kHundredMillion{100'000'000, 1800};

TEST(ShareFitting, The1080p60Cases) {
    auto minute = fit_to_share_limits(1920, 1080, 60, 60, true, kHundredMillion);
    ASSERT_TRUE(minute.fits);
    // An empty frame_rate means the recording keeps its own.
    EXPECT_FALSE(minute.frame_rate);
    EXPECT_EQ(minute.width, 1920u);
    EXPECT_EQ(minute.height, 1080u);
    EXPECT_NEAR(minute.kbps, 12206, 10);
    EXPECT_FALSE(minute.scaled);

    auto ten = fit_to_share_limits(1920, 1080, 60, 600, true, kHundredMillion);
    ASSERT_TRUE(ten.fits);
    EXPECT_EQ(ten.frame_rate, 30u);
    EXPECT_EQ(ten.width, 1280u);
    EXPECT_EQ(ten.height, 720u);
    EXPECT_NEAR(ten.kbps, 1123, 5);
    EXPECT_TRUE(ten.scaled);

    auto twenty = fit_to_share_limits(1920, 1080, 60, 1200, true, kHundredMillion);
    EXPECT_FALSE(twenty.fits);
    EXPECT_NEAR(twenty.longest_secs, 784.98, 0.01);

    // The longest length belongs to the smallest copy that would be made, so it is the same for
    // any duration asked. The width reported is the recording's, even at 600 seconds, where the
    // copy would be scaled.
    for (double secs : {60.0, 600.0, 1200.0}) {
        const auto answer = compute_share_fit({60, 2, 1920, 1080}, secs, kHundredMillion);
        EXPECT_NEAR(answer.longest_secs, 784.98, 0.01);
        EXPECT_EQ(answer.duration, secs);
        EXPECT_EQ(answer.width, 1920u);
    }
}

TEST(ShareFitting, A1440pRecordingFallsTo720pAtItsOwnRate) {
    auto fit = fit_to_share_limits(2560, 1440, 59.94, 30, false, {8'000'000, 1800});
    ASSERT_TRUE(fit.fits);
    // Scaling alone is enough here, so the rate isn't halved as it was for ten minutes.
    EXPECT_FALSE(fit.frame_rate);
    EXPECT_EQ(fit.width, 1280u);
    EXPECT_EQ(fit.height, 720u);
    EXPECT_NEAR(fit.kbps, 1940, 5);
    EXPECT_TRUE(fit.scaled);
}

TEST(ShareFitting, EdgeCases) {
    // One second under a 16 GiB cap could have a far higher rate, so this shows the ceiling of
    // 50000.
    EXPECT_EQ(fit_to_share_limits(1920, 1080, 30, 1, false, {17179869184, 1800}).kbps, 50000u);
    auto narrow = fit_to_share_limits(1000, 600, 60, 1e5, false, kHundredMillion);
    EXPECT_FALSE(narrow.fits);
    // At half the rate, 1000 * 600 * 30 * 0.03 is 540,000 bits a second. One second's worth is
    // held back from the 752,400,000 bits, which gives about 1392.33 seconds.
    EXPECT_NEAR(narrow.longest_secs, (752400000.0 - 1000 * 600 * 30 * 0.03) / (1000 * 600 * 30 * 0.03), 0.01);
    EXPECT_FALSE(fit_to_share_limits(1280, 720, 30, 0, true, kHundredMillion).fits);
    // Half a microsecond over the limit is tolerated, so floating-point noise in a length doesn't
    // refuse it.
    EXPECT_TRUE(fit_to_share_limits(160, 120, 30, 1800.0000005, true, kHundredMillion).fits);
    EXPECT_EQ(fit_to_share_limits(1280, 720, 30, 10, true, {100'000'000, -1}).longest_secs, 0);
    // The length is rounded down, here from 127.9 to 125 seconds, so that the time named really
    // fits.
    EXPECT_EQ(too_big_to_share(127.9),
              "Even a smaller copy of this is too big to share: up to about 2:05 fits. Set a "
              "shorter Begin\u2013End range");
    EXPECT_EQ(too_big_to_share(-3),
              "Even a smaller copy of this is too big to share: up to about 0:00 fits. Set a "
              "shorter Begin\u2013End range");
}

}  // namespace
}  // namespace tickreel::export_
