// The list of clips whose replay data is being written, as a share waits on it.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <thread>

#include "share/limits.h"
#include "support/test_support.h"

namespace tickreel::share {
namespace {

TEST(ReplayDataPending, AShareWaitsUntilEachMarkIsCleared) {
    testing::TempDir dir;
    ShareState share(dir.path());
    const auto clip = dir / "clip.mp4";
    EXPECT_TRUE(share.wait_replay_data(clip, 0, {}));
    share.mark_replay_data_pending(clip);
    share.mark_replay_data_pending(clip);
    share.clear_replay_data_pending(clip);
    EXPECT_TRUE(share.is_replay_data_pending(clip));
    std::thread writer([&] { share.clear_replay_data_pending(clip); });
    EXPECT_TRUE(share.wait_replay_data(clip, std::numeric_limits<std::int64_t>::max(), {}));
    writer.join();
    EXPECT_FALSE(share.is_replay_data_pending(clip));
}

}  // namespace
}  // namespace tickreel::share
