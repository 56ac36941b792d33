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
    hooks.load_buffer_index = [&](const std::filesystem::path& buffer) {
        index.with([&](buffer::BufferIndex& opened) { opened = buffer::BufferIndex::open(buffer); });
    };
    std::shared_ptr<state::AppState> app = state::load_app_state(dir / "data", hooks);
    const auto now = state::now_ms();
    {
        std::lock_guard lock(app->event_journal_lock);
        state::append_event(app->event_journal, {{"type", "death"}, {"source", "dink"}, {"ts", now - 3'600'000}});
        state::append_event(app->event_journal, {{"type", "loot"}, {"source", "dink"}, {"ts", now - 1'000}});
    }

    storage_round(app, index, drive);

    EXPECT_TRUE(drive.read().free.has_value());
    std::lock_guard lock(app->event_journal_lock);
    ASSERT_EQ(app->event_journal.events.size(), 1u);  // no footage: only the last minutes stay
    EXPECT_EQ(app->event_journal.events[0]["type"], "loot");
}

}  // namespace
}  // namespace tickreel::main
