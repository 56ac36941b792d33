// The list of clips whose replay data is being written, as a share waits on it.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <thread>

#include "clips/replay_data_pending.h"
#include "support/test_support.h"

namespace tickreel::clips {
namespace {

TEST(ReplayDataPending, AShareWaitsUntilEachMarkIsCleared) {
    testing::TempDir dir;
    ReplayDataPending pending{SystemClock::instance()};
    const auto clip = dir / "clip.mp4";
    EXPECT_TRUE(pending.wait(clip, 0, {}));
    pending.mark(clip);
    pending.mark(clip);
    pending.clear(clip);
    EXPECT_TRUE(pending.is_pending(clip));
    std::thread writer([&] { pending.clear(clip); });
    EXPECT_TRUE(pending.wait(clip, std::numeric_limits<std::int64_t>::max(), {}));
    writer.join();
    EXPECT_FALSE(pending.is_pending(clip));
}

}  // namespace
}  // namespace tickreel::clips
