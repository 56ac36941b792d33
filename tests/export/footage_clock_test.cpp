// Footage time to wall-clock time, and the sound tracks an export takes.
#include <gtest/gtest.h>

#include <cmath>

#include "export/footage_clock.h"

namespace tickreel::export_ {
namespace {

TEST(FootageClock, APositionIsMeasuredFromTheSegmentHoldingIt) {
    // Segment "b" follows at footage second 10, but its clock starts 50 seconds after "a" ended.
    // Position 12.5 is therefore 2.5 seconds into "b", or 1,062,500.
    const std::vector<ExportSegment> segments{{"a", 0, 1'000'000, 10}, {"b", 10, 1'060'000, 10}};
    EXPECT_EQ(footage_secs_to_ms(segments, 12.5, 0), 1'062'500);
    // Fractions of a millisecond are cut off, not rounded up to 1,010,000.
    EXPECT_EQ(footage_secs_to_ms(segments, 9.9999, 0), 1'009'999);
    EXPECT_EQ(footage_secs_to_ms(segments, -1, 0), 999'000);
    // The last argument is added to the position: 2 + 10.5 is 12.5 again.
    EXPECT_EQ(footage_secs_to_ms(segments, 2, 10.5), 1'062'500);
    EXPECT_EQ(footage_secs_to_ms(segments, NAN, 0), 1'000'000);
    // Positions too large for the result stop at its maximum, and NaN above counts as the start.
    EXPECT_EQ(footage_secs_to_ms(segments, 1e300, 0), INT64_MAX);
}

TEST(FootageClock, SoundTrackChoices) {
    const std::vector<std::string> four{"mix", "game", "discord", "mic"};
    using Wanted = std::optional<std::vector<std::string>>;
    // Beside other tracks, "mix" can't be picked by name, and naming the other three counts as
    // all. Indexes refer to the full list, so "mic" is 3.
    struct Case {
        std::vector<std::string> tracks;
        Wanted wanted;
        TrackChoice choice;
    } cases[] = {
        {four, std::nullopt, TrackChoice::all()},
        {four, Wanted{{"game", "mic"}}, TrackChoice::several({1, 3})},
        {four, Wanted{{"discord"}}, TrackChoice::one(2)},
        {four, Wanted{{"mix"}}, TrackChoice::none()},
        {four, Wanted{{"Game"}}, TrackChoice::none()},
        {four, Wanted{{"game", "discord", "mic"}}, TrackChoice::all()},
        {{"mix"}, std::nullopt, TrackChoice::all()},
        {{"mix"}, Wanted{{"game"}}, TrackChoice::none()},
        {{}, std::nullopt, TrackChoice::none()},
    };
    for (const auto& c : cases) EXPECT_EQ(pick_audio_tracks(c.tracks, c.wanted), c.choice);
}

}  // namespace
}  // namespace tickreel::export_
