/*
 * Checks when storage rounds run, using a clock moved by hand. A round can't be seen directly, so
 * a drawing that it would prune is added before each step, and an empty list afterwards means that
 * a round ran.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "buffer/buffer.h"
#include "drawings/drawings_store.h"
#include "capture/pass_work.h"
#include "state/app_state.h"
#include "state/core/helpers.h"
#include "state/load.h"
#include "support/test_support.h"

namespace tickreel::recorder {
namespace {

// A drawing at a moment no footage will ever cover, so that any storage round prunes it.
void draw_off_the_footage(drawings::Drawings& store, int n) {
    store.lock_buffer_drawings().list.push_back(
        {.id = fmt::format("d{}", n), .ts = 1000, .dur = 1000, .tool = "pen", .color = "red", .points = {{0.5, 0.5}}});
}

bool pruned(drawings::Drawings& store) { return store.lock_buffer_drawings().list.empty(); }

TEST(StorageRounds, RunAsTheLoopStartsThenEveryTenSecondsCountedAgainFromAHoldsRelease) {
    testing::TempDir dir;
    // Set before the state is loaded, so that paths under the home folder lead into the temporary
    // one.
    testing::ScopedEnv home("HOME", dir.path().string());
    std::shared_ptr<state::AppState> app = state::load_app_state(dir / "data").state;
    auto index = std::make_shared<buffer::IndexCell>(
        buffer::BufferIndex::open(folders::read_folder(app->buffer_dir), SystemClock::instance()));
    // Each round shows as the drawings off the footage going.
    drawings::Drawings drawn(app->data_dir);
    buffer::StorageParts parts;
    parts.listeners.drawings = &drawn;
    ManualClock clock{state::now_ms(), 0};
    StorageRounds rounds(app, index, std::make_shared<folders::DriveStatus>(), parts, clock);

    int drawing = 0;
    draw_off_the_footage(drawn, ++drawing);
    rounds.loop_started();
    EXPECT_TRUE(pruned(drawn));
    // A round needs more than ten seconds: 5'000 + 5'001 is enough, exactly 10'000 isn't, and one
    // more millisecond is. After a hold even 60'000 brings no round; the count begins again when
    // that pass ends, so 10'000 and then 1 are needed once more.
    struct Step {
        std::int64_t advance_ms;
        bool held_before;  // the pass is the first after a hold's release
        bool round;
    } steps[] = {{5'000, false, false}, {5'001, false, true},   {10'000, false, false}, {1, false, true},
                 {60'000, true, false}, {10'000, false, false}, {1, false, true}};
    for (const auto& step : steps) {
        draw_off_the_footage(drawn, ++drawing);
        if (step.held_before) rounds.held();
        clock.advance(step.advance_ms);
        rounds.pass_ended(true);
        EXPECT_EQ(pruned(drawn), step.round) << step.advance_ms;
    }
}

}  // namespace
}  // namespace tickreel::recorder
