/*
 * Runs one storage round on a fresh data folder and checks both of its results: the drive's free
 * space is filled in, and journal events too old for the footage are dropped.
 */
#include <gtest/gtest.h>

#include "app/upkeep.h"
#include "buffer/buffer.h"
#include "state/app_state.h"
#include "state/event_journal.h"
#include "state/helpers.h"
#include "state/load.h"
#include "support/test_support.h"

namespace tickreel::main {
namespace {

TEST(StorageRound, MeasuresTheDriveAndTrimsTheJournalToTheFootage) {
    testing::TempDir dir;
    testing::ScopedEnv home("HOME", dir.path().string());
    buffer::IndexCell index;
    storage::DriveStatus drive;
    state::LoadHooks hooks;
    // Must be set before load_app_state, which is given the hooks. It opens the index into the
    // same cell that storage_round reads later.
    hooks.load_buffer_index = [&](const std::filesystem::path& buffer) {
        index.with([&](buffer::BufferIndex& opened) { opened = buffer::BufferIndex::open(buffer); });
    };
    std::shared_ptr<state::AppState> app = state::load_app_state(dir / "data", hooks);
    auto events = state::load_event_records(app->data_dir);
    const auto now = state::now_ms();
    // One event is an hour old (3,600,000 ms) and the next one second old; with no footage
    // recorded, only the second may stay.
    events.journal->append_event({{"type", "death"}, {"source", "dink"}, {"ts", now - 3'600'000}});
    events.journal->append_event({{"type", "loot"}, {"source", "dink"}, {"ts", now - 1'000}});

    storage_round(app, index, drive, *events.journal, *events.encounters);

    EXPECT_TRUE(drive.read().free.has_value());
    auto kept = events.journal->events();
    ASSERT_EQ(kept.size(), 1u);  // no footage: only the last minutes stay
    EXPECT_EQ(kept[0]["type"], "loot");
}

}  // namespace
}  // namespace tickreel::main
