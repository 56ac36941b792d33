// Which sound streams each run's footage holds, and which runs' entries are forgotten.
#include "state/audio_streams.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tickreel::state {
namespace {

TEST(AudioStreams, ForgetsOldRunsButKeepsThoseStillInUse) {
    testing::TempDir dir;
    AudioStreams streams(dir / "audio-streams.json");
    streams.record("1000", {"game"}, std::nullopt);
    streams.record("2000", {"mix", "game", "mic"}, std::nullopt);
    streams.record("old-name", {"game"}, std::nullopt);
    // A run begun before the cut-off whose footage is still there (a run longer than a day) stays.
    streams.record("5000", {}, 3000, [](const std::string& run) { return run == "2000"; });
    EXPECT_EQ(streams.of_runs({"1000", "2000", "5000", "old-name"}),
              (StreamSources{{"2000", {"mix", "game", "mic"}}, {"5000", {}}}));
    EXPECT_EQ(testing::read_text(dir / "audio-streams.json"), R"({"2000":["mix","game","mic"],"5000":[]})");
}

}  // namespace
}  // namespace tickreel::state
